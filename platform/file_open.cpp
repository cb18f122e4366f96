// Read-only opens of recorded files, beneath the FOLDER each was found in, no link followed.
#include "platform/file_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

// O_NONBLOCK keeps a name swapped for a FIFO or a device from blocking the open; reads of a
// regular file ignore it, so it stays.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK;

OpenedFile failure(Failure kind, int error = 0) {
    return {UniqueFd(), Problem{kind, error}};
}

// O_NOATIME spares a metadata write per file but is refused for files we do not own.
BeneathOpen openWithNoAtime(int top, std::string_view relative, Resolution resolution) {
    BeneathOpen opened = openBeneath(top, relative, kReadFlags | O_NOATIME, resolution);
    if (!opened.fd && opened.error == EPERM)
        opened = openBeneath(top, relative, kReadFlags, resolution);
    return opened;
}

} // namespace

void SystemFileOpener::setRoots(const std::vector<std::string>& roots) {
    roots_.clear();
    for (const std::string& root : roots) {
        UniqueFd fd(::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd) roots_.push_back({root + "/", std::move(fd)});
    }
}

void SystemFileOpener::releaseRoots() {
    roots_.clear();
}

// The longest prefix: a FOLDER inside another, given first, holds the files below it.
const SystemFileOpener::Root* SystemFileOpener::rootOf(std::string_view path) const {
    const Root* best = nullptr;
    for (const Root& root : roots_)
        if (path.starts_with(root.prefix) && (!best || root.prefix.size() > best->prefix.size()))
            best = &root;
    return best;
}

OpenedFile SystemFileOpener::openForReading(const TFileItem& item) {
    BeneathOpen opened;
    if (const Root* root = rootOf(item.Path)) {
        opened =
            openWithNoAtime(root->fd.get(), item.Path.substr(root->prefix.size()), resolution_);
    } else if (item.Path.starts_with('/')) {
        // No FOLDER given (a test driving the stages alone): beneath "/", still no link.
        const UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        opened = openWithNoAtime(top.get(), item.Path.substr(1), resolution_);
    } else {
        opened = openWithNoAtime(AT_FDCWD, item.Path, resolution_);
    }
    if (!opened.fd) return failure(Failure::FileNotOpened, opened.error);
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) return failure(Failure::FileNotOpened, errno);
    if (!S_ISREG(st.st_mode)) return failure(Failure::FileNotRegular);
    if (FileId{st.st_dev, st.st_ino} != item.Id()) return failure(Failure::FileReplaced);
    if (st.st_size != item.Size) return failure(Failure::FileResized);
    return {std::move(opened.fd), {}};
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
