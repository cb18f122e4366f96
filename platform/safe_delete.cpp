// Checks and removals of recorded files, made in the folder descriptor that the path resolved
// to without following links.
#include "platform/safe_delete.h"

#include "platform/file_time.h"
#include "platform/path_open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {
namespace {

FileCheck refused(std::string problem) {
    return {false, std::move(problem)};
}

FileCheck unreachable(int error) {
    if (error == ENOENT) return refused("no longer exists");
    if (error == ELOOP || error == ENOTDIR)
        return refused("is no longer reachable: a folder of its path was replaced by a link or a "
                       "file");
    return refused(std::string("is no longer reachable: ") + std::strerror(error));
}

FileCheck compareWithRecord(int folder, const char* leaf, const TFileItem& item) {
    struct stat st {};
    if (::fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return refused("no longer exists");
        return refused(std::string("cannot be checked: ") + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return refused("is no longer a regular file");
    if (st.st_dev != item.Device || st.st_ino != item.Inode)
        return refused("was replaced by another file since the scan");
    if (st.st_size != item.Size || nanoseconds(st.st_mtim) != item.ModTime ||
        nanoseconds(st.st_ctim) != item.ChangeTime)
        return refused("has changed since the scan");
    return {true, {}};
}

FileCheck checkInParent(const TFileItem& item, bool remove) {
    ParentFolder parent = openParentNoFollow(item.Path);
    if (!parent.fd) return unreachable(parent.error);
    const std::string leaf(parent.leaf);
    FileCheck check = compareWithRecord(parent.fd.get(), leaf.c_str(), item);
    if (!check.ok || !remove) return check;
    if (::unlinkat(parent.fd.get(), leaf.c_str(), 0) != 0)
        return refused(std::string("cannot be deleted: ") + std::strerror(errno));
    return check;
}

} // namespace

FileCheck checkUnchanged(const TFileItem& item) {
    return checkInParent(item, false);
}

FileCheck unlinkUnchanged(const TFileItem& item) {
    return checkInParent(item, true);
}

} // namespace vellicor
