// Who a file or folder is on this machine, whatever path leads to it: its file system's device
// number and its inode there. Two names with one FileId are one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vellicor {

struct FileId {
    uint64_t device = 0; // st_dev
    uint64_t inode = 0;  // st_ino

    bool operator==(const FileId&) const = default;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const {
        return std::hash<uint64_t>()(id.inode * 0x9e3779b97f4a7c15ull ^ id.device);
    }
};

} // namespace vellicor
