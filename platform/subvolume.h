// Whether a file lies in a read-only btrfs subvolume or snapshot: such a file goes when the
// snapshot is rotated away, whatever becomes of its copies elsewhere.
#pragma once

namespace vellicor {

// For fd open on a file or folder (not O_PATH): true when it lies on btrfs in a subvolume
// marked read-only. False on every other file system, and where the kernel cannot say. Asks
// nothing of a FUSE server: a driver could answer anything.
bool inReadOnlySubvolume(int fd);

} // namespace vellicor
