// The journal a run writes beside each copy before it takes the copy away: all that recover
// needs to put every name back after a kill or a power cut, and to tell the run's own files
// from any other file under the same names. A file beside the copy rather than an extended
// attribute: every file system that takes the rename takes it (vfat and many FUSE ones have no
// user attributes), and setting one would move the copy's change time.
#pragma once

#include "handover/handover.h"
#include "platform/file_identity.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor {

struct Journal {
    Way way = Way::Delete;
    FileIdentity copy;
    FileIdentity kept;
    std::string name; // the copy's name in its folder
    // The Trash only: which Trash (its folder's device and inode, and where it was), the copy's
    // name in its files/ (and, with ".trashinfo", in its info/), and the whole .trashinfo text,
    // chosen before the copy leaves its name so that nothing in the journal is written twice.
    uint64_t trashDevice = 0;
    uint64_t trashInode = 0;
    std::string trashPath;
    std::string entry;
    std::string info;
};

// No journal is longer: a name, a Trash's path and a .trashinfo of a path under PATH_MAX.
inline constexpr size_t kJournalMax = size_t{64} * 1024;

std::string journalText(const Journal& journal);

enum class JournalState : uint8_t {
    Whole,   // every field, to its end
    Short,   // cut off before its end (a power cut before it was flushed): nothing was done
    Old,     // an earlier build's: the name, the way and the kept file's device and inode only
    Garbled, // not this format at all
    Unsafe,  // the format, but a name in it is no single name (a "/", ".", "..", empty)
};

struct ReadJournal {
    JournalState state = JournalState::Garbled;
    Journal journal;
};
ReadJournal parseJournal(std::string_view text);

// One name of a folder: not empty, no "/" or NUL, not "." or "..", at most 255 bytes.
bool isSingleName(std::string_view name);

} // namespace vellicor
