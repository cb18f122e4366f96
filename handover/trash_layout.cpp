// The Trash folders, the .trashinfo beside each trashed file, and what recover clears of a
// Trash move that a killed run left half done.
#include "handover/trash_layout.h"

#include "platform/race_hook.h"
#include "platform/safe_delete.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kNameMax = 255;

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

// The device of path, or of its nearest folder that exists.
bool deviceOfNearest(std::string path, dev_t& device) {
    struct stat st {};
    while (::lstat(path.c_str(), &st) != 0) {
        if (path == "/") return false;
        path = parentOf(path);
    }
    device = st.st_dev;
    return true;
}

// The highest folder above absolutePath that is still on device: the file system's top.
std::string topOf(const std::string& absolutePath, dev_t device) {
    std::string top = parentOf(absolutePath);
    while (top != "/") {
        struct stat st {};
        const std::string up = parentOf(top);
        if (::lstat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder of ours under parent: made with mode 0700 when missing; refused when it is a link,
// not a folder, or someone else's.
UniqueFd ownFolderAt(int parent, const char* name, bool make, int& error) {
    if (make && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

// Opens (or makes) files/ and info/ below the Trash folder trash.
Check openTrash(UniqueFd trash, bool make, TrashPlace& out) {
    int error = 0;
    out.files = ownFolderAt(trash.get(), "files", make, error);
    if (out.files) out.info = ownFolderAt(trash.get(), "info", make, error);
    if (!out.info) return {Reason::NoTrash, error};
    return {};
}

// Makes each missing folder of path, top down, as the home Trash's parents may be missing.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

Check homeTrash(const std::string& trash, bool make, TrashPlace& out) {
    out.path = trash;
    out.top.clear();
    if (!make) return {};
    if (!makeFolders(trash)) return {Reason::NoTrash, errno};
    UniqueFd fd = openFolderNoFollow(trash);
    if (!fd) return {Reason::NoTrash, errno};
    return openTrash(std::move(fd), make, out);
}

// $top/.Trash/$uid where $top/.Trash is a real folder with the sticky bit, else $top/.Trash-$uid.
Check topTrash(const std::string& top, bool make, TrashPlace& out) {
    out.top = top;
    const std::string uid = std::to_string(::geteuid());
    UniqueFd topFd = openFolderNoFollow(top);
    if (!topFd) return {Reason::NoTrash, errno};
    struct stat shared {};
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        UniqueFd sharedFd(
            ::openat(topFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int error = 0;
        UniqueFd mine =
            sharedFd ? ownFolderAt(sharedFd.get(), uid.c_str(), make, error) : UniqueFd();
        out.path = joined(top, ".Trash/" + uid);
        if (mine) return openTrash(std::move(mine), make, out);
        if (!make && error == ENOENT) return {};
    }
    const std::string own = ".Trash-" + uid;
    out.path = joined(top, own);
    int error = 0;
    UniqueFd mine = ownFolderAt(topFd.get(), own.c_str(), make, error);
    if (mine) return openTrash(std::move(mine), make, out);
    if (!make && error == ENOENT)
        return ::faccessat(topFd.get(), ".", W_OK, 0) == 0 ? Check{}
                                                           : Check{Reason::NoTrash, errno};
    return {Reason::NoTrash, error};
}

std::string relativeTo(const std::string& top, const std::string& path) {
    return top == "/" ? path.substr(1) : path.substr(top.size() + 1);
}

std::string candidate(const std::string& base, int attempt) {
    const std::string suffix = attempt == 1 ? "" : "." + std::to_string(attempt);
    const size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
    return base.substr(0, std::min(base.size(), room)) + suffix;
}

// The name a .trashinfo has until it is given its own: no Trash lists a name without the
// suffix, and the private name's random digits make it this run's alone.
std::string unnamedInfo(const std::string& privateName) {
    return privateName + std::string(kInfoSuffix) + "-new";
}

struct WrittenInfo {
    std::string unnamed;
    struct stat st {};
};

Check writeUnnamed(int info, const std::string& text, WrittenInfo& written) {
    UniqueFd fd(::openat(info, written.unnamed.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return {Reason::TrashInfoFailed, errno};
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fstat(fd.get(), &written.st) != 0) {
        const int error = errno ? errno : EIO;
        ::unlinkat(info, written.unnamed.c_str(), 0);
        return {Reason::TrashInfoFailed, error};
    }
    return {};
}

bool present(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A rename that replaces nothing; a plain one where the file system does not know the flag
// (EINVAL), the target having been seen free just before.
int renameFree(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    const int error = renameNoReplace(fromFolder, from.c_str(), toFolder, to.c_str());
    return error == EINVAL ? renamePlain(fromFolder, from.c_str(), toFolder, to.c_str()) : error;
}

// Gives the written .trashinfo the first name free in info/ and files/, each name noted in the
// journal before the .trashinfo takes it, then moves the copy into files/ under that name.
Check nameAndMove(int folder, const PrivateName& taken, const std::string& base,
                  const TrashPlace& place, const WrittenInfo& written, std::string& trashedAs) {
    const int info = place.info.get();
    for (int attempt = 1; attempt < 10000; ++attempt) {
        trashedAs = candidate(base, attempt);
        const std::string infoName = trashedAs + std::string(kInfoSuffix);
        if (present(info, infoName) || present(place.files.get(), trashedAs)) continue;
        if (Check noted = taken.noteTrashInfo({trashedAs, written.st.st_dev, written.st.st_ino}))
            return noted;
        raceHook(RacePoint::TrashInfoNoted, base);
        int error = renameFree(info, written.unnamed, info, infoName);
        if (error == EEXIST) continue;
        if (error != 0) return {Reason::TrashInfoFailed, error};
        raceHook(RacePoint::TrashInfoWritten, base);
        error = renameFree(folder, taken.name(), place.files.get(), trashedAs);
        if (error == 0) return {};
        // Unlisted again: no entry may name a file the Trash does not hold.
        const bool unlisted =
            renamePlain(info, infoName.c_str(), info, written.unnamed.c_str()) == 0;
        if (!unlisted) ::unlinkat(info, infoName.c_str(), 0);
        if (error == EEXIST && unlisted) continue;
        return {error == EXDEV ? Reason::NoTrash : Reason::RenameFailed, error};
    }
    return {Reason::TrashInfoFailed, EEXIST};
}

// Removes name from info when it is a regular file of the user's and, when identity is given,
// that very inode; says so in outcomes. False when it could not.
bool removeOurs(int info, const std::string& name, const TrashInfoNote* identity,
                const std::string& infoPath, std::vector<RecoverOutcome>& outcomes) {
    const std::string path = joined(infoPath, name);
    struct stat st {};
    if (::fstatat(info, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT) return true;
        outcomes.push_back({path, {}, RecoverState::Failed, error});
        return false;
    }
    const bool ours =
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (!identity || (st.st_dev == identity->device && st.st_ino == identity->inode));
    if (!ours) return true; // another program's entry under that name
    if (const int error = unlinkName(info, name.c_str())) {
        outcomes.push_back({path, {}, RecoverState::Failed, error});
        return false;
    }
    outcomes.push_back({path, {}, RecoverState::TrashInfoRemoved, 0});
    return true;
}

// The .trashinfo the journal names goes only while it is that very file and files/ holds
// nothing under its name.
bool clearNamed(int trash, int info, const TrashInfoNote& note, const std::string& infoPath,
                std::vector<RecoverOutcome>& outcomes) {
    const std::string infoName = note.name + std::string(kInfoSuffix);
    struct stat st {};
    const bool seen = ::fstatat(info, infoName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!seen && errno == ENOENT) return true;
    if (seen && (st.st_dev != note.device || st.st_ino != note.inode))
        return true; // another program's entry: the run never gave its own this name
    int error = 0;
    const UniqueFd files = ownFolderAt(trash, "files", false, error);
    if (files) {
        if (::fstatat(files.get(), note.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return true; // the move finished: the copy is in the Trash, as asked
        error = errno;
    }
    if (error != ENOENT) {
        outcomes.push_back({joined(infoPath, infoName), {}, RecoverState::Failed, error});
        return false;
    }
    return removeOurs(info, infoName, &note, infoPath, outcomes);
}

} // namespace

Check findTrash(const std::string& absolutePath, dev_t device, bool make, TrashPlace& out) {
    const std::string home = homeTrashPath();
    dev_t homeDevice = 0;
    if (!home.empty() && deviceOfNearest(home, homeDevice) && homeDevice == device)
        return homeTrash(home, make, out);
    return topTrash(topOf(absolutePath, device), make, out);
}

Check moveToTrash(int folder, const PrivateName& taken, const std::string& originalPath,
                  const TrashPlace& place, std::string& trashedAs) {
    const std::string stored =
        place.top.empty() ? originalPath : relativeTo(place.top, originalPath);
    WrittenInfo written{unnamedInfo(taken.name())};
    if (Check made =
            writeUnnamed(place.info.get(), trashInfoText(stored, std::time(nullptr)), written))
        return made;
    const std::string base = originalPath.substr(originalPath.rfind('/') + 1);
    const Check moved = nameAndMove(folder, taken, base, place, written, trashedAs);
    if (moved) ::unlinkat(place.info.get(), written.unnamed.c_str(), 0);
    return moved;
}

bool clearUnmovedTrashInfo(const Journal& journal, const std::string& privateName,
                           std::vector<RecoverOutcome>& outcomes) {
    if (journal.way != Way::Trash || journal.trashFolder.empty()) return true;
    const std::string infoPath = joined(journal.trashFolder, "info");
    const UniqueFd trash = openFolderNoFollow(journal.trashFolder);
    int error = trash ? 0 : errno;
    const UniqueFd info = trash ? ownFolderAt(trash.get(), "info", false, error) : UniqueFd();
    if (!info) {
        if (error == ENOENT) return true; // the Trash went, and whatever the run wrote in it
        outcomes.push_back({infoPath, {}, RecoverState::Failed, error});
        return false;
    }
    bool clear = removeOurs(info.get(), unnamedInfo(privateName), nullptr, infoPath, outcomes);
    if (journal.trashInfo)
        clear =
            clearNamed(trash.get(), info.get(), *journal.trashInfo, infoPath, outcomes) && clear;
    return clear;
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
