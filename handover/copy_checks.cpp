// Checks through descriptors, so that what was checked is what is acted on.
#include "handover/copy_checks.h"

#include "platform/file_time.h"
#include "platform/path_open.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace vellicor {
namespace {

Reason byRole(Role role, Reason copy, Reason kept) {
    return role == Role::Copy ? copy : kept;
}

// ENOENT alone counts as missing and carries error 0, since the reason already says it all; any
// other errno is kept beside the unreachable reason for the report.
Check unreachable(Role role, int error) {
    if (error == ENOENT) return {byRole(role, Reason::CopyMissing, Reason::KeptMissing), 0};
    return {byRole(role, Reason::CopyUnreachable, Reason::KeptUnreachable), error};
}

// Both fields are needed: an inode number is unique only within its own device.
bool sameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

Expected expectedOf(const TFileItem& item) {
    return {item.Device, item.Inode, item.Size, item.ModTime, item.ChangeTime};
}

Expected expectedOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// The order picks the reason: type first, then identity, then size and times. A file swapped for
// another of a different size is therefore reported as replaced, not as changed.
Check compareStat(const struct stat& st, const Expected& expected, Role role, bool withChangeTime) {
    if (!S_ISREG(st.st_mode))
        return {byRole(role, Reason::CopyNotRegular, Reason::KeptNotRegular), 0};
    if (st.st_dev != expected.device || st.st_ino != expected.inode)
        return {byRole(role, Reason::CopyReplaced, Reason::KeptReplaced), 0};
    if (st.st_size != expected.size || nanoseconds(st.st_mtim) != expected.modTime ||
        (withChangeTime && nanoseconds(st.st_ctim) != expected.changeTime))
        return {byRole(role, Reason::CopyChanged, Reason::KeptChanged), 0};
    return {};
}

UniqueFd openFolderNoFollow(const std::string& path) {
    // The root has no parent folder and leaf to split into, so it is opened directly.
    if (path == "/") return UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ParentFolder parent = openParentNoFollow(path);
    if (!parent.fd) return {};
    const std::string leaf(parent.leaf);
    return UniqueFd(
        ::openat(parent.fd.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// out is filled step by step, so after a failure it may hold the folder alone, or a file that did
// not match. Callers must go by the returned Check, not by whether out.file is open.
Check openChecked(std::string_view path, const Expected& expected, Role role, bool withChangeTime,
                  HeldFile& out, const std::vector<HeldRoot>& roots) {
    ParentFolder parent = openParentWithin(roots, path);
    if (!parent.fd) return unreachable(role, parent.error);
    out.leaf.assign(parent.leaf);
    out.folder = std::move(parent.fd);
    // O_NONBLOCK: a fifo put under the name must not hang the open; fstat then refuses it.
    out.file.reset(::openat(out.folder.get(), out.leaf.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out.file) {
        // With O_NOFOLLOW, a symbolic link standing at the leaf fails with ELOOP. It is something
        // other than a regular file, not an unreachable one.
        if (errno == ELOOP)
            return {byRole(role, Reason::CopyNotRegular, Reason::KeptNotRegular), 0};
        return unreachable(role, errno);
    }
    if (::fstat(out.file.get(), &out.st) != 0)
        return {byRole(role, Reason::CopyUnreachable, Reason::KeptUnreachable), errno};
    return compareStat(out.st, expected, role, withChangeTime);
}

// An errno in the result means the name could not be looked up; error 0 means it was found but
// leads to another inode.
Check sameInodeAt(int folder, const char* name, const struct stat& st, Reason whenNot) {
    struct stat now {};
    if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return {whenNot, errno};
    if (!sameIdentity(now, st)) return {whenNot, 0};
    return {};
}

Check climbFinds(int folder, const std::vector<FolderIdentity>& folders) {
    if (folders.empty()) return {};
    // The climb closes each descriptor as it moves up, so it works on a duplicate and leaves the
    // caller's folder open.
    UniqueFd here(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!here) return {Reason::CopyUnreachable, errno};
    struct stat st {};
    for (;;) {
        // The starting folder is tested before any step up, so a protected folder counts as below
        // itself. With /a protected and a start at /a/b/c, the loop looks at c, b, then a, and
        // stops there with BelowProtected.
        if (::fstat(here.get(), &st) != 0) return {Reason::CopyUnreachable, errno};
        for (const FolderIdentity& shielded : folders)
            if (st.st_dev == shielded.device && st.st_ino == shielded.inode)
                return {Reason::BelowProtected, 0};
        // O_PATH: a folder above may be searchable only, as a home folder of mode 0711 is.
        UniqueFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        // A climb that cannot go on is a failure, not a pass: a protected folder might stand
        // higher up.
        if (!up) return {Reason::CopyUnreachable, errno};
        struct stat above {};
        if (::fstat(up.get(), &above) != 0) return {Reason::CopyUnreachable, errno};
        if (sameIdentity(above, st)) return {}; // the root: ".." is itself
        here = std::move(up);
    }
}

Shield shieldOf(const std::vector<FolderIdentity>& folders, Placer& placer) {
    Shield shield{folders, {}};
    const auto add = [&](Place place) {
        if (place.known() &&
            std::find(shield.places.begin(), shield.places.end(), place) == shield.places.end())
            shield.places.push_back(std::move(place));
    };
    for (const FolderIdentity& folder : folders) {
        add(folder.place);
        // Found again through its path: the scan's reading of the mounts is not this run's.
        if (!folder.path.empty()) add(placer.placeFolder(folder.path).where.place);
    }
    return shield;
}

Check checkNotProtected(int folder, std::string_view folderPath, const Shield& shield,
                        Placer& placer) {
    if (Check climbed = climbFinds(folder, shield.folders)) return climbed;
    // Without a mount table nothing tells a view of a protected folder: then no copy goes.
    if (shield.folders.empty() || (shield.places.empty() && placer.mounts().readable())) return {};
    // An unknown place refuses the copy, because it cannot be shown to lie outside the protected
    // places.
    const Placed where = placer.placeOf(folder, folderPath);
    if (!where.place.known()) return {Reason::PlaceUnknown, where.error};
    for (const Place& place : shield.places)
        if (place.holds(where.place)) return {Reason::BelowProtected, 0};
    return {};
}

Check sameBytes(int a, int b, int64_t size) {
    constexpr size_t kChunk = 1 << 17;
    // Page-aligned: the kernel copies into unaligned memory several times slower.
    struct alignas(4096) Buffers {
        char left[kChunk];
        char right[kChunk];
    };
    // The buffers are left uninitialised; only the bytes pread has just filled are compared.
    const auto buffers = std::make_unique_for_overwrite<Buffers>();
    char* left = buffers->left;
    char* right = buffers->right;
    for (int64_t offset = 0; offset < size;) {
        // For a size of 300000 the steps ask for 131072, 131072 and 37856 bytes.
        const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - offset));
        const ssize_t gotA = ::pread(a, left, want, offset);
        if (gotA < 0) return {Reason::ReadFailed, errno};
        const ssize_t gotB = ::pread(b, right, want, offset);
        if (gotB < 0) return {Reason::ReadFailed, errno};
        // A read of 0 before size means the file has shrunk; without this test the offset would
        // stop advancing and the loop would never end. Equal short reads are fine, as the offset
        // moves by what was got.
        if (gotA == 0 || gotA != gotB || std::memcmp(left, right, static_cast<size_t>(gotA)) != 0)
            return {Reason::ContentDiffers, 0};
        offset += gotA;
    }
    // Neither may have grown past the size both were checked at.
    char extra;
    // At end of file pread returns 0, so a byte found at offset size betrays growth. For size 0
    // this is the whole check.
    if (::pread(a, &extra, 1, size) != 0 || ::pread(b, &extra, 1, size) != 0)
        return {Reason::ContentDiffers, 0};
    return {};
}

// The names and metadata are checked first and the bytes last, so the long read starts only once
// both files are known to be the expected ones. The first failure is returned.
Check checkAfterTakeAway(const HeldFile& copy, const std::string& privateName,
                         const Expected& copyExpected, std::string_view keptPath,
                         const HeldFile& kept, const Expected& keptExpected,
                         const std::vector<HeldRoot>& roots) {
    if (Check moved = sameInodeAt(copy.folder.get(), privateName.c_str(), copy.st,
                                  Reason::PrivateNameHijacked))
        return moved;
    HeldFile again;
    if (Check reopened = openChecked(keptPath, keptExpected, Role::Kept, false, again, roots)) {
        // Both reasons mean the name no longer leads to the kept file, so they become one; others,
        // such as KeptChanged, pass through as they are.
        if (reopened.reason == Reason::KeptReplaced || reopened.reason == Reason::KeptMissing)
            return {Reason::KeptNameLost, 0};
        return reopened;
    }
    // Ties the name just reopened to the descriptor in kept, whose bytes are the ones compared
    // below.
    if (!sameIdentity(again.st, kept.st)) return {Reason::KeptNameLost, 0};
    struct stat now {};
    // copy.st dates from when the copy was opened, so its state is read afresh through the same
    // descriptor.
    if (::fstat(copy.file.get(), &now) != 0) return {Reason::CopyUnreachable, errno};
    if (Check copyNow = compareStat(now, copyExpected, Role::Copy, false)) return copyNow;
    // The copy's size serves for both files: a shorter kept file ends early and a longer one has a
    // byte past it, and either gives ContentDiffers.
    return sameBytes(copy.file.get(), kept.file.get(), copyExpected.size);
}

} // namespace vellicor
