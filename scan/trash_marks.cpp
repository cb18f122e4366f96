// TrashMarks: the names above a folder, from the walk's path below the FOLDER and from the
// FOLDER's real path above it.
#include "scan/trash_marks.h"

#include "handover/leftovers.h"

#include <algorithm>
#include <cstdlib>

namespace vellicor {
namespace {

std::string realPathOf(const std::string& path) {
    char* real = ::realpath(path.empty() ? "/" : path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

// Fills names[count - 1], names[count - 2]... with the last names of path, until names are
// full or path has no more; returns how many are still to fill.
size_t takeLastNames(std::string_view path, std::string_view* names, size_t count) {
    while (count > 0 && !path.empty()) {
        const size_t cut = path.rfind('/');
        const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
        path = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
        if (!name.empty()) names[--count] = name;
    }
    return count;
}

} // namespace

TrashMarks::TrashMarks() {
    const std::string trash = dataHomeTrash();
    if (trash.empty()) return;
    struct stat st {};
    if (::stat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    dataHomeTrash_ = realPathOf(trash);
    dataHomeDevice_ = st.st_dev;
    dataHomeInode_ = st.st_ino;
}

void TrashMarks::enterRoot(const std::string& root) {
    std::string real = realPathOf(root);
    if (real.empty()) real = root;
    rootInTrash_ = liesInTrash(real, dataHomeTrash_);
    std::string_view names[2];
    const size_t missing = takeLastNames(real, names, 2);
    rootNames_.clear();
    for (size_t i = missing; i < 2; ++i) rootNames_.append("/").append(names[i]);
}

bool TrashMarks::isTrash(std::string_view path, size_t rootLength, uint64_t device,
                         uint64_t inode) const {
    if (rootInTrash_) return false;
    if (!dataHomeTrash_.empty() && device == dataHomeDevice_ && inode == dataHomeInode_)
        return true;
    std::string_view names[3];
    const size_t missing = takeLastNames(path.substr(std::min(rootLength, path.size())), names, 3);
    takeLastNames(rootNames_, names, missing);
    return isTrashFolder(names[0], names[1], names[2]);
}

} // namespace vellicor
