// What the user chose for a scan run beyond the folder field: the folders, what to leave
// aside, and which file of each set stays. The defaults leave the plain behaviour untouched.
#pragma once

#include "platform/place.h"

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

// A folder as the run found it: the path as given, who it was when the run began, so that a
// rename or a second path to it cannot hide it, and where it lay, so that a bind mount of it
// or of a folder below it cannot either.
struct FolderIdentity {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    Place place = {}; // not known for a folder only a plan names
};

struct ScanChoices {
    // Walked in this order, as one tree; empty: the folder field alone.
    std::vector<std::string> folders;
    // Patterns read as .gitignore lines read them (scan/exclude_rules.h); a matching folder is
    // not entered, and a FOLDER itself is never excluded.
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
