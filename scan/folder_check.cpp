// The FOLDER rule: a folder, openable, on a real file system, and for deletion free of links.
#include "scan/folder_check.h"

#include "platform/file_system_kind.h"
#include "platform/path_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

// Opening with O_DIRECTORY fails with ENOTDIR when the path is something other than a folder. That
// refusal carries 0, while the others keep their errno.
FolderVerdict notOpened(int error) {
    return error == ENOTDIR ? FolderVerdict{FolderRefusal::NotAFolder, 0}
                            : FolderVerdict{FolderRefusal::NotOpened, error};
}

} // namespace

// The descriptor comes back open only with an accepting verdict; each refusal resets it. Without a
// placer, where keeps its default value.
OpenedFolder openFolderToScan(const std::string& path, Placer* placer) {
    OpenedFolder folder;
    if (placer) {
        PlacedFolder placed = placer->placeFolder(path);
        folder.fd = std::move(placed.fd);
        folder.device = placed.device;
        folder.inode = placed.inode;
        folder.where = std::move(placed.where);
        if (!folder.fd) folder.verdict = notOpened(placed.openError);
    } else {
        folder.fd.reset(
            ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // fstat asks the open descriptor, not the path, so device and inode belong to the very
        // folder opened even if the path is renamed meanwhile.
        struct stat st {};
        if (!folder.fd || ::fstat(folder.fd.get(), &st) != 0) {
            // errno stems from open or fstat, whichever failed, and is read before the reset below
            // can change it.
            folder.verdict = notOpened(errno);
        } else {
            folder.device = st.st_dev;
            folder.inode = st.st_ino;
        }
    }
    if (!folder.verdict) {
        folder.fd.reset();
        return folder;
    }
    if (onKernelVirtualFileSystem(folder.fd.get()))
        folder.verdict = {FolderRefusal::PseudoFileSystem, 0};
    else if (folder.where.problem == PlaceProblem::Ambiguous)
        folder.verdict = {FolderRefusal::SpellingAmbiguous, 0};
    if (!folder.verdict) folder.fd.reset();
    return folder;
}

OpenedFolder openProtectedFolder(const std::string& path, Placer& placer) {
    OpenedFolder folder = openFolderToScan(path, &placer);
    // Only an accepted folder is tested for its place, so an earlier refusal keeps its own reason.
    if (folder.verdict && !folder.where.place.known()) {
        folder.verdict = {FolderRefusal::PlaceUnknown, folder.where.error};
        folder.fd.reset();
    }
    return folder;
}

FolderVerdict checkFolder(const std::string& path, FolderUse use, Placer* placer) {
    const FolderVerdict verdict = openFolderToScan(path, placer).verdict;
    // A scan needs no more than this. For deletion, the added "/probe" makes path itself the
    // parent to be opened, so that its last folder is tested for links as well as those above it.
    if (!verdict || use == FolderUse::Scan) return verdict;
    // The same walk from the top that deletion makes, one folder at a time without links.
    if (!openParentNoFollow(path + "/probe").fd) return {FolderRefusal::ThroughLink, 0};
    return verdict;
}

} // namespace vellicor
