// statx into the identity the hand-over and recover compare.
#include "platform/file_identity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vellicor {
namespace {

// On failure out keeps whatever it held, since the fields are filled only after statx succeeds.
int examineWith(int folder, const char* name, int flags, Examined& out) {
    struct statx sx {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
    if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) return errno;
    out.identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.identity.inode = sx.stx_ino;
    // statx succeeds even where it has no birth time, so stx_mask decides; the zeros stored
    // otherwise mean nothing without hasBirth.
    out.identity.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    out.identity.birthSeconds = out.identity.hasBirth ? sx.stx_btime.tv_sec : 0;
    out.identity.birthNanoseconds = out.identity.hasBirth ? sx.stx_btime.tv_nsec : 0;
    out.mode = sx.stx_mode;
    out.owner = sx.stx_uid;
    out.links = sx.stx_nlink;
    out.size = static_cast<int64_t>(sx.stx_size);
    out.mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    // A clear mount-root bit means "not a root" only if the attributes mask reports that bit as
    // supported, so callers need both fields.
    out.mountRootKnown = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    out.mountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
}

} // namespace

bool sameFile(const FileIdentity& recorded, const FileIdentity& now) {
    if (recorded.device != now.device || recorded.inode != now.inode) return false;
    // Not symmetric: a record without a birth time matches on device and inode alone, even if now
    // has one.
    if (!recorded.hasBirth) return true;
    return now.hasBirth && recorded.birthSeconds == now.birthSeconds &&
           recorded.birthNanoseconds == now.birthNanoseconds;
}

int examine(int fd, Examined& out) {
    // The empty name with AT_EMPTY_PATH makes statx examine fd itself, whatever its path now
    // names.
    return examineWith(fd, "", AT_EMPTY_PATH, out);
}

int examineAt(int folder, const char* name, bool follow, Examined& out) {
    // AT_SYMLINK_NOFOLLOW covers the last component only; links earlier in name are still
    // followed.
    return examineWith(folder, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

} // namespace vellicor
