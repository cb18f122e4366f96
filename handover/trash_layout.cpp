// The Trash folders, found for each copy by its own folder, the names of their entries, and
// the .trashinfo beside each trashed file.
#include "handover/trash_layout.h"

#include "platform/file_identity.h"
#include "platform/safe_delete.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellicor {
namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kHexDigits = 16;
// NAME.<16 hex>.trashinfo in 255 bytes.
constexpr size_t kEntryBaseMax = kNameMax - 1 - kHexDigits - kTrashInfoSuffix.size();
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string homeTrashPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.local/share/Trash";
}

std::string parentOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0) return "/";
    return path.substr(0, cut);
}

// The mount and device of path, or of its nearest folder that exists, links followed: a home
// given through a link is the folder it leads to.
bool mountOfNearest(std::string path, Examined& out) {
    while (examineAt(AT_FDCWD, path.c_str(), true, out) != 0) {
        if (path == "/") return false;
        path = parentOf(path);
    }
    return true;
}

// A folder of ours under parent: made with mode 0700 when missing and make; refused when it
// is a link, not a folder, or someone else's.
UniqueFd ownFolderAt(int parent, const char* name, bool make, int& error) {
    UniqueFd fd(::openat(parent, name, kFolderFlags));
    if (!fd && errno == ENOENT && make) {
        error = makeFolder(parent, name, 0700);
        if (error != 0 && error != EEXIST) return {};
        fd.reset(::openat(parent, name, kFolderFlags));
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = errno;
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        error = EPERM;
        return {};
    }
    return fd;
}

// Opens (or makes) files/ and info/ in the Trash folder trash.
Check openParts(int trash, bool make, TrashPlace& out) {
    struct stat st {};
    if (::fstat(trash, &st) != 0) return {Reason::NoTrash, errno};
    if (st.st_uid != ::geteuid()) return {Reason::NoTrash, EPERM};
    out.device = st.st_dev;
    out.inode = st.st_ino;
    int error = 0;
    out.files = ownFolderAt(trash, "files", make, error);
    if (out.files) out.info = ownFolderAt(trash, "info", make, error);
    if (!out.info) return {Reason::NoTrash, error};
    return {};
}

// Makes each missing folder of path, top down, as the home Trash's parents may be missing.
int makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) {
            const int error = makeFolder(AT_FDCWD, prefix.c_str(), 0700);
            if (error != 0 && error != EEXIST) return error;
        }
        if (slash == std::string::npos) return 0;
    }
}

Check openHome(const std::string& trash, bool make, TrashPlace& out) {
    out.path = trash;
    out.home = true;
    // The links on the way are the user's own home's; the Trash folder itself is no link.
    UniqueFd fd(::open(trash.c_str(), kFolderFlags));
    if (!fd && errno == ENOENT) {
        if (!make) return {};
        if (const int error = makeFolders(trash)) return {Reason::NoTrash, error};
        fd.reset(::open(trash.c_str(), kFolderFlags));
    }
    if (!fd) return {Reason::NoTrash, errno};
    return openParts(fd.get(), make, out);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// $top/.Trash/$uid where $top/.Trash is a real folder with the sticky bit, else $top/.Trash-$uid.
Check openTop(int top, const std::string& topPath, bool make, TrashPlace& out) {
    const std::string uid = std::to_string(::geteuid());
    struct stat shared {};
    if (::fstatat(top, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        UniqueFd sharedFd(::openat(top, ".Trash", kFolderFlags));
        int error = 0;
        UniqueFd mine =
            sharedFd ? ownFolderAt(sharedFd.get(), uid.c_str(), make, error) : UniqueFd();
        out.path = joined(topPath, ".Trash/" + uid);
        if (mine) return openParts(mine.get(), make, out);
        if (!make && error == ENOENT) return {};
    }
    const std::string own = ".Trash-" + uid;
    out.path = joined(topPath, own);
    int error = 0;
    UniqueFd mine = ownFolderAt(top, own.c_str(), make, error);
    if (mine) return openParts(mine.get(), make, out);
    if (!make && error == ENOENT)
        return ::faccessat(top, ".", W_OK, AT_EACCESS) == 0 ? Check{}
                                                            : Check{Reason::NoTrash, errno};
    return {Reason::NoTrash, error};
}

// Climbs ".." from folder to the root of its mount, or to where the device changes (a btrfs
// subvolume); levels: how many folders were climbed.
int climbToTop(int folder, UniqueFd& top, Examined& at, size_t& levels) {
    UniqueFd here(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!here) return errno;
    if (const int error = examine(here.get(), at)) return error;
    for (levels = 0;; ++levels) {
        if (at.mountRootKnown && at.mountRoot) break;
        UniqueFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return errno;
        Examined above;
        if (const int error = examine(up.get(), above)) return error;
        const bool itself = above.identity.device == at.identity.device &&
                            above.identity.inode == at.identity.inode;
        const bool otherMount = above.identity.device != at.identity.device ||
                                (above.mountId != 0 && above.mountId != at.mountId);
        if (itself || otherMount) break;
        here = std::move(up);
        at = above;
    }
    top = std::move(here);
    return 0;
}

// The components of an absolute path; false when one is "." or "..", which would make a cut
// by components land elsewhere than the climb.
bool componentsOf(std::string_view path, std::vector<std::string_view>& out) {
    if (!path.starts_with('/')) return false;
    for (size_t at = 1; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view name = path.substr(at, slash - at);
        if (name == "." || name == "..") return false;
        if (!name.empty()) out.push_back(name);
        at = slash + 1;
    }
    return true;
}

std::string joinedComponents(const std::vector<std::string_view>& parts, size_t from, size_t to,
                             bool absolute) {
    std::string path;
    for (size_t i = from; i < to; ++i) {
        if (absolute || i > from) path += '/';
        path.append(parts[i]);
    }
    return absolute && path.empty() ? "/" : path;
}

bool present(int folder, const std::string& name) {
    struct stat st {};
    return folder >= 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string cutAtCharacter(std::string_view name, size_t most) {
    if (name.size() <= most) return std::string(name);
    size_t end = most;
    // name[end] is the first byte left out: while it continues a character, that character
    // goes too.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

} // namespace

TrashFinder::TrashFinder(bool make) : make_(make), homeTrash_(homeTrashPath()) {
    Examined home;
    if (!homeTrash_.empty() && mountOfNearest(homeTrash_, home)) {
        homeKnown_ = true;
        homeMount_ = home.mountId;
        homeDevice_ = home.identity.device;
    }
}

Check TrashFinder::find(int folder, std::string_view absoluteFolder, TrashFound& out) {
    Examined here;
    if (const int error = examine(folder, here)) return {Reason::NoTrash, error};
    const bool home = homeKnown_ && here.identity.device == homeDevice_ &&
                      (here.mountId == 0 || homeMount_ == 0 || here.mountId == homeMount_);
    UniqueFd top;
    Examined topSeen;
    size_t levels = 0;
    std::vector<std::string_view> parts;
    if (!home) {
        if (const int error = climbToTop(folder, top, topSeen, levels))
            return {Reason::NoTrash, error};
        // The climb went up `levels` folders: the path must have that many below its top.
        if (!componentsOf(absoluteFolder, parts) || parts.size() < levels)
            return {Reason::TrashTopUnknown, 0};
        out.belowTop = joinedComponents(parts, parts.size() - levels, parts.size(), false);
    }
    const std::pair<uint64_t, uint64_t> key =
        home ? std::pair<uint64_t, uint64_t>{0, 0}
             : std::pair<uint64_t, uint64_t>{topSeen.identity.device, topSeen.identity.inode};
    auto found = places_.find(key);
    if (found == places_.end()) {
        auto place = std::make_unique<TrashPlace>();
        const std::string topPath =
            home ? std::string() : joinedComponents(parts, 0, parts.size() - levels, true);
        const Check opened = open(home, top.get(), topPath, *place);
        found = places_.emplace(key, std::make_pair(opened, std::move(place))).first;
    }
    out.place = found->second.second.get();
    return found->second.first;
}

Check TrashFinder::open(bool home, int top, const std::string& topPath, TrashPlace& out) {
    return home ? openHome(homeTrash_, make_, out) : openTop(top, topPath, make_, out);
}

std::string entryBase(std::string_view name) {
    return cutAtCharacter(name, kEntryBaseMax);
}

bool entryFree(const TrashPlace& place, const std::string& base) {
    return !place.reserved.contains(base) &&
           !present(place.info.get(), base + std::string(kTrashInfoSuffix)) &&
           !present(place.files.get(), base);
}

Check writeTrashInfo(const TrashPlace& place, const std::string& entry, std::string_view text,
                     UniqueFd& written) {
    const std::string name = entry + std::string(kTrashInfoSuffix);
    int error = createExclusive(place.info.get(), name.c_str(), 0600, written);
    if (error == EEXIST) return {Reason::TrashNameTaken, 0};
    if (error != 0) return {Reason::TrashInfoFailed, error};
    error = writeAllAt(written.get(), text, 0);
    if (error == 0) error = startWriteback(written.get());
    if (error == 0) return {};
    removeTrashInfo(place, entry, written.get());
    written.reset();
    return {Reason::TrashInfoFailed, error};
}

int removeTrashInfo(const TrashPlace& place, const std::string& entry, int written) {
    const std::string name = entry + std::string(kTrashInfoSuffix);
    struct stat ours {};
    struct stat there {};
    if (::fstat(written, &ours) != 0) return errno;
    if (::fstatat(place.info.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (there.st_dev != ours.st_dev || there.st_ino != ours.st_ino) return 0; // not ours now
    return unlinkName(place.info.get(), name.c_str());
}

Check moveIntoTrash(int folder, const std::string& privateName, const TrashPlace& place,
                    const std::string& entry) {
    const int files = place.files.get();
    int error = renameNoReplace(folder, privateName.c_str(), files, entry.c_str());
    if (error == EINVAL) {
        // Without the flag: a second name first, which fails on any name already there, then
        // the private one goes.
        error = linkName(folder, privateName.c_str(), files, entry.c_str());
        if (error == 0) error = unlinkName(folder, privateName.c_str());
    }
    if (error == 0) return {};
    if (error == EEXIST) return {Reason::TrashNameTaken, 0};
    if (error == EXDEV) return {Reason::NoTrash, error};
    return {Reason::RenameFailed, error};
}

std::string percentEncode(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string trashInfoText(std::string_view path, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncode(path) + "\nDeletionDate=" + date + "\n";
}

} // namespace vellicor
