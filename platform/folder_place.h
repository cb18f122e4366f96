// A folder's identity and place, found one way for the walk, the window and the hand-over:
// statx gives who it is and which mount it is in, one reading of the mount table gives where
// that mount's root lies in its file system, and the kernel's own path of the descriptor gives
// the rest, each component spelt as its parent's listing spells it (a disk that ignores case
// opens "photos" when its listing holds "Photos").
#pragma once

#include "platform/mount_info.h"
#include "platform/place.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace vellicor {

enum class PlaceProblem : uint8_t {
    None,
    NoMountTable, // /proc/self/mountinfo could not be read
    Unknown,      // the folder's mount or its path could not be had (error)
    Ambiguous,    // a component is not in its parent's listing as spelt, and several entries
                  // there match it but for case (component names it)
};

struct Placed {
    Place place; // known when problem is None
    PlaceProblem problem = PlaceProblem::None;
    int error = 0;
    std::string component;
    uint64_t mountId = 0; // the folder's mount, where statx gave it
};

struct PlacedFolder {
    UniqueFd fd;         // open for reading; invalid when the open failed
    int openError = 0;   // errno of that open (ENOTDIR: not a folder)
    uint64_t device = 0; // st_dev
    uint64_t inode = 0;
    Placed where;
};

// One reading of the mount table, for one run: a place found with it stays right only while
// the mounts it read stay.
class Placer {
public:
    Placer() : Placer(MountTable::read()) {}
    explicit Placer(MountTable mounts) : mounts_(std::move(mounts)) {}

    const MountTable& mounts() const { return mounts_; }

    // Opens path ("" stands for "/") following links, as the user named it, and finds who and
    // where the folder is.
    PlacedFolder placeFolder(const std::string& path);
    // Where the open folder lies. Each answer is kept for the run, by the folder's mount and
    // path, so that the folders of many copies cost one listing each. openedBy, the path the
    // folder was opened by without following links, places a folder deeper than PATH_MAX.
    Placed placeOf(int folderFd, std::string_view openedBy = {});

    // The place a mount shows at its root.
    static Place rootOf(const MountEntry& mount) { return {mount.device, mount.root}; }

private:
    struct Listing {
        bool read = false;
        bool keepsCase = false; // its file system opens a name only as listed: none read
        std::unordered_set<std::string> names;                     // the folders' names as listed
        std::unordered_multimap<std::wstring, std::string> folded; // by their case-folded form
    };
    Placed placeIn(int folderFd, const struct statx& sx);
    Placed placeDeep(int folderFd, const struct statx& sx, std::string_view openedBy);
    Placed spell(int folderFd, const MountEntry& mount, const std::string& path);
    static Listing readListing(int folderFd);

    MountTable mounts_;
    std::unordered_map<std::string, Placed> places_;    // by mount id and kernel path
    std::unordered_map<std::string, Listing> listings_; // by mount id and the parent's path
};

} // namespace vellicor
