// Magic numbers of file systems, as statfs reports them in f_type: the pseudo ones, and those
// whose inode numbers are unique.
#include "platform/file_system_kind.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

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

constexpr uint32_t kExt4 = 0xef53; // also ext2 and ext3, which share the number
constexpr uint32_t kXfs = 0x58465342;
constexpr uint32_t kBtrfs = 0x9123683e;
constexpr uint32_t kTmpfs = 0x01021994;
constexpr uint32_t kRamfs = 0x858458f6;

// ext2, and ext4 made without a journal, share ext4's number: only a journal (jbd2 lists it as
// the device's name and the journal's inode, 8) orders its changes.
bool hasJournal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    const std::string path(target, static_cast<size_t>(length));
    const std::string name = path.substr(path.rfind('/') + 1);
    return ::access(("/proc/fs/jbd2/" + name + "-8").c_str(), F_OK) == 0;
}

} // namespace

Durability durabilityOf(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return Durability::PerFile;
    const auto kind = static_cast<uint32_t>(info.f_type);
    if (kind == kXfs || (kind == kExt4 && hasJournal(fd))) return Durability::OrderedLog;
    if (kind == kBtrfs) return Durability::Transaction;
    if (kind == kTmpfs || kind == kRamfs) return Durability::Volatile;
    return Durability::PerFile;
}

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
