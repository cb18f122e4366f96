// The FOLDER rule: a folder, openable, on a real file system, and for deletion free of links.
#include "scan/folder_check.h"

#include "platform/file_system_kind.h"
#include "platform/path_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {

OpenedFolder openFolderToScan(const std::string& path) {
    OpenedFolder folder;
    folder.fd.reset(::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.fd) {
        const int error = errno;
        folder.verdict = error == ENOTDIR ? FolderVerdict{FolderRefusal::NotAFolder, 0}
                                          : FolderVerdict{FolderRefusal::NotOpened, error};
        return folder;
    }
    struct stat st {};
    if (::fstat(folder.fd.get(), &st) != 0) {
        folder.verdict = {FolderRefusal::NotOpened, errno};
    } else if (onKernelVirtualFileSystem(folder.fd.get())) {
        folder.verdict = {FolderRefusal::PseudoFileSystem, 0};
    } else {
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
        return folder;
    }
    folder.fd.reset();
    return folder;
}

FolderVerdict checkFolder(const std::string& path, FolderUse use) {
    const FolderVerdict verdict = openFolderToScan(path).verdict;
    if (!verdict || use == FolderUse::Scan) return verdict;
    // The same walk from the top that deletion makes, one folder at a time without links.
    if (!openParentNoFollow(path + "/probe").fd) return {FolderRefusal::ThroughLink, 0};
    return verdict;
}

} // namespace vellicor
