// What the user chose for a scan run beyond the folder field: the folders, what to leave
// aside, and which file of each set stays. The defaults leave the plain behaviour untouched.
#pragma once

#include "platform/folder_place.h" // FolderIdentity, for every user of the choices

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
    // Take each set's digest of its contents while its files are read whole (a plan's
    // "xxh3_128"); without it no hash state is ever made.
    bool contentDigests = false;

    bool operator==(const ScanChoices&) const = default;
};

} // namespace vellicor
