// Depth-first walk with one open folder per level, every folder opened relative to its parent.
#include "scan/folder_walk.h"

#include "platform/file_system_kind.h"
#include "platform/file_time.h"
#include "platform/unique_fd.h"

#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace vellicor {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::string_view kScanning = "Сканирование - ";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

void FolderWalk::ScanFolder(const std::string& root) {
    // The root itself may be reached through a link: the user named it.
    UniqueFd fd(::open(root.empty() ? "/" : root.c_str(), kFolderFlags));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || onKernelVirtualFileSystem(fd.get())) return;
    firstVisit(foldersEntered_, st.st_dev, st.st_ino);
    path_ = root;
    walkOpenFolder(fd.release(), st.st_dev);
}

// Takes ownership of folderFd.
void FolderWalk::walkOpenFolder(int folderFd, uint64_t device) {
    OpenDir dir(::fdopendir(folderFd));
    if (!dir) {
        ::close(folderFd);
        return;
    }
    const size_t folderLength = path_.size();
    while (const dirent* entry = ::readdir(dir.get())) {
        context_.checkStop();
        const char* name = entry->d_name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_DIR && type != DT_REG) continue; // links, pipes, sockets, devices
        if (type == DT_DIR && isDotOrDotDot(name)) continue;
        path_.push_back('/');
        path_.append(name);
        if (type == DT_DIR)
            enterSubfolder(::dirfd(dir.get()), name, device);
        else
            recordFile(::dirfd(dir.get()), name);
        path_.resize(folderLength);
    }
}

void FolderWalk::enterSubfolder(int parentFd, const char* name, uint64_t parentDevice) {
    UniqueFd fd(::openat(parentFd, name, kFolderFlags | O_NOFOLLOW));
    if (!fd) return; // unreadable or gone: skipped without a word
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    if (st.st_dev != parentDevice && onKernelVirtualFileSystem(fd.get())) return;
    if (!firstVisit(foldersEntered_, st.st_dev, st.st_ino)) return; // a bind mount seen before
    walkOpenFolder(fd.release(), st.st_dev);
}

void FolderWalk::recordFile(int folderFd, const char* name) {
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_nlink > 1 && !firstVisit(linkedFilesRecorded_, st.st_dev, st.st_ino)) return;
    const FileStamp stamp{st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    TFileItem& item = fileList_.Add(path_, st.st_size, stamp);
    item.WalkIndex = static_cast<uint32_t>(fileList_.Count() - 1);

    status_.assign(kScanning);
    status_.append(path_);
    context_.readOuts.setStatusText(status_);
    char digits[24];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), fileList_.Count()).ptr;
    context_.readOuts.setFilesFound(std::string_view(digits, static_cast<size_t>(end - digits)));
}

bool FolderWalk::firstVisit(std::unordered_set<Identity, IdentityHash>& seen, uint64_t device,
                            uint64_t inode) {
    return seen.insert(Identity{device, inode}).second;
}

} // namespace vellicor
