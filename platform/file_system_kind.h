// Telling the kernel's virtual file systems (proc, sysfs, ...) from real ones, the file systems
// whose inode numbers can be trusted, and how a file system makes changes durable.
#pragma once

#include <cstdint>

namespace vellicor {

// True when the open folder lies on a kernel pseudo file system that a scan must not enter.
bool onKernelVirtualFileSystem(int folderFd);

// True when the open file or folder lies where device and inode number name one file and one
// only: ext4 (and ext2, ext3), xfs, btrfs and tmpfs. FUSE, network and foreign file systems may
// give distinct files one number.
bool keepsInodeNumbersUnique(int fd);

// How the file system of fd makes a change durable.
enum class Durability : uint8_t {
    OrderedLog,  // ext4, xfs: one log, committed in order; an fsync commits every change before it
    Transaction, // btrfs: an fsync logs its own file alone; a commit of the file system's
                 // transaction (syncfs) makes every change durable
    PerFile,     // the rest: an fsync makes its own file durable, perhaps nothing more
    Volatile,    // tmpfs, ramfs: nothing outlives a power cut, and nothing to flush
};
Durability durabilityOf(int fd);

} // namespace vellicor
