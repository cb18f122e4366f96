// BTRFS_IOC_GET_SUBVOL_INFO answers for any inode of a subvolume, without privileges.
#include "platform/subvolume.h"

#include <cstdint>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

namespace vellicor {
namespace {

constexpr uint32_t kBtrfsMagic = 0x9123683e; // statfs f_type

} // namespace

bool inReadOnlySubvolume(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0 || static_cast<uint32_t>(info.f_type) != kBtrfsMagic)
        return false;
    btrfs_ioctl_get_subvol_info_args subvolume{};
    if (::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &subvolume) != 0) return false;
    return (subvolume.flags & BTRFS_ROOT_SUBVOL_RDONLY) != 0;
}

} // namespace vellicor
