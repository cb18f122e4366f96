// What a file carries beside its bytes and its mode, read through a descriptor: extended
// attributes, inode flags and where its bytes lie on the device. Each reading gives the errno
// where the system refused; a file system that keeps none of a kind gives an empty reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor {

struct FileAttribute {
    std::string name; // with its namespace: "user.comment", "security.capability"
    std::string value;
};

struct AttributesReading {
    std::vector<FileAttribute> attributes; // sorted by name
    int error = 0;
};

// Every extended attribute of fd the caller may see (trusted.* only with CAP_SYS_ADMIN);
// ENOTSUP, a file system without them, gives none.
AttributesReading readAttributes(int fd);

struct FlagsReading {
    unsigned flags = 0; // FS_*_FL
    int error = 0;
};

// FS_IOC_GETFLAGS; ENOTTY, EINVAL or EOPNOTSUPP, a file system without inode flags, give 0.
FlagsReading readInodeFlags(int fd);

// One stretch of a file's bytes and where they lie on the device.
struct MappedRange {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t length = 0;
    bool operator==(const MappedRange&) const = default;
};

struct ExtentsReading {
    // The file's mapped bytes within its size, adjacent extents merged: a gap between two
    // ranges is a hole.
    std::vector<MappedRange> ranges;
    // Some bytes have no place of their own on the device that can be compared: not yet
    // allocated, unknown, inline in metadata, or encoded (compressed: the place does not say
    // which of its bytes are the file's).
    bool unplaced = false;
    // Some extent is marked shared with another file or a snapshot (FIEMAP_EXTENT_SHARED):
    // deleting this file does not give its blocks back.
    bool shared = false;
    int error = 0; // FIEMAP refused: EOPNOTSUPP, ENOTTY...
};

// FS_IOC_FIEMAP with FIEMAP_FLAG_SYNC (the file's dirty data written out first) over the
// first size bytes.
ExtentsReading readExtents(int fd, uint64_t size);

} // namespace vellicor
