// The states a take-away can leave, each undone: the copy under the private name (renamed
// back, or exchanged back where its name shows the kept file), or the kept file's new link
// under the private name (dropped).
#include "handover/put_back.h"

#include "platform/safe_delete.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

// The private name's file, held without following a link or opening it for reading. The run
// itself already holds the copy open, and a descriptor more may be one too many: it looks by
// name, and checks again by name before each step.
UniqueFd hold(int folder, const std::string& name, bool byThisRun, Examined& seen, int& error) {
    if (byThisRun) {
        error = examineAt(folder, name.c_str(), false, seen);
        return UniqueFd();
    }
    UniqueFd held(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    error = held ? examine(held.get(), seen) : errno;
    if (error != 0) held.reset();
    return held;
}

// What stands under name now is the held file.
bool stillThere(int folder, const std::string& name, const Examined& held) {
    Examined now;
    return examineAt(folder, name.c_str(), false, now) == 0 &&
           now.identity.device == held.identity.device && now.identity.inode == held.identity.inode;
}

// The kept file's extra link under the private name goes while the kept file keeps another.
Restored dropKeptLink(int folder, const std::string& privateName, const FileIdentity& kept,
                      bool byThisRun, int& error) {
    Examined seen;
    const UniqueFd held = hold(folder, privateName, byThisRun, seen, error);
    if (error) return error == ENOENT ? (error = 0, Restored::Nothing) : Restored::Failed;
    if (!sameFile(kept, seen.identity) || !S_ISREG(seen.mode)) return Restored::Foreign;
    if (seen.links < 2) return Restored::Foreign; // its only name: never ours to drop
    if (!stillThere(folder, privateName, seen)) return Restored::Foreign;
    error = unlinkName(folder, privateName.c_str());
    return error == 0 ? Restored::Back : Restored::Failed;
}

Restored renameBack(int folder, const std::string& privateName, const std::string& leaf,
                    const Examined& held, int& error) {
    error = renameNoReplace(folder, privateName.c_str(), folder, leaf.c_str());
    if (error == EINVAL) {
        // No flag to lean on: look first, and accept the small window a plain rename leaves.
        struct stat st {};
        error = ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    ? EEXIST
                    : renamePlain(folder, privateName.c_str(), folder, leaf.c_str());
    }
    if (error == EEXIST) return Restored::NameTaken;
    if (error != 0) return Restored::Failed;
    return stillThere(folder, leaf, held) ? Restored::Back : (error = ESTALE, Restored::Failed);
}

} // namespace

Restored restoreCopy(int folder, const std::string& leaf, const std::string& privateName,
                     const FileIdentity& copy, const FileIdentity& kept, bool byThisRun,
                     int& error) {
    error = 0;
    Examined held;
    const UniqueFd fd = hold(folder, privateName, byThisRun, held, error);
    if (error) return error == ENOENT ? (error = 0, Restored::Nothing) : Restored::Failed;
    if (sameFile(kept, held.identity))
        return dropKeptLink(folder, privateName, kept, byThisRun, error);
    if (!sameFile(copy, held.identity)) {
        if (!byThisRun) return Restored::Foreign;
        return renameBack(folder, privateName, leaf, held, error);
    }
    Examined atName;
    const int look = examineAt(folder, leaf.c_str(), false, atName);
    if (look == ENOENT) return renameBack(folder, privateName, leaf, held, error);
    if (look != 0) return error = look, Restored::Failed;
    if (!sameFile(kept, atName.identity)) return error = EEXIST, Restored::NameTaken;
    // A link run: the copy's name shows the kept file. Exchanged back while the private name
    // still holds the copy, then the kept file's link goes.
    if (!stillThere(folder, privateName, held)) return Restored::Foreign;
    if ((error = exchangeNames(folder, privateName.c_str(), leaf.c_str())) != 0)
        return Restored::Failed;
    const Restored dropped = dropKeptLink(folder, privateName, kept, byThisRun, error);
    return dropped == Restored::Back || dropped == Restored::Nothing ? Restored::Back
                                                                     : Restored::BackLinkLeft;
}

} // namespace vellicor
