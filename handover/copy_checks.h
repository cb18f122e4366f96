// The checks of the hand-over: a recorded file opened and held against its record through its
// descriptor, a folder looked up against the protected folders by identity and by place, and
// two files compared byte for byte.
#pragma once

#include "catalogue/file_list.h"
#include "handover/handover.h"
#include "platform/folder_place.h"
#include "platform/path_open.h"
#include "platform/unique_fd.h"

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vellicor {

// Why a step failed; Reason::None when it did not.
struct Check {
    Check() = default;
    Check(Reason why, int errorNumber, std::string what = {})
        : reason(why), error(errorNumber), detail(std::move(what)) {}

    Reason reason = Reason::None;
    int error = 0;
    std::string detail; // what differs, where the reason names it
    explicit operator bool() const { return reason != Reason::None; }
};

// Who a file should be: from its record, and for the kept file brought up to date after each
// change the hand-over makes to it.
struct Expected {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modTime = 0;
    int64_t changeTime = 0;
};
Expected expectedOf(const TFileItem& item);
Expected expectedOf(const struct stat& st);

enum class Role { Copy, Kept };

// A recorded file opened read-only, with the folder that holds it.
struct HeldFile {
    UniqueFd folder;
    std::string leaf;
    UniqueFd file;
    struct stat st {};
};

// Opens the folder at path with every folder on the way, itself included, opened without
// following links.
UniqueFd openFolderNoFollow(const std::string& path);

// Opens every folder of path without following links (below the nearest of roots, when there
// are any), then the file itself, and checks it through the descriptor against expected (the
// change time too when withChangeTime).
Check openChecked(std::string_view path, const Expected& expected, Role role, bool withChangeTime,
                  HeldFile& out, const std::vector<HeldRoot>& roots = {});
// Holds st against expected.
Check compareStat(const struct stat& st, const Expected& expected, Role role, bool withChangeTime);
// What stands under name in folder is the inode of st (by device and inode, no link
// followed); which role's reason to give when not.
Check sameInodeAt(int folder, const char* name, const struct stat& st, Reason whenNot);

// Whether the folder, or a folder above it, is one of folders (by device and inode), found by
// walking up through ".." from the descriptor: BelowProtected when it is.
Check climbFinds(int folder, const std::vector<FolderIdentity>& folders);

// The protected folders as one run holds them: by device and inode, and by every place each
// was found at (at the scan, and again as the run starts, through its path).
struct Shield {
    std::vector<FolderIdentity> folders;
    std::vector<Place> places;
};
Shield shieldOf(const std::vector<FolderIdentity>& folders, Placer& placer);

// The folder lies below a protected folder: by the climb above, or by its place, which a
// protected place holds (a bind mount of a protected folder or of one below it shows that
// place, however its mount point is reached). PlaceUnknown where its place cannot be found.
// folderPath: the path the folder was opened by, without following links.
Check checkNotProtected(int folder, std::string_view folderPath, const Shield& shield,
                        Placer& placer);

// After the take-away: privateName in copy's folder holds the copy's inode, the kept name still
// shows the kept inode (reopened by name, not trusted from an old descriptor), both still
// match by device, inode, size and modification time (a rename, a link or an exchange changes
// change times and link counts), and their bytes are equal now. The kept name is opened as
// openChecked opens it, below roots.
Check checkAfterTakeAway(const HeldFile& copy, const std::string& privateName,
                         const Expected& copyExpected, std::string_view keptPath,
                         const HeldFile& kept, const Expected& keptExpected,
                         const std::vector<HeldRoot>& roots = {});

// The two descriptors hold the same size bytes now, read from offset 0 with pread.
Check sameBytes(int a, int b, int64_t size);

} // namespace vellicor
