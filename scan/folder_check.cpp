// The FOLDER rule: a folder, openable, on a real file system, and for deletion free of links.
#include "scan/folder_check.h"

#include "platform/file_system_kind.h"
#include "platform/path_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

FolderVerdict notOpened(int error) {
    return error == ENOTDIR ? FolderVerdict{FolderRefusal::NotAFolder, 0}
                            : FolderVerdict{FolderRefusal::NotOpened, error};
}

} // namespace

OpenedFolder openFolderToScan(const std::string& path, Placer* placer) {
    OpenedFolder folder{placer ? placer->placeFolder(path) : openNamedFolder(path), {}};
    UniqueFd& fd = folder.found.fd;
    if (!fd)
        folder.verdict = notOpened(folder.found.openError);
    else if (onKernelVirtualFileSystem(fd.get()))
        folder.verdict = {FolderRefusal::PseudoFileSystem, 0};
    else if (folder.found.where.problem == PlaceProblem::Ambiguous)
        folder.verdict = {FolderRefusal::SpellingAmbiguous, 0};
    if (!folder.verdict) fd.reset();
    return folder;
}

OpenedFolder openProtectedFolder(const std::string& path, Placer& placer) {
    OpenedFolder folder = openFolderToScan(path, &placer);
    if (folder.verdict && !folder.found.where.place.known()) {
        folder.verdict = {FolderRefusal::PlaceUnknown, folder.found.where.error};
        folder.found.fd.reset();
    }
    return folder;
}

FolderVerdict checkFolder(const std::string& path, FolderUse use, Placer* placer) {
    const FolderVerdict verdict = openFolderToScan(path, placer).verdict;
    if (!verdict || use == FolderUse::Scan) return verdict;
    // The same walk from the top that deletion makes, one folder at a time without links.
    if (!openParentNoFollow(path + "/probe").fd) return {FolderRefusal::ThroughLink, 0};
    return verdict;
}

} // namespace vellicor
