// Replacing a copy by a reflink: the kernel shares the kept file's storage with the copy range
// by range, comparing the bytes itself, so the copy keeps its name, its inode and its bytes.
#pragma once

#include "handover/copy_checks.h"

#include <cstdint>

namespace vellicor {

// A zero-length share: 0 where the file system can share storage (btrfs, xfs with reflink),
// EOPNOTSUPP (or EXDEV, EINVAL) where it cannot.
Check reflinkCapable(int keptFd, int copyFd);

// AlreadyShared when every byte of both files' first size bytes lies at the same place on the
// device, holes at the same offsets; nothing otherwise, also where the file system will not
// say (FIEMAP refused) or keeps some bytes where no place can be compared (inline, not yet
// allocated, compressed).
Check alreadyShared(int keptFd, int copyFd, int64_t size);

// Shares every byte of size from kept to copy, asking again for what each call left; shared is
// what now shares storage, even when a later range failed.
Check shareAll(int keptFd, int copyFd, int64_t size, int64_t& shared);

} // namespace vellicor
