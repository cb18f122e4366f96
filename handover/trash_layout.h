// Where a copy goes to the Trash, in the freedesktop.org Trash layout (version 1.0), so
// that any desktop's Trash lists and restores it: the home Trash for files on the home file
// system, else a Trash at the top of the file's own file system; a .trashinfo written before
// the move, and the move a rename on the same file system, never a copy. A killed run leaves
// no .trashinfo that recover cannot find through the copy's journal.
#pragma once

#include "handover/copy_checks.h"
#include "handover/take_away.h"
#include "platform/unique_fd.h"

#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vellicor {

struct TrashPlace {
    UniqueFd files;
    UniqueFd info;
    std::string top;  // the file system's top folder, or empty for the home Trash
    std::string path; // the Trash folder itself, for the outcome
};

// The Trash for a file of absolutePath on device; made (mode 0700) when make, else only
// looked for (a missing folder that could be made counts as found, with no descriptors).
Check findTrash(const std::string& absolutePath, dev_t device, bool make, TrashPlace& out);

// Writes the .trashinfo for originalPath under a name no Trash lists, notes it in the journal
// of taken, gives it a free name, then renames folder/taken into the Trash's files/ under
// that name; trashedAs is the name chosen. Nothing is left behind when it fails.
Check moveToTrash(int folder, const PrivateName& taken, const std::string& originalPath,
                  const TrashPlace& place, std::string& trashedAs);

// recover, for the journal of privateName: removes the .trashinfo a killed Trash move wrote
// when its file never reached the Trash's files/, and one not yet given its name; nothing the
// journal does not name. Says what it removed in outcomes; false when something that may be
// the run's could not be checked or removed, so that the journal is kept.
bool clearUnmovedTrashInfo(const Journal& journal, const std::string& privateName,
                           std::vector<RecoverOutcome>& outcomes);

// Each byte outside the unreserved set and "/" as %XX.
std::string percentEncode(std::string_view path);
// The .trashinfo text for a Path (absolute for the home Trash, relative to the top folder
// otherwise), deleted at when in local time.
std::string trashInfoText(std::string_view path, std::time_t when);

} // namespace vellicor
