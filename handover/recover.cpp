// Putting back what a killed run left: each journal found below a folder, read only when it
// is the user's own, is obeyed as far as the files it names are still the very files it
// recorded; a .trashinfo a power cut left short is written again, one whose copy never
// reached the Trash goes. The folders are walked through descriptors, without recursion.
#include "catalogue/file_id.h"
#include "handover/handover.h"
#include "handover/journal.h"
#include "handover/put_back.h"
#include "handover/take_away.h"
#include "handover/trash_layout.h"
#include "platform/file_identity.h"
#include "platform/file_system_kind.h"
#include "platform/path_open.h"
#include "platform/safe_delete.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace vellicor {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Folders kept open on the way down; the others are found again through "..".
constexpr size_t kOpenFolders = 32;

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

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
        if (isFolder(folder, *entry))
            listing.folders.push_back(name);
        else if (isJournalName(name))
            listing.journals.insert(name);
        else if (isPrivateName(name))
            listing.privates.insert(name);
    }
    ::closedir(dir);
    return listing;
}

// A small file read through a descriptor that follows no link and never blocks, at most
// kJournalMax bytes (more: tooLong).
struct SmallFile {
    int error = 0;
    struct stat st {};
    std::string text;
    bool tooLong = false;
};

SmallFile readSmall(int fd) {
    SmallFile file;
    if (::fstat(fd, &file.st) != 0) return file.error = errno, file;
    if (!S_ISREG(file.st.st_mode)) return file;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return file.error = errno, file;
        if (n == 0) return file;
        file.text.append(buffer, static_cast<size_t>(n));
        if (file.text.size() > kJournalMax) return file.tooLong = true, file;
    }
}

// Device numbers do not outlive a reboot (a disk plugged in another order, a loop device): the
// journal's files are in its own folder's file system (the copy and its private name beside
// the journal, the kept file where a link needs it, the Trash on the copy's file system), so
// the device it recorded for the copy stands for the one that folder is on now. Inodes and
// birth times still have to match.
Journal onDeviceNow(Journal journal, uint64_t device) {
    const uint64_t recorded = journal.copy.device;
    if (recorded == device) return journal;
    for (FileIdentity* id : {&journal.copy, &journal.kept})
        if (id->device == recorded) id->device = device;
    if (journal.trashDevice == recorded) journal.trashDevice = device;
    return journal;
}

RecoverState stateOf(Restored back) {
    switch (back) {
    case Restored::Back:
    case Restored::BackLinkLeft:
        return RecoverState::PutBack;
    case Restored::Nothing:
        return RecoverState::Cleared;
    case Restored::NameTaken:
        return RecoverState::NameTaken;
    case Restored::Foreign:
        return RecoverState::ForeignFile;
    case Restored::Failed:
        break;
    }
    return RecoverState::Failed;
}

class Recovery {
public:
    explicit Recovery(std::vector<RecoverOutcome>& outcomes)
        : outcomes_(outcomes), trashes_(false) {}
    void run(const std::string& folder);

private:
    struct Frame {
        UniqueFd fd;
        uint64_t device = 0;
        uint64_t inode = 0;
        size_t pathLength = 0;
        std::vector<std::string> folders;
        size_t next = 0;
    };

    bool enter(UniqueFd fd);
    void leaveFolder();
    bool reopenParent();
    void handleFolder(int folder, const Listing& listing);
    void handleJournal(int folder, const std::string& journalName);
    bool trusted(int folder, const struct stat& st);
    bool modesKept(int folder, uint64_t device);
    bool obeyWhole(int folder, const std::string& privateName, const Journal& journal);
    bool obeyOld(int folder, const std::string& privateName, const Journal& journal);
    bool mendTrash(int folder, const Journal& journal, bool copyBack);
    enum class InfoText { Missing, Partial, Whole, Other, Failed };
    InfoText readInfo(const TrashPlace& place, const Journal& journal, int flags, UniqueFd& fd,
                      int& error);
    bool clearStaleInfo(const TrashPlace& place, const Journal& journal);
    bool completeInfo(const TrashPlace& place, const Journal& journal);
    int dropJournal(int folder, const std::string& journalName);
    // subject: the private name or journal the outcome is about; name: the user's name it had.
    void say(std::string subject, std::string name, RecoverState state, int error = 0) {
        outcomes_.push_back({std::move(subject), std::move(name), state, error});
    }
    std::string realFolder() const { return realRoot_ + path_.substr(rootLength_); }

    std::vector<RecoverOutcome>& outcomes_;
    TrashFinder trashes_;
    std::vector<Frame> stack_;
    std::string path_;     // the folder in hand, spelt from the folder given
    std::string realRoot_; // the folder given, its links resolved: for finding Trashes
    size_t rootLength_ = 0;
    std::unordered_set<FileId, FileIdHash> entered_;
    std::map<uint64_t, bool> modesKept_;
};

void Recovery::run(const std::string& folder) {
    path_ = folder;
    while (path_.size() > 1 && path_.ends_with('/')) path_.pop_back();
    rootLength_ = path_.size();
    // The folder given is opened as given (a link to it works); below it, no link is followed.
    UniqueFd root(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return say(path_, {}, RecoverState::Failed, errno);
    char* real = ::realpath(path_.c_str(), nullptr);
    realRoot_ = real ? real : path_;
    std::free(real);
    if (!enter(std::move(root))) return;
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.folders.size()) {
            leaveFolder();
            continue;
        }
        const std::string name = top.folders[top.next++];
        const size_t length = path_.size();
        path_ = joined(path_, name);
        UniqueFd fd(::openat(top.fd.get(), name.c_str(), kFolderFlags));
        // Gone since the listing, or a link now: nothing of a run can be below it.
        if (!fd && errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
            say(path_, {}, RecoverState::Failed, errno);
        if (!fd || !enter(std::move(fd))) path_.resize(length);
    }
}

bool Recovery::enter(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return say(path_, {}, RecoverState::Failed, errno), false;
    const bool otherDevice = stack_.empty() || stack_.back().device != st.st_dev;
    const bool skip = !entered_.insert(FileId{st.st_dev, st.st_ino}).second ||
                      (otherDevice && !stack_.empty() && onKernelVirtualFileSystem(fd.get()));
    Frame frame;
    frame.device = st.st_dev;
    frame.inode = st.st_ino;
    frame.pathLength = path_.size();
    if (!skip) {
        Listing listing = list(fd.get());
        handleFolder(fd.get(), listing);
        frame.folders = std::move(listing.folders);
    }
    frame.fd = std::move(fd);
    stack_.push_back(std::move(frame));
    if (stack_.size() > kOpenFolders + 1) stack_[stack_.size() - 1 - kOpenFolders].fd.reset();
    return true;
}

// Back to the parent, found again through ".." (or from the nearest folder still open) and
// checked to be the folder entered.
void Recovery::leaveFolder() {
    if (stack_.size() >= 2 && !stack_[stack_.size() - 2].fd && !reopenParent()) {
        Frame& parent = stack_[stack_.size() - 2];
        say(path_.substr(0, parent.pathLength), {}, RecoverState::Failed, ESTALE);
        parent.next = parent.folders.size();
    }
    stack_.pop_back();
    if (!stack_.empty()) path_.resize(stack_.back().pathLength);
}

bool Recovery::reopenParent() {
    Frame& child = stack_.back();
    Frame& parent = stack_[stack_.size() - 2];
    const auto matches = [&](const UniqueFd& fd) {
        struct stat st {};
        return fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == parent.device &&
               st.st_ino == parent.inode;
    };
    UniqueFd up(child.fd ? ::openat(child.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (matches(up)) return parent.fd = std::move(up), true;
    size_t anchor = stack_.size() - 2;
    while (!stack_[anchor].fd) --anchor; // the folder given stays open
    const std::string_view relative = std::string_view(path_).substr(
        stack_[anchor].pathLength + 1, parent.pathLength - stack_[anchor].pathLength - 1);
    BeneathOpen again = openBeneath(stack_[anchor].fd.get(), relative, O_RDONLY | O_DIRECTORY);
    if (matches(again.fd)) return parent.fd = std::move(again.fd), true;
    return false;
}

void Recovery::handleFolder(int folder, const Listing& listing) {
    for (const std::string& journal : listing.journals) handleJournal(folder, journal);
    for (const std::string& name : listing.privates)
        if (!listing.journals.contains(name + std::string(kJournalSuffix)))
            say(joined(path_, name), {}, RecoverState::Unknown);
}

// On a file system that keeps no owners or modes (vfat, ntfs-3g), a file made 0600 reads back
// otherwise: a probe made and removed once per device tells.
bool Recovery::modesKept(int folder, uint64_t device) {
    const auto known = modesKept_.find(device);
    if (known != modesKept_.end()) return known->second;
    const std::string probe = std::string(kPrivatePrefix) + "probe-" + randomHex16();
    UniqueFd fd;
    bool kept = true; // where no probe can be made, every check holds
    if (createExclusive(folder, probe.c_str(), 0600, fd) == 0) {
        struct stat st {};
        kept = ::fstat(fd.get(), &st) != 0 ||
               ((st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid());
        unlinkName(folder, probe.c_str());
    }
    if (!kept) say(path_, {}, RecoverState::ModesNotKept);
    return modesKept_[device] = kept;
}

// The user's own regular file, with one name, that nobody else may write.
bool Recovery::trusted(int folder, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (st.st_uid == ::geteuid() && (st.st_mode & 022) == 0) return true;
    return !modesKept(folder, st.st_dev);
}

void Recovery::handleJournal(int folder, const std::string& journalName) {
    const std::string privateName =
        journalName.substr(0, journalName.size() - kJournalSuffix.size());
    const std::string journalPath = joined(path_, journalName);
    const UniqueFd fd(::openat(folder, journalName.c_str(), kReadFlags));
    SmallFile file;
    if (fd)
        file = readSmall(fd.get());
    else
        file.error = errno;
    if (!fd && file.error == ELOOP) {
        struct stat link {};
        ::fstatat(folder, journalName.c_str(), &link, AT_SYMLINK_NOFOLLOW);
        return outcomes_.push_back(
            {journalPath, {}, RecoverState::ForeignJournal, 0, static_cast<int64_t>(link.st_uid)});
    }
    if (file.error) return say(journalPath, {}, RecoverState::Failed, file.error);
    if (!trusted(folder, file.st))
        return outcomes_.push_back({journalPath,
                                    {},
                                    RecoverState::ForeignJournal,
                                    0,
                                    static_cast<int64_t>(file.st.st_uid)});
    const ReadJournal read =
        file.tooLong ? ReadJournal{JournalState::Unsafe, {}} : parseJournal(file.text);
    const bool wayKnown = read.journal.way != Way::Reflink;
    const std::string name = joined(path_, read.journal.name);
    bool goes = false;
    const size_t first = outcomes_.size();
    switch (read.state) {
    case JournalState::Short:
    case JournalState::Garbled: {
        // Cut off before it was flushed: nothing was taken away after it.
        Examined held;
        if (examineAt(folder, privateName.c_str(), false, held) == 0)
            return say(joined(path_, privateName), {}, RecoverState::Unknown);
        say(journalPath, {}, RecoverState::Cleared);
        goes = true;
        break;
    }
    case JournalState::Unsafe:
        return say(journalPath, {}, RecoverState::UnsafeJournal);
    case JournalState::Old:
        goes = obeyOld(folder, privateName, read.journal);
        break;
    case JournalState::Whole:
        if (!wayKnown) return say(journalPath, {}, RecoverState::UnsafeJournal);
        goes = obeyWhole(folder, privateName, onDeviceNow(read.journal, file.st.st_dev));
        break;
    }
    if (!goes) return;
    const int error = dropJournal(folder, journalName);
    if (error == 0) return;
    // Named: a journal nobody can remove would otherwise stay unseen.
    if (outcomes_[first].state == RecoverState::Cleared) outcomes_.resize(first);
    say(journalPath, name, RecoverState::JournalStays, error);
}

// An earlier build's journal records no identity of the copy: the private name goes back only
// when it holds a regular file of the user's that is not the kept file, and only to a name
// that is free. True when the journal may go.
bool Recovery::obeyOld(int folder, const std::string& privateName, const Journal& journal) {
    const std::string privatePath = joined(path_, privateName);
    const std::string name = joined(path_, journal.name);
    Examined held;
    const int error = examineAt(folder, privateName.c_str(), false, held);
    if (error == ENOENT) return say(privatePath, name, RecoverState::Cleared), true;
    if (error) return say(privatePath, name, RecoverState::Failed, error), false;
    const bool kept =
        held.identity.device == journal.kept.device && held.identity.inode == journal.kept.inode;
    if (!S_ISREG(held.mode) || held.owner != ::geteuid() || kept)
        return say(privatePath, name, RecoverState::ForeignFile), false;
    FileIdentity copy = held.identity;
    copy.hasBirth = false;
    FileIdentity none;
    int failure = 0;
    const Restored back =
        restoreCopy(folder, journal.name, privateName, copy, none, false, failure);
    say(privatePath, name, stateOf(back), failure);
    return back == Restored::Back;
}

bool Recovery::obeyWhole(int folder, const std::string& privateName, const Journal& journal) {
    const std::string privatePath = joined(path_, privateName);
    int error = 0;
    const Restored back =
        restoreCopy(folder, journal.name, privateName, journal.copy, journal.kept, false, error);
    say(privatePath, joined(path_, journal.name), stateOf(back), error);
    if (back == Restored::BackLinkLeft) {
        // The copy is back; the kept file's extra link stays until a later recover.
        say(privatePath, {}, RecoverState::Failed, error);
        return false;
    }
    const bool copyBack = back == Restored::Back;
    if (!copyBack && back != Restored::Nothing) return false;
    return journal.way != Way::Trash || mendTrash(folder, journal, copyBack);
}

// The Trash the journal names, found again for this folder: an entry whose copy never reached
// its files/ goes, and the .trashinfo of one that did is made whole. False when the journal
// must stay.
bool Recovery::mendTrash(int folder, const Journal& journal, bool copyBack) {
    TrashFound found;
    const Check c = trashes_.find(folder, realFolder(), found);
    const TrashPlace* place = found.place;
    if (c || !place || !place->info || place->device != journal.trashDevice ||
        place->inode != journal.trashInode) {
        say(journal.trashPath, {}, RecoverState::TrashNotFound);
        return false;
    }
    Examined inTrash;
    const int error = examineAt(place->files.get(), journal.entry.c_str(), false, inTrash);
    if (error != 0 && error != ENOENT) {
        say(joined(place->path, "files/" + journal.entry), {}, RecoverState::Failed, error);
        return false;
    }
    bool mended = true;
    if (error == ENOENT)
        mended = clearStaleInfo(*place, journal);
    else if (!copyBack && sameFile(journal.copy, inTrash.identity))
        mended = completeInfo(*place, journal);
    return mended && dataSync(place->info.get()) == 0;
}

// What a .trashinfo of the journal's entry now holds, when it may be the run's own: empty, a
// part of the journal's text from its start, or all of it.
Recovery::InfoText Recovery::readInfo(const TrashPlace& place, const Journal& journal, int flags,
                                      UniqueFd& fd, int& error) {
    const std::string name = journal.entry + std::string(kTrashInfoSuffix);
    fd.reset(::openat(place.info.get(), name.c_str(), flags));
    if (!fd) {
        error = errno;
        return error == ENOENT ? InfoText::Missing : InfoText::Failed;
    }
    const SmallFile file = readSmall(fd.get());
    if ((error = file.error)) return InfoText::Failed;
    if (file.tooLong || !trusted(place.info.get(), file.st)) return InfoText::Other;
    if (file.text == journal.info) return InfoText::Whole;
    return std::string_view(journal.info).starts_with(file.text) ? InfoText::Partial
                                                                 : InfoText::Other;
}

bool Recovery::clearStaleInfo(const TrashPlace& place, const Journal& journal) {
    const std::string name = journal.entry + std::string(kTrashInfoSuffix);
    const std::string path = joined(place.path, "info/" + name);
    UniqueFd fd;
    int error = 0;
    const InfoText text = readInfo(place, journal, kReadFlags, fd, error);
    if (text == InfoText::Missing || text == InfoText::Other) return true;
    if (text == InfoText::Failed) return say(path, {}, RecoverState::Failed, error), false;
    // Removed only while that name still holds the file read and files/ nothing of its name.
    Examined read, now, file;
    if (examine(fd.get(), read) != 0 ||
        examineAt(place.info.get(), name.c_str(), false, now) != 0 ||
        now.identity.inode != read.identity.inode ||
        examineAt(place.files.get(), journal.entry.c_str(), false, file) != ENOENT)
        return true;
    if ((error = unlinkName(place.info.get(), name.c_str())) != 0)
        return say(path, {}, RecoverState::Failed, error), false;
    say(path, {}, RecoverState::TrashInfoRemoved);
    return true;
}

bool Recovery::completeInfo(const TrashPlace& place, const Journal& journal) {
    const std::string name = journal.entry + std::string(kTrashInfoSuffix);
    const std::string path = joined(place.path, "info/" + name);
    UniqueFd fd;
    int error = 0;
    switch (readInfo(place, journal, kReadFlags | O_RDWR, fd, error)) {
    case InfoText::Whole:
        return true;
    case InfoText::Other:
        say(path, {}, RecoverState::TrashInfoTaken);
        return false;
    case InfoText::Failed:
        say(path, {}, RecoverState::Failed, error);
        return false;
    case InfoText::Missing:
        error = createExclusive(place.info.get(), name.c_str(), 0600, fd);
        break;
    case InfoText::Partial:
        break;
    }
    if (!error) error = writeAllAt(fd.get(), journal.info, 0);
    if (!error) error = truncateTo(fd.get(), static_cast<off_t>(journal.info.size()));
    if (!error) error = dataSync(fd.get());
    if (error) return say(path, {}, RecoverState::Failed, error), false;
    say(path, {}, RecoverState::TrashInfoRewritten);
    return true;
}

// The journal goes once what recover did beside it is on the disk.
int Recovery::dropJournal(int folder, const std::string& journalName) {
    const int error = dataSync(folder);
    return error ? error : unlinkName(folder, journalName.c_str());
}

} // namespace

bool leftBehind(RecoverState state) {
    switch (state) {
    case RecoverState::PutBack:
    case RecoverState::Cleared:
    case RecoverState::TrashInfoRemoved:
    case RecoverState::TrashInfoRewritten:
    case RecoverState::ModesNotKept:
        return false;
    default:
        return true;
    }
}

std::vector<RecoverOutcome> recover(const std::string& folder) {
    std::vector<RecoverOutcome> outcomes;
    Recovery(outcomes).run(folder);
    return outcomes;
}

} // namespace vellicor
