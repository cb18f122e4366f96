// Putting back what a killed run left under private names: each private name found below a
// folder, with the journal written beside it before the take-away, goes back to its name, and
// a .trashinfo the run wrote for a copy that never reached the Trash goes.
#include "handover/copy_checks.h"
#include "handover/handover.h"
#include "handover/take_away.h"
#include "handover/trash_layout.h"
#include "platform/safe_delete.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace vellicor {
namespace {

struct Listing {
    std::vector<std::string> folders;
    std::set<std::string> privates;
    std::set<std::string> journals;
};

bool isFolder(int folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

Listing list(int folder) {
    Listing listing;
    DIR* dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!dir) return listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (isJournalName(name))
            listing.journals.insert(name);
        else if (isPrivateName(name))
            listing.privates.insert(name);
        else if (isFolder(folder, *entry))
            listing.folders.push_back(name);
    }
    ::closedir(dir);
    return listing;
}

bool identityAt(int folder, const std::string& name, uint64_t device, uint64_t inode) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
           st.st_ino == inode;
}

bool exists(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

RecoverState renameBack(int folder, const std::string& from, const std::string& to, int& error) {
    error = renameNoReplace(folder, from.c_str(), folder, to.c_str());
    if (error == EINVAL)
        error = exists(folder, to) ? EEXIST : renamePlain(folder, from.c_str(), folder, to.c_str());
    if (error == 0) return RecoverState::PutBack;
    return error == EEXIST ? RecoverState::NameTaken : RecoverState::Failed;
}

// A link run: the private name holds either the new link (not exchanged yet) or the copy,
// with the kept file's link under the copy's name.
RecoverState undoLink(int folder, const std::string& name, const Journal& journal, int& error) {
    if (identityAt(folder, name, journal.keptDevice, journal.keptInode))
        return (error = unlinkName(folder, name.c_str())) == 0 ? RecoverState::Cleared
                                                               : RecoverState::Failed;
    if (!identityAt(folder, journal.name, journal.keptDevice, journal.keptInode))
        return renameBack(folder, name, journal.name, error);
    if ((error = exchangeNames(folder, name.c_str(), journal.name.c_str())) != 0)
        return RecoverState::Failed;
    if (identityAt(folder, name, journal.keptDevice, journal.keptInode))
        unlinkName(folder, name.c_str());
    return RecoverState::PutBack;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

void recoverOne(int folder, const std::string& path, const std::string& name,
                std::vector<RecoverOutcome>& outcomes) {
    RecoverOutcome outcome;
    outcome.privatePath = joined(path, name);
    const std::string journalName = name + std::string(kJournalSuffix);
    const std::optional<Journal> journal = readJournal(folder, journalName);
    if (!journal) {
        outcome.state = RecoverState::Unknown;
        outcomes.push_back(std::move(outcome));
        return;
    }
    outcome.path = joined(path, journal->name);
    outcome.state = journal->way == Way::Link
                        ? undoLink(folder, name, *journal, outcome.error)
                        : renameBack(folder, name, journal->name, outcome.error);
    const bool back =
        outcome.state == RecoverState::PutBack || outcome.state == RecoverState::Cleared;
    outcomes.push_back(std::move(outcome));
    // The copy is not in the Trash's files/ whether or not it got its name back.
    if (clearUnmovedTrashInfo(*journal, name, outcomes) && back)
        ::unlinkat(folder, journalName.c_str(), 0);
}

// A journal whose private name is gone: the run ended after the copy went or came back.
void clearJournal(int folder, const std::string& path, const std::string& journalName,
                  std::vector<RecoverOutcome>& outcomes) {
    RecoverOutcome outcome;
    outcome.privatePath = joined(path, journalName);
    if (const std::optional<Journal> journal = readJournal(folder, journalName)) {
        outcome.path = joined(path, journal->name);
        const std::string name = journalName.substr(0, journalName.size() - kJournalSuffix.size());
        // Kept while the Trash may hold an entry of the run's that could not be checked.
        if (!clearUnmovedTrashInfo(*journal, name, outcomes)) return;
    }
    outcome.state = ::unlinkat(folder, journalName.c_str(), 0) == 0 ? RecoverState::Cleared
                                                                    : RecoverState::Failed;
    outcome.error = outcome.state == RecoverState::Failed ? errno : 0;
    outcomes.push_back(std::move(outcome));
}

} // namespace

std::vector<RecoverOutcome> recover(const std::string& folder) {
    std::vector<RecoverOutcome> outcomes;
    std::vector<std::string> pending{folder};
    bool top = true;
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        // The folder given is opened as given; below it, no link is followed.
        UniqueFd fd = std::exchange(top, false)
                          ? UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                          : openFolderNoFollow(path);
        if (!fd) {
            outcomes.push_back({path, {}, RecoverState::Failed, errno});
            continue;
        }
        Listing listing = list(fd.get());
        for (const std::string& name : listing.privates) {
            recoverOne(fd.get(), path, name, outcomes);
            listing.journals.erase(name + std::string(kJournalSuffix));
        }
        for (const std::string& journal : listing.journals)
            clearJournal(fd.get(), path, journal, outcomes);
        for (const std::string& sub : listing.folders) pending.push_back(joined(path, sub));
    }
    return outcomes;
}

} // namespace vellicor
