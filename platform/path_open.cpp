// Component-wise and kernel-checked path resolution without following links.
#include "platform/path_open.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellicor {
namespace {

// Opens files and folders while refusing symbolic links in the components it walks. openBeneath
// cuts a long path into pieces, and openPiece hands each to openat2 or, where that is not wanted
// or not available, to a walk by single components. openParentWithin picks the deepest held root
// above a path and goes through openBeneath; with no roots it falls back to openParentNoFollow,
// which walks from "/" or the current folder. The inner helpers return -1 with errno set, and the
// outer functions copy that into their results.
constexpr int kFolderStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Shared by all threads and never cleared. Relaxed order is enough, as no other data depends on
// it: a thread that sees it late only makes one more failing call.
std::atomic<bool> kernelLacksOpenat2{false};

// glibc 2.36 has no wrapper for openat2.
int openat2Beneath(int top, const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // O_NOFOLLOW guards just the last component; RESOLVE_NO_SYMLINKS covers those before it as
    // well.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, top, path, &how, sizeof how));
}

// What openat2 checks, one folder at a time: no "..", no absolute path, no link.
int openComponentWise(int top, std::string_view path, int flags) {
    if (path.starts_with('/')) return errno = EXDEV, -1;
    UniqueFd folder;
    int at = top;
    std::string name;
    for (;;) {
        const size_t slash = path.find('/');
        name.assign(path.substr(0, slash));
        // Refused even where it would stay below top, as in "a/../b".
        if (name == "..") return errno = EXDEV, -1;
        // The last name gets the caller's flags, to which openBeneath has added O_NOFOLLOW. No
        // mode is passed, so the flags must not ask for creation.
        if (slash == std::string_view::npos) return ::openat(at, name.c_str(), flags);
        path.remove_prefix(slash + 1);
        if (name.empty() || name == ".") continue;
        // The open runs before reset does, so at still refers to the previous folder while the
        // next is opened from it.
        folder.reset(::openat(at, name.c_str(), kFolderStep));
        if (!folder) return -1;
        at = folder.get();
    }
}

// One piece shorter than PATH_MAX.
int openPiece(int top, std::string_view piece, int flags, Resolution resolution) {
    if (resolution == Resolution::Kernel && !kernelLacksOpenat2.load(std::memory_order_relaxed)) {
        char path[PATH_MAX]; // the terminated copy the kernel needs, without an allocation
        // Needs piece.size() < PATH_MAX to leave room for the terminator; the cutting loop in
        // openBeneath ensures it.
        std::memcpy(path, piece.data(), piece.size());
        path[piece.size()] = '\0';
        const int fd = openat2Beneath(top, path, flags);
        // Only a missing system call leads to the walk. Any other error is the answer, so a path
        // the kernel refused is not tried another way.
        if (fd >= 0 || errno != ENOSYS) return fd;
        kernelLacksOpenat2.store(true, std::memory_order_relaxed);
    }
    return openComponentWise(top, piece, flags);
}

} // namespace

ParentFolder openParentNoFollow(std::string_view path) {
    ParentFolder result;
    const size_t cut = path.rfind('/');
    result.leaf = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A path ending in "/" has an empty leaf. The leaf must name an entry inside the parent, which
    // these do not.
    if (result.leaf.empty() || result.leaf == "." || result.leaf == "..") {
        result.error = EINVAL;
        return result;
    }
    const bool absolute = !path.empty() && path.front() == '/';
    UniqueFd folder(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        result.error = errno;
        return result;
    }
    std::string_view rest =
        cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
    std::string name;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        name.assign(part);
        // One name per open, because O_NOFOLLOW checks only the last component of what it is
        // given.
        UniqueFd next(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            result.error = errno;
            return result;
        }
        folder = std::move(next);
    }
    result.fd = std::move(folder);
    return result;
}

BeneathOpen openBeneath(int top, std::string_view relative, int flags, Resolution resolution) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    UniqueFd folder;
    int at = top;
    while (relative.size() >= PATH_MAX) {
        // The last slash that leaves a piece below PATH_MAX. With 5000 characters and that slash
        // at 4090, the first 4090 are opened as a folder and the remaining 909 are resolved from
        // it.
        const size_t cut = relative.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) return {UniqueFd(), ENAMETOOLONG};
        folder.reset(openPiece(at, relative.substr(0, cut), kFolderStep, resolution));
        if (!folder) return {UniqueFd(), errno};
        at = folder.get();
        relative.remove_prefix(cut + 1);
    }
    UniqueFd fd(openPiece(at, relative, flags, resolution));
    const int error = fd ? 0 : errno;
    return {std::move(fd), error};
}

// Compares text only, at component borders: below "/a", "/a/b" gives "b", while "/ab/c" and "/a"
// itself give nothing. "/" becomes empty so that the slash test falls on the path's first
// character. Any other root must come without a trailing slash.
std::optional<std::string_view> pathBelow(std::string_view root, std::string_view path) {
    if (root == "/") root = {};
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    return path.substr(root.size() + 1);
}

// The longest match wins: with "/a" and "/a/b" held, "/a/b/c" goes to "/a/b", but "/a/b" itself
// goes to "/a".
const HeldRoot* nearestRoot(const std::vector<HeldRoot>& roots, std::string_view path) {
    const HeldRoot* nearest = nullptr;
    for (const HeldRoot& root : roots)
        if (pathBelow(root.path, path) && (!nearest || root.path.size() > nearest->path.size()))
            nearest = &root;
    return nearest;
}

ParentFolder openParentWithin(const std::vector<HeldRoot>& roots, std::string_view path) {
    if (roots.empty()) return openParentNoFollow(path);
    ParentFolder result;
    const HeldRoot* root = nearestRoot(roots, path);
    if (!root) {
        result.error = EXDEV;
        return result;
    }
    const std::string_view below = *pathBelow(root->path, path);
    const size_t cut = below.rfind('/');
    result.leaf = cut == std::string_view::npos ? below : below.substr(cut + 1);
    if (result.leaf.empty() || result.leaf == "." || result.leaf == "..") {
        result.error = EINVAL;
        return result;
    }
    // An entry directly in the root opens "." so that the result owns a descriptor of its own,
    // apart from the held one.
    const std::string_view folder = cut == std::string_view::npos ? "." : below.substr(0, cut);
    BeneathOpen opened = openBeneath(root->fd, folder, O_RDONLY | O_DIRECTORY);
    result.fd = std::move(opened.fd);
    result.error = opened.error;
    return result;
}

} // namespace vellicor
