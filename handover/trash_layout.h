// Where a copy goes to the Trash, in the freedesktop.org Trash layout (version 1.0), so that
// any desktop's Trash lists and restores it: the home Trash for a copy on the home Trash's own
// mount, else a Trash at the top of the copy's own mount (or btrfs subvolume), found by
// climbing ".." from the copy's folder. The entry's name and its .trashinfo text are chosen
// before the copy leaves its name, the .trashinfo is written and flushed before the move, and
// the move is a rename on the same file system that never replaces anything.
#pragma once

#include "handover/copy_checks.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vellicor {

struct TrashPlace {
    UniqueFd files; // both invalid in a dry run of a Trash not made yet
    UniqueFd info;
    std::string path; // the Trash folder itself, for outcomes and the journal
    uint64_t device = 0;
    uint64_t inode = 0;
    bool home = false; // the home Trash: its entries' Path is absolute
    // Entry names given to copies whose .trashinfo is not written yet.
    std::set<std::string> reserved;
};

// Where the Trash of one copy is, and the copy's folder's path below that Trash's top.
struct TrashFound {
    TrashPlace* place = nullptr;
    std::string belowTop; // the folders from the top to the copy's folder, "/"-joined
};

// One finder per run: the home Trash's mount is looked up once, each Trash opened once.
class TrashFinder {
public:
    // make: a missing Trash is made (mode 0700), else only looked for (a missing one that
    // could be made counts as found, with no descriptors).
    explicit TrashFinder(bool make);

    // folder: the copy's open folder; absoluteFolder: its absolute path as recorded.
    Check find(int folder, std::string_view absoluteFolder, TrashFound& out);

private:
    Check open(bool home, int top, const std::string& topPath, TrashPlace& out);

    bool make_;
    std::string homeTrash_;
    uint64_t homeMount_ = 0;
    uint64_t homeDevice_ = 0;
    bool homeKnown_ = false;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<Check, std::unique_ptr<TrashPlace>>> places_;
};

// The name of an entry for a file called name: name itself, cut at a character boundary so
// that "NAME.<16 hex>.trashinfo" fits in 255 bytes. Where that is not free, the entry is
// "NAME.<the private name's 16 hex digits>": no search, so no limit.
std::string entryBase(std::string_view name);
// base is free in both files/ and info/, and no copy in hand has it reserved.
bool entryFree(const TrashPlace& place, const std::string& base);

// Writes info/<entry>.trashinfo (never over an existing file) and starts its write-back;
// TrashNameTaken when another program took the name meanwhile.
Check writeTrashInfo(const TrashPlace& place, const std::string& entry, std::string_view text,
                     UniqueFd& written);
// Removes the .trashinfo written as written, while that name still holds it.
int removeTrashInfo(const TrashPlace& place, const std::string& entry, int written);

// Moves folder/privateName into files/<entry>: a rename that replaces nothing or, where the
// file system lacks it, a link and then an unlink; never a plain rename. TrashNameTaken when
// files/ holds that name.
Check moveIntoTrash(int folder, const std::string& privateName, const TrashPlace& place,
                    const std::string& entry);

inline constexpr std::string_view kTrashInfoSuffix = ".trashinfo";

// Each byte outside the unreserved set and "/" as %XX.
std::string percentEncode(std::string_view path);
// The .trashinfo text for a Path (absolute for the home Trash, relative to the top folder
// otherwise), deleted at when in local time.
std::string trashInfoText(std::string_view path, std::time_t when);

} // namespace vellicor
