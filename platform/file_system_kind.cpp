// Magic numbers of file systems, as statfs reports them in f_type: the pseudo ones, and those
// whose inode numbers are unique.
#include "platform/file_system_kind.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <sys/vfs.h>

namespace vellicor {
namespace {

// Spelled out rather than taken from <linux/magic.h>, which older kernels' headers lack parts of.
constexpr std::array<uint32_t, 19> kVirtualKinds = {
    0x9fa0,     // proc
    0x62656572, // sysfs
    0x1373,     // devfs / devtmpfs
    0x1cd1,     // devpts
    0x27e0eb,   // cgroup
    0x63677270, // cgroup2
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x73636673, // securityfs
    0x6165676c, // pstore
    0xcafe4a11, // bpf
    0x62656570, // configfs
    0xde5e81e4, // efivarfs
    0x65735543, // fusectl
    0x19800202, // mqueue
    0x958458f6, // hugetlbfs
    0x0187,     // autofs
    0x42494e4d, // binfmt_misc
    0x6e736673, // nsfs
};

} // namespace

bool onKernelVirtualFileSystem(int folderFd) {
    struct statfs info {};
    if (::fstatfs(folderFd, &info) != 0) return false;
    const auto kind = static_cast<uint32_t>(info.f_type);
    return std::find(kVirtualKinds.begin(), kVirtualKinds.end(), kind) != kVirtualKinds.end();
}

bool keepsInodeNumbersUnique(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<uint32_t>(info.f_type)) {
    case 0xef53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683e: // btrfs
    case 0x01021994: // tmpfs
        return true;
    default:
        return false;
    }
}

} // namespace vellicor
