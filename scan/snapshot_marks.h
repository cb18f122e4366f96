// Which folders a walk enters lie in a read-only btrfs snapshot. Each subvolume has a device of
// its own, so the file system is asked once per FOLDER and once where the walk crosses to
// another device; every folder below inherits the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace vellicor {

class SnapshotMarks {
public:
    // Whether the folder open as fd, on device and walked as path, lies in a read-only
    // snapshot; isRoot for a FOLDER, else a folder whose parent is on another device. The first
    // time a snapshot is met, firstMet gets where it begins: path, or for a FOLDER inside one,
    // the real path of the folder at its top.
    bool enter(int fd, uint64_t device, const std::string& path, bool isRoot,
               std::optional<std::string>& firstMet);

private:
    std::unordered_set<uint64_t> met_; // the devices of the snapshots met
};

} // namespace vellicor
