// flistxattr and fgetxattr, FS_IOC_GETFLAGS and FS_IOC_FIEMAP, each read through a descriptor.
#include "platform/file_attributes.h"

#include <algorithm>
#include <cerrno>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

namespace vellicor {
namespace {

// Attributes that change between the size query and the read are asked again, a few times.
constexpr int kTries = 8;
constexpr unsigned kExtentsPerCall = 256;
constexpr uint32_t kUnplaced = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                               FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_ENCODED |
                               FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED;

// Calls read(buffer, size) with a buffer of the size that read(nullptr, 0) gave, again while
// the answer outgrows it (ERANGE); 0 or the errno.
template <typename Read> int readSized(Read read, std::string& out) {
    for (int tries = 0; tries < kTries; ++tries) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return errno;
        out.resize(static_cast<size_t>(size));
        const ssize_t got = read(out.data(), out.size());
        if (got >= 0) {
            out.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
    return ERANGE;
}

void addRange(std::vector<MappedRange>& ranges, const fiemap_extent& extent, uint64_t size) {
    if (extent.fe_logical >= size) return;
    const MappedRange range{extent.fe_logical, extent.fe_physical,
                            std::min(extent.fe_length, size - extent.fe_logical)};
    if (!ranges.empty()) {
        MappedRange& last = ranges.back();
        if (last.logical + last.length == range.logical &&
            last.physical + last.length == range.physical) {
            last.length += range.length;
            return;
        }
    }
    ranges.push_back(range);
}

} // namespace

AttributesReading readAttributes(int fd) {
    AttributesReading reading;
    std::string names;
    const int listed = readSized(
        [fd](char* buffer, size_t size) { return ::flistxattr(fd, buffer, size); }, names);
    if (listed == ENOTSUP) return reading;
    if (listed != 0) return {{}, listed};
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        const int got = readSized(
            [&](char* buffer, size_t size) { return ::fgetxattr(fd, name.c_str(), buffer, size); },
            value);
        if (got == ENODATA || got == ENOTSUP) continue; // removed since it was listed, or none
        if (got != 0) return {{}, got};
        reading.attributes.push_back({name, std::move(value)});
    }
    std::sort(reading.attributes.begin(), reading.attributes.end(),
              [](const FileAttribute& a, const FileAttribute& b) { return a.name < b.name; });
    return reading;
}

FlagsReading readInodeFlags(int fd) {
    int flags = 0; // the kernel reads and writes an int, whatever the ioctl's number says
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return {static_cast<unsigned>(flags), 0};
    if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) return {};
    return {0, errno};
}

ExtentsReading readExtents(int fd, uint64_t size) {
    ExtentsReading reading;
    std::vector<char> buffer(sizeof(fiemap) + kExtentsPerCall * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    for (uint64_t start = 0; start < size;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = size - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtentsPerCall;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return {{}, false, false, errno};
        if (map->fm_mapped_extents == 0) break; // a hole to the end
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & kUnplaced) reading.unplaced = true;
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED) reading.shared = true;
            addRange(reading.ranges, extent, size);
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        const fiemap_extent& end = map->fm_extents[map->fm_mapped_extents - 1];
        const uint64_t next = end.fe_logical + end.fe_length;
        if (last || next <= start) break; // the end, or no progress: never spin
        start = next;
    }
    return reading;
}

} // namespace vellicor
