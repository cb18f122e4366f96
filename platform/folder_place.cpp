// Finding a folder's place: statx, the mount table, the kernel's path of the descriptor, and
// the listings of the folders above it where a disk may have opened a spelling it does not list.
#include "platform/folder_place.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace vellicor {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

Placed unknown(int error) {
    return {{}, PlaceProblem::Unknown, error, {}};
}

// glibc's C.UTF-8 carries Unicode's simple case mappings; without it only ASCII folds.
locale_t utf8Locale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

wchar_t foldedCodePoint(uint32_t code) {
    const auto c = static_cast<wchar_t>(code);
    if (const locale_t locale = utf8Locale())
        return static_cast<wchar_t>(::towlower_l(::towupper_l(c, locale), locale));
    return code < 0x80 ? static_cast<wchar_t>(std::tolower(static_cast<int>(code))) : c;
}

size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xe) return 3;
    if ((lead >> 3) == 0x1e) return 4;
    return 0;
}

// name with each character case-folded; a byte that is no part of UTF-8 stands for itself,
// apart from every character.
std::wstring folded(std::string_view name) {
    std::wstring out;
    for (size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const size_t length = sequenceLength(lead);
        bool valid = length != 0 && i + length <= name.size();
        uint32_t code = length <= 1 ? lead : lead & (0x7fu >> length);
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        if (!valid) {
            out.push_back(static_cast<wchar_t>(0x110000 + lead));
            ++i;
            continue;
        }
        out.push_back(foldedCodePoint(code));
        i += length;
    }
    return out;
}

// The path the kernel keeps for the descriptor: no link is part of it.
int kernelPath(int fd, const struct statx& sx, std::string& path) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t got = ::readlink(link, buffer, sizeof buffer);
    if (got < 0) return errno;
    if (static_cast<size_t>(got) >= sizeof buffer) return ENAMETOOLONG;
    path.assign(buffer, static_cast<size_t>(got));
    if (path.empty() || path.front() != '/') return ENOENT; // not reachable from this root
    if (path.ends_with(kDeleted)) {
        // Either a folder that is gone, or one whose name ends so: only the second opens.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || st.st_ino != sx.stx_ino ||
            st.st_dev != makedev(sx.stx_dev_major, sx.stx_dev_minor))
            return ENOENT;
    }
    return 0;
}

// Where the part of path below the mount point begins; npos when path is not below it.
size_t belowPoint(std::string_view path, std::string_view point) {
    if (point == "/") return 0;
    if (!path.starts_with(point)) return std::string_view::npos;
    if (path.size() == point.size() || path[point.size()] == '/') return point.size();
    return std::string_view::npos;
}

std::string joined(const std::string& root, const std::string& below) {
    if (root == "/") return below.empty() ? root : below;
    return root + below;
}

// Whether the folder's file system opens a name only as it is spelt, so that its listing need
// not be read: btrfs and overlays always, ext4, f2fs and tmpfs where the folder is not marked
// case-insensitive (chattr +F). Any other (vfat, exfat, FUSE, CIFS, NFS, xfs with its
// ASCII-only option...) may answer another spelling.
bool keepsCase(int folderFd) {
    struct statfs info {};
    if (::fstatfs(folderFd, &info) != 0) return false;
    switch (static_cast<uint32_t>(info.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    case EXT4_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: {
        int flags = 0;
        if (::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) != 0) return errno == ENOTTY;
        return !(flags & FS_CASEFOLD_FL);
    }
    default:
        return false;
    }
}

struct Component {
    size_t offset, length; // in the kernel's path
};

std::vector<Component> componentsFrom(std::string_view path, size_t start) {
    std::vector<Component> parts;
    for (size_t at = start; at < path.size();) {
        if (path[at] == '/') {
            ++at;
            continue;
        }
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back({at, end - at});
        at = end;
    }
    return parts;
}

} // namespace

PlacedFolder Placer::placeFolder(const std::string& path) {
    PlacedFolder folder;
    folder.fd.reset(::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder.fd || ::fstat(folder.fd.get(), &st) != 0) {
        folder.openError = errno;
        folder.fd.reset();
        return folder;
    }
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.where = placeOf(folder.fd.get());
    return folder;
}

Placed Placer::placeOf(int folderFd, std::string_view openedBy) {
    if (!mounts_.readable()) return {{}, PlaceProblem::NoMountTable, 0, {}};
    struct statx sx {};
    if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0)
        return unknown(errno);
    if (!(sx.stx_mask & STATX_MNT_ID)) return unknown(ENOSYS);
    Placed placed = placeIn(folderFd, sx);
    if (placed.problem == PlaceProblem::Unknown && placed.error == ENAMETOOLONG &&
        !openedBy.empty())
        placed = placeDeep(folderFd, sx, openedBy);
    placed.mountId = sx.stx_mnt_id;
    return placed;
}

// A folder whose path is too long for the kernel to give: placed through the nearest folder
// above it whose path it gives, in the same mount, joined with the last components of the path
// the folder was opened by (one folder at a time, no link followed, so they are its real names).
Placed Placer::placeDeep(int folderFd, const struct statx& sx, std::string_view openedBy) {
    std::vector<std::string_view> names; // the nearest first
    UniqueFd at;
    for (;;) {
        while (openedBy.size() > 1 && openedBy.back() == '/') openedBy.remove_suffix(1);
        const size_t cut = openedBy.rfind('/');
        if (cut == std::string_view::npos) return unknown(ENAMETOOLONG);
        const std::string_view name = openedBy.substr(cut + 1);
        if (name.empty() || name == "." || name == "..") return unknown(ENAMETOOLONG);
        names.push_back(name);
        openedBy = openedBy.substr(0, cut);
        at.reset(::openat(at ? at.get() : folderFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct statx up {};
        if (!at || ::statx(at.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &up) != 0)
            return unknown(errno);
        if (up.stx_mnt_id != sx.stx_mnt_id) return unknown(ENAMETOOLONG);
        Placed placed = placeIn(at.get(), up);
        if (placed.problem == PlaceProblem::Unknown && placed.error == ENAMETOOLONG) continue;
        if (placed.problem != PlaceProblem::None) return placed;
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (placed.place.path != "/") placed.place.path.push_back('/');
            placed.place.path += *name;
        }
        return placed;
    }
}

Placed Placer::placeIn(int folderFd, const struct statx& sx) {
    const MountEntry* mount = mounts_.byId(sx.stx_mnt_id);
    if (!mount) return unknown(ENOENT); // mounted after the table was read
    std::string path;
    if (const int error = kernelPath(folderFd, sx, path)) return unknown(error);
    std::string key = std::to_string(mount->id);
    key.push_back('\0');
    key += path;
    if (const auto found = places_.find(key); found != places_.end()) return found->second;
    Placed placed = spell(folderFd, *mount, path);
    places_.emplace(std::move(key), placed);
    return placed;
}

// The path below the mount point, each component as its parent lists it. The parents are
// reached through "..", which stays inside the mount up to its root, one descriptor at a time,
// and each is listed once per run.
Placed Placer::spell(int folderFd, const MountEntry& mount, const std::string& path) {
    const size_t start = belowPoint(path, mount.point);
    if (start == std::string_view::npos) return unknown(EXDEV);
    const std::vector<Component> parts = componentsFrom(path, start);
    std::string prefix = std::to_string(mount.id);
    prefix.push_back('\0');
    const auto keyOf = [&](size_t i) { return prefix + path.substr(0, parts[i].offset); };
    size_t firstUnlisted = parts.size();
    for (size_t i = 0; i < parts.size() && firstUnlisted == parts.size(); ++i)
        if (!listings_.contains(keyOf(i))) firstUnlisted = i;
    // Component i's parent lies parts.size() - i levels above the folder.
    UniqueFd at;
    for (size_t i = parts.size(); i-- > firstUnlisted;) {
        const int from = at ? at.get() : folderFd;
        at.reset(from < 0 ? -1 : ::openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string key = keyOf(i);
        if (!listings_.contains(key)) listings_.emplace(std::move(key), readListing(at.get()));
        if (!at) break;
    }
    std::string below;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string name = path.substr(parts[i].offset, parts[i].length);
        const auto found = listings_.find(keyOf(i));
        below.push_back('/');
        if (found == listings_.end() || !found->second.read || found->second.keepsCase ||
            found->second.names.contains(name)) {
            below += name;
            continue;
        }
        const auto [first, last] = found->second.folded.equal_range(folded(name));
        const auto matches = std::distance(first, last);
        if (matches > 1) return {{}, PlaceProblem::Ambiguous, 0, name};
        below += matches == 1 ? first->second : name;
    }
    return {{mount.device, joined(mount.root, below)}, PlaceProblem::None, 0, {}};
}

// The folders a folder lists (a component is always one), read through a descriptor of it;
// none where a name that opens is always a name it lists as spelt.
Placer::Listing Placer::readListing(int folderFd) {
    Listing listing;
    if (folderFd < 0) return listing;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return listing;
    if (keepsCase(fd)) {
        ::close(fd);
        listing.read = listing.keepsCase = true;
        return listing;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return listing;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.folded.emplace(folded(name), name);
        listing.names.insert(std::move(name));
        errno = 0;
    }
    listing.read = errno == 0;
    ::closedir(dir);
    return listing;
}

} // namespace vellicor
