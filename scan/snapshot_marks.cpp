// SnapshotMarks: one question per device crossing, and the top of a snapshot a FOLDER lies in.
#include "scan/snapshot_marks.h"

#include "platform/subvolume.h"

#include <cstdlib>
#include <sys/stat.h>

namespace vellicor {
namespace {

// The highest folder above path (by its real path) on the same device: where the snapshot
// that holds it begins. path itself when it is that folder or its real path is unknown.
std::string topOnDevice(const std::string& path, uint64_t device) {
    char* real = ::realpath(path.empty() ? "/" : path.c_str(), nullptr);
    if (!real) return path;
    std::string top(real);
    std::free(real);
    bool climbed = false;
    while (top.size() > 1) {
        const size_t cut = top.rfind('/');
        const std::string parent = cut == 0 ? std::string("/") : top.substr(0, cut);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        top = parent;
        climbed = true;
    }
    return climbed ? top : path;
}

} // namespace

bool SnapshotMarks::enter(int fd, uint64_t device, const std::string& path, bool isRoot,
                          std::optional<std::string>& firstMet) {
    if (!inReadOnlySubvolume(fd)) return false;
    if (met_.insert(device).second) firstMet = isRoot ? topOnDevice(path, device) : path;
    return true;
}

} // namespace vellicor
