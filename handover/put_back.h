// Putting a copy back under its name from wherever the steps of a hand-over left it, for the
// hand-over when a check fails and for recover after a kill or a power cut. It acts on a
// private name only while it holds one of the journal's very files there (device, inode and
// birth time), through a descriptor that follows no link; it never unlinks a name that holds
// the copy, and drops only the kept file's extra link while that file keeps another name.
#pragma once

#include "platform/file_identity.h"

#include <string>

namespace vellicor {

enum class Restored {
    Back,         // the copy is under its name again (and no link of the kept file is left)
    BackLinkLeft, // the copy is back; the kept file's extra link stays under the private name
    Nothing,      // nothing stands under the private name
    NameTaken,    // another file holds the copy's name: the copy stays under the private name
    Foreign,      // the private name holds neither of the journal's files: left as it is
    Failed,       // the system refused (error)
};

// byThisRun: the private name was given by this process's own rename of leaf, so whatever it
// holds came from leaf and goes back there (another file renamed over the copy's name just
// before the take-away); recover, which cannot know, leaves any other file alone.
Restored restoreCopy(int folder, const std::string& leaf, const std::string& privateName,
                     const FileIdentity& copy, const FileIdentity& kept, bool byThisRun,
                     int& error);

} // namespace vellicor
