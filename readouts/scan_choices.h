// What the user chose for a scan run beyond the folder field: the folders, what to leave
// aside, and which file of each set stays. The defaults leave the plain behaviour untouched.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vellicor {

// Which file of a set of copies stays; ties fall back to First. Files below a protected
// folder rank above any rule.
enum class KeepRule : uint8_t {
    First,        // the earliest in walk order (the plain behaviour)
    Oldest,       // the smallest modification time
    Newest,       // the largest modification time
    ShortestPath, // the fewest path bytes
    LongestPath,  // the most path bytes
};

// A folder as the run found it: the path as given, and who it was when the run began, so
// that a rename or a second path to it cannot hide it.
struct FolderIdentity {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct ScanChoices {
    // Walked in this order, as one tree; empty: the folder field alone.
    std::vector<std::string> folders;
    // Globs (fnmatch) matched against an entry's name, or, when a pattern holds a "/", against
    // its path relative to the FOLDER it was found below. Matching folders are not entered.
    std::vector<std::string> excludes;
    int64_t minSize = 0;
    int64_t maxSize = std::numeric_limits<int64_t>::max();
    // Do not enter a folder on another device than the FOLDER it lies below.
    bool oneFileSystem = false;
    // Nothing below these is ever deleted, trashed or replaced.
    std::vector<std::string> keepIn;
    KeepRule keep = KeepRule::First;

    bool operator==(const ScanChoices&) const = default;
};

} // namespace vellicor
