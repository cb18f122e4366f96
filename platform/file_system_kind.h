// Telling the kernel's virtual file systems (proc, sysfs, ...) from real ones, and the file
// systems whose inode numbers can be trusted.
#pragma once

namespace vellicor {

// True when the open folder lies on a kernel pseudo file system that a scan must not enter.
bool onKernelVirtualFileSystem(int folderFd);

// True when the open file or folder lies where device and inode number name one file and one
// only: ext4 (and ext2, ext3), xfs, btrfs and tmpfs. FUSE, network and foreign file systems may
// give distinct files one number.
bool keepsInodeNumbersUnique(int fd);

} // namespace vellicor
