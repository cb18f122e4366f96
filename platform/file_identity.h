// Who a file is, read through statx: device, inode and, where the file system keeps it, birth
// time, so that a file made later under a reused inode number is not taken for the one
// recorded; and where its mount begins, for the climb to a file system's top.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace vellicor {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
    bool hasBirth = false; // the file system gave a birth time
};

// The recorded identity matches now: device and inode, and the birth time where one was
// recorded (a file that shows none now is not the one recorded with one).
bool sameFile(const FileIdentity& recorded, const FileIdentity& now);

struct Examined {
    FileIdentity identity;
    mode_t mode = 0;
    uid_t owner = 0;
    uint64_t links = 0;
    int64_t size = 0;
    uint64_t mountId = 0;   // 0 where the kernel gives none
    bool mountRoot = false; // the root of its mount (STATX_ATTR_MOUNT_ROOT)
    bool mountRootKnown = false;
};

// statx of the open file (fd) or of name in folder (no link followed unless follow); 0 or the
// errno.
int examine(int fd, Examined& out);
int examineAt(int folder, const char* name, bool follow, Examined& out);

} // namespace vellicor
