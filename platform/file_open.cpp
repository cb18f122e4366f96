// Read-only opens of recorded files.
#include "platform/file_open.h"

#include "platform/path_open.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// O_NOATIME spares a metadata write per file but is refused for files we do not own.
int openWithNoAtime(int folder, const char* name) {
    int fd = ::openat(folder, name, kReadFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(folder, name, kReadFlags);
    return fd;
}

OpenedFile failure(Failure kind, int error = 0) {
    return {UniqueFd(), Problem{kind, error}};
}

} // namespace

void SystemFileOpener::setRoot(const std::string& root) {
    root_.reset(::open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    rootPrefix_ = root + "/";
}

OpenedFile SystemFileOpener::openForReading(const TFileItem& item) {
    UniqueFd fd;
    const bool belowRoot = root_ && item.Path.starts_with(rootPrefix_);
    const std::string_view relative = belowRoot ? item.Path.substr(rootPrefix_.size()) : item.Path;
    if (relative.size() < PATH_MAX) {
        char path[PATH_MAX]; // the terminated copy the kernel needs, without an allocation
        std::memcpy(path, relative.data(), relative.size());
        path[relative.size()] = '\0';
        fd.reset(openWithNoAtime(belowRoot ? root_.get() : AT_FDCWD, path));
    } else {
        ParentFolder parent = openParentNoFollow(item.Path);
        if (!parent.fd) return failure(Failure::FileNotOpened, parent.error);
        const std::string leaf(parent.leaf);
        fd.reset(openWithNoAtime(parent.fd.get(), leaf.c_str()));
    }
    if (!fd) return failure(Failure::FileNotOpened, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(Failure::FileNotOpened, errno);
    if (!S_ISREG(st.st_mode)) return failure(Failure::FileNotRegular);
    if (st.st_dev != item.Device || st.st_ino != item.Inode) return failure(Failure::FileReplaced);
    if (st.st_size != item.Size) return failure(Failure::FileResized);
    // O_NONBLOCK kept a file swapped for a FIFO from blocking the open; reads of a regular file
    // ignore it, so it stays.
    return {std::move(fd), {}};
}

long readFully(int fd, void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

} // namespace vellicor
