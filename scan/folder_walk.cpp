// The walk with an explicit stack: listings read whole, the deepest folders kept open, ".." to
// climb back to a folder whose descriptor was given up.
#include "scan/folder_walk.h"

#include "handover/leftovers.h"
#include "platform/file_system_kind.h"
#include "platform/file_time.h"
#include "platform/mount_info.h"
#include "platform/path_open.h"
#include "platform/processors.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kScanning = "Сканирование - ";
constexpr size_t kListingBuffer = size_t{64} << 10;
// Files of one folder handed to the helpers at a time, and the fewest worth the hand-over (a
// descriptor, a copy of the names and a wake-up).
constexpr size_t kWindowFiles = 256;
constexpr size_t kLeastWindowFiles = 8;
constexpr int64_t kFilesBeforeHelpers = 1000;
// One helper: measured on the medium tree's walk with 15 processors, three were no faster than
// one (0.52 s against 0.48 s) and took more processor time, contending for the same windows.
constexpr unsigned kMostHelpers = 1;
// Below this soft limit the walk keeps its descriptors for folders.
constexpr rlim_t kLeastLimitForHelpers = 256;

unsigned statHelpers() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < kLeastLimitForHelpers) return 0;
    return std::min(usableProcessors() - 1, kMostHelpers);
}
// EMFILE with no descriptor of the walk's own to give back, or ENFILE: someone else holds
// them. Wait for one in steps of 20 ms up to the run's descriptorWait, then leave the folder out.
constexpr auto kRoomWait = std::chrono::milliseconds(20);

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string shown(const std::string& path) {
    return path.empty() ? std::string("/") : path;
}

std::string refusalReason(const std::string& path, FolderVerdict verdict, bool protectedFolder) {
    const std::string what = protectedFolder ? "защищённая папка " : "папка ";
    switch (verdict.refusal) {
    case FolderRefusal::NotOpened:
        return std::string("не удаётся открыть ") +
               (protectedFolder ? "защищённую папку " : "папку ") + shown(path) + ": " +
               std::strerror(verdict.error);
    case FolderRefusal::NotAFolder:
        return shown(path) + " - не папка";
    case FolderRefusal::PseudoFileSystem:
        return what + shown(path) + " лежит в псевдофайловой системе ядра";
    case FolderRefusal::ThroughLink:
        return "путь " + shown(path) + " проходит через символическую ссылку";
    case FolderRefusal::SpellingAmbiguous:
        return "имя " + what + shown(path) +
               " совпадает с несколькими записями каталога, различающимися только регистром";
    case FolderRefusal::PlaceUnknown:
        return "не удаётся узнать, где лежит " + what + shown(path);
    case FolderRefusal::None:
        break;
    }
    return shown(path);
}

bool below(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace

FolderRefused::FolderRefused(const std::string& path, FolderVerdict verdict, bool protectedFolder)
    : std::runtime_error(refusalReason(path, verdict, protectedFolder)), path_(path),
      verdict_(verdict), protectedFolder_(protectedFolder) {}

std::vector<FolderIdentity> resolveProtectedFolders(const std::vector<std::string>& keepIn,
                                                    Placer& placer) {
    std::vector<FolderIdentity> folders;
    for (const std::string& path : keepIn) {
        OpenedFolder folder = openProtectedFolder(path, placer);
        if (!folder.verdict) throw FolderRefused(path, folder.verdict, true);
        folders.push_back(identityOf(path, folder.found));
    }
    return folders;
}

std::vector<FolderIdentity> resolveProtectedFolders(const std::vector<std::string>& keepIn) {
    if (keepIn.empty()) return {};
    Placer placer;
    return resolveProtectedFolders(keepIn, placer);
}

FolderWalk::FolderWalk(TFileList& fileList, RunContext& context, ScanChoices choices,
                       std::vector<FolderIdentity> protectedFolders, Placer* placer)
    : fileList_(fileList), context_(context), choices_(std::move(choices)),
      protectedFolders_(std::move(protectedFolders)),
      ownPlacer_(placer ? std::nullopt : std::make_optional<Placer>()),
      placer_(placer ? *placer : *ownPlacer_), statAhead_(statHelpers()) {}

void FolderWalk::ScanFolder(const std::string& root) {
    ScanFolders({root});
}

void FolderWalk::ScanFolders(const std::vector<std::string>& roots) {
    roots_ = walkRoots(roots);
    excludes_ = ExcludeRules(choices_.excludes, roots_);
    nextStates_.assign(excludes_.anchoredCount(), 0);
    for (const std::string& root : roots_)
        if (const FolderVerdict verdict = checkFolder(root, FolderUse::Scan, &placer_); !verdict)
            throw FolderRefused(root, verdict);
    findOverlayLayers();
    placing_ = !protectedFolders_.empty() || !layerPlaces_.empty();
    for (root_ = 0; root_ < roots_.size(); ++root_) {
        OpenedFolder folder = openFolderToScan(roots_[root_], &placer_);
        if (!folder.verdict) throw FolderRefused(roots_[root_], folder.verdict);
        walkRoot(folder.found);
    }
    for (const std::string& pattern : excludes_.unused())
        context_.readOuts.note(Note{pattern, NoteKind::ExcludeUnused, {}});
}

// The layers of each overlay whose merged view lies in the tree; with one file system chosen
// no overlay is entered, so its layers are the only view the walk has of their files.
void FolderWalk::findOverlayLayers() {
    if (choices_.oneFileSystem) return;
    std::vector<std::string> realRoots;
    for (const std::string& root : roots_) {
        char* real = ::realpath(root.empty() ? "/" : root.c_str(), nullptr);
        if (!real) continue;
        realRoots.emplace_back(real);
        std::free(real);
    }
    for (const OverlayMount& mount : overlayMounts(placer_.mounts())) {
        if (!mount.resolved) continue;
        const bool inTree = std::any_of(realRoots.begin(), realRoots.end(), [&](const auto& root) {
            return below(mount.mountPoint, root);
        });
        if (!inTree) continue;
        for (const OverlayLayer& layer : mount.layers) {
            overlayLayers_.emplace(Identity{layer.device, layer.inode}, mount.mountPoint);
            // By place too: a bind mount of a folder inside a layer is as much the layer.
            Placed where = placer_.placeFolder(layer.path).where;
            if (where.place.known())
                layerPlaces_.emplace_back(std::move(where.place), mount.mountPoint);
        }
    }
}

void FolderWalk::walkRoot(PlacedFolder& root) {
    path_ = roots_[root_];
    rootDevice_ = root.id.device;
    trashMarks_.enterRoot(path_);
    const Identity identity{root.id.device, root.id.inode};
    rootPlaces_.push_back(root.where.place);
    if (rootPassedOver(identity)) return;
    foldersEntered_.emplace(identity, Entered{root_, true});
    const Place& place = rootPlaces_.back();
    const bool protectedRoot = isProtected(identity) || placeProtected(place, {});
    bases_.clear();
    if (placing_) bases_.push_back({root.where.mountId, place, path_.size()});
    std::vector<ExcludeRules::States> start(excludes_.anchoredCount());
    excludes_.start(root_, start.data());
    pushFolder(std::move(root.fd), identity, protectedRoot, 0, placing_, start.data());
    stack_.back().inSnapshot = inSnapshot(stack_.back().fd.get(), identity.device, true);
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.end) {
            popFolder();
            continue;
        }
        const size_t index = top.next++;
        if (statAhead_.active()) openWindowAt(index);
        handleEntry(entries_[index]);
    }
}

// A FOLDER met before by identity or by place (another spelling on a disk that ignores case),
// or one that lies in an overlay layer.
bool FolderWalk::rootPassedOver(const Identity& identity) {
    if (const auto seen = foldersEntered_.find(identity); seen != foldersEntered_.end())
        return noteAt(NoteKind::FolderGivenTwice, shown(roots_[seen->second.root])), true;
    const Place& place = rootPlaces_.back();
    for (size_t earlier = 0; place.known() && earlier < root_; ++earlier)
        if (rootPlaces_[earlier] == place)
            return noteAt(NoteKind::FolderGivenTwice, shown(roots_[earlier])), true;
    if (const auto layer = overlayLayers_.find(identity); layer != overlayLayers_.end())
        return noteAt(NoteKind::OverlayLayer, layer->second), true;
    if (const std::string* view = layerHolding(place, {}))
        return noteAt(NoteKind::OverlayLayer, *view), true;
    return false;
}

// Hands the helpers the next files of the folder at hand, from the entry about to be handled.
void FolderWalk::openWindowAt(size_t index) {
    Frame& folder = stack_.back();
    if (index < folder.windowEnd || entries_[index].type != DT_REG) return;
    // A small tree is walked in a millisecond or two: a thread would cost more than it saves.
    if (fileList_.Count() < kFilesBeforeHelpers) return;
    size_t files = 0;
    size_t end = index;
    for (; end < folder.end && files < kWindowFiles; ++end)
        if (entries_[end].type == DT_REG) ++files;
    folder.windowEnd = end;
    folder.window.reset();
    if (files < kLeastWindowFiles) return;
    auto window = std::make_shared<StatAhead::Window>(files);
    for (size_t i = index; i < end; ++i)
        if (entries_[i].type == DT_REG)
            entries_[i].slot = window->add(names_.data() + entries_[i].name);
    // Refused, the slots stay unused: recordFile finds no window.
    if (statAhead_.offer(window, folder.fd.get())) folder.window = std::move(window);
}

void FolderWalk::handleEntry(Entry entry) {
    context_.checkStop();
    const Frame& folder = stack_.back();
    const char* name = names_.data() + entry.name;
    path_.resize(folder.pathLength);
    path_.push_back('/');
    path_.append(name);
    unsigned char type = entry.type;
    const ExcludeRules::Verdict verdict = excludesSay(name, type);
    if (verdict == ExcludeRules::Verdict::Excluded) return;
    const int fd = folder.fd.get();
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return missed(Failure::EntryNotExamined, errno);
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        if (verdict == ExcludeRules::Verdict::FolderOnly && type == DT_DIR &&
            excludesSay(name, type) == ExcludeRules::Verdict::Excluded)
            return;
    }
    if (type == DT_DIR)
        enterSubfolder(name); // may move names_: name is not used after it
    else if (type == DT_REG)
        recordFile(folder, name, entry.slot);
}

// What the excludes say of the entry at hand; with none given, nothing is asked.
ExcludeRules::Verdict FolderWalk::excludesSay(const char* name, unsigned char type) {
    if (excludes_.empty()) return ExcludeRules::Verdict::Kept;
    const ExcludeRules::Kind kind = type == DT_DIR       ? ExcludeRules::Kind::Folder
                                    : type == DT_UNKNOWN ? ExcludeRules::Kind::Unknown
                                                         : ExcludeRules::Kind::File;
    const size_t count = excludes_.anchoredCount();
    return excludes_.match(name, kind, states_.data() + states_.size() - count, nextStates_.data());
}

void FolderWalk::enterSubfolder(const char* name) {
    const int parentFd = stack_.back().fd.get();
    const Identity parent = stack_.back().identity;
    const bool parentProtected = stack_.back().protectedBelow;
    const uint32_t parentBase = stack_.back().base;
    UniqueFd fd(openWithRoom(parentFd, name, kFolderFlags));
    if (!fd) {
        const int error = errno;
        // No longer a folder since it was listed: a link now, or a file.
        if (error == ELOOP || error == ENOTDIR) return recordAsItIsNow(parentFd, name, error);
        return missed(Failure::FolderNotOpened, error);
    }
    Identity identity{};
    uint64_t mountId = 0;
    if (!examineFolder(fd.get(), identity, mountId))
        return leaveOut(path_, Failure::FolderNotOpened, errno);
    // Inside one mount a folder's place is its parent's and its name; a mount's root has the
    // place the mount table gives it.
    std::optional<MountBase> crossing;
    const MountBase* base = nullptr;
    if (placing_) {
        base = &bases_[parentBase];
        if (mountId != base->mountId) base = &crossing.emplace(mountBaseOf(mountId));
    }
    if (passedOver(fd.get(), identity, parent, base)) return;
    const bool protectedBelow = parentProtected || isProtected(identity) ||
                                (base && placeProtected(base->place, tailBelow(*base)));
    foldersEntered_.emplace(identity, Entered{root_, false});
    if (crossing) bases_.push_back(std::move(*crossing));
    const auto baseIndex = static_cast<uint32_t>(crossing ? bases_.size() - 1 : parentBase);
    const bool inTrash =
        stack_.back().inTrash ||
        trashMarks_.isTrash(path_, roots_[root_].size(), identity.device, identity.inode);
    const bool snapshot = identity.device == parent.device
                              ? stack_.back().inSnapshot
                              : inSnapshot(fd.get(), identity.device, false);
    pushFolder(std::move(fd), identity, protectedBelow, baseIndex, crossing.has_value(),
               nextStates_.data());
    stack_.back().inTrash = inTrash;
    stack_.back().inSnapshot = snapshot;
}

// Who the open folder is, and with places followed, which mount it is in.
bool FolderWalk::examineFolder(int fd, Identity& identity, uint64_t& mountId) const {
    if (!placing_) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        identity = {st.st_dev, st.st_ino};
        return true;
    }
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0) return false;
    identity = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    mountId = sx.stx_mask & STATX_MNT_ID ? sx.stx_mnt_id : 0;
    return true;
}

FolderWalk::MountBase FolderWalk::mountBaseOf(uint64_t mountId) const {
    const MountEntry* mount = mountId ? placer_.mounts().byId(mountId) : nullptr;
    return {mountId, mount ? Placer::rootOf(*mount) : Place{}, path_.size()};
}

// The path of the folder at hand below its mount's base.
std::string_view FolderWalk::tailBelow(const MountBase& base) const {
    return std::string_view(path_).substr(base.pathLength);
}

bool FolderWalk::passedOver(int fd, const Identity& identity, const Identity& parent,
                            const MountBase* base) {
    if (identity.device != parent.device) {
        if (onKernelVirtualFileSystem(fd)) return noteAt(NoteKind::PseudoFileSystem), true;
        if (choices_.oneFileSystem && identity.device != rootDevice_)
            return noteAt(NoteKind::OtherFileSystem), true;
    }
    if (const auto layer = overlayLayers_.find(identity); layer != overlayLayers_.end())
        return noteAt(NoteKind::OverlayLayer, layer->second), true;
    if (const std::string* view = base ? layerHolding(base->place, tailBelow(*base)) : nullptr)
        return noteAt(NoteKind::OverlayLayer, *view), true;
    if (const auto seen = foldersEntered_.find(identity); seen != foldersEntered_.end()) {
        noteAt(NoteKind::SecondView,
               seen->second.isRoot ? shown(roots_[seen->second.root]) : std::string());
        return true;
    }
    return false;
}

void FolderWalk::pushFolder(UniqueFd fd, const Identity& identity, bool protectedBelow,
                            uint32_t base, bool ownsBase, const ExcludeRules::States* states) {
    const size_t entriesStart = entries_.size();
    const size_t namesStart = names_.size();
    readListing(fd.get());
    states_.insert(states_.end(), states, states + excludes_.anchoredCount());
    stack_.push_back(Frame{std::move(fd), identity, path_.size(), entriesStart, entries_.size(),
                           entriesStart, namesStart, protectedBelow, base, ownsBase});
    // The FOLDER's own descriptor stays open: it is where a lost climb starts again.
    if (stack_.size() >= kOpenFolders + 2) stack_[stack_.size() - 1 - kOpenFolders].fd.reset();
    // The first files go to the helpers now, so that they are examined while the walk is in
    // the subfolders listed before them.
    if (!statAhead_.active()) return;
    const Frame& folder = stack_.back();
    for (size_t i = folder.next; i < folder.end; ++i)
        if (entries_[i].type == DT_REG) return openWindowAt(i);
}

void FolderWalk::popFolder() {
    const size_t child = stack_.size() - 1;
    if (child > 0 && !stack_[child - 1].fd) reopenParent(child);
    entries_.resize(stack_[child].entriesStart);
    names_.resize(stack_[child].namesStart);
    states_.resize(states_.size() - excludes_.anchoredCount());
    if (stack_[child].ownsBase) bases_.pop_back();
    stack_.pop_back();
}

// Through ".." of the child, which no link can redirect; if the child is gone or the tree
// moved, by the parent's path from the nearest folder still open. Either way the folder must
// be the one entered, by device and inode, or the rest of it is left out.
void FolderWalk::reopenParent(size_t child) {
    Frame& parent = stack_[child - 1];
    const std::string_view path = std::string_view(path_).substr(0, parent.pathLength);
    auto matches = [&](int fd) {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 &&
               Identity{st.st_dev, st.st_ino} == parent.identity;
    };
    int error = ESTALE;
    if (stack_[child].fd) {
        UniqueFd up(openWithRoom(stack_[child].fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up) error = errno;
        if (matches(up.get())) return void(parent.fd = std::move(up));
    }
    size_t anchor = child - 1;
    while (!stack_[anchor].fd) --anchor; // the FOLDER's stays open
    const std::string_view relative = path.substr(stack_[anchor].pathLength + 1);
    BeneathOpen again = openBeneath(stack_[anchor].fd.get(), relative, O_RDONLY | O_DIRECTORY);
    if (!again.fd) error = again.error;
    if (matches(again.fd.get())) return void(parent.fd = std::move(again.fd));
    leaveOut(std::string(path), Failure::FolderNotListed, error);
    parent.next = parent.end;
}

void FolderWalk::readListing(int fd) {
    listing_.resize(kListingBuffer);
    for (;;) {
        const ssize_t got = ::getdents64(fd, listing_.data(), listing_.size());
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            return leaveOut(path_, Failure::FolderNotListed, errno);
        }
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const char* record = listing_.data() + at;
            unsigned short length = 0;
            std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
            const char* name = record + offsetof(dirent64, d_name);
            if (!isDotOrDotDot(name)) {
                entries_.push_back({names_.size(), static_cast<unsigned char>(
                                                       record[offsetof(dirent64, d_type)])});
                names_.append(name);
                names_.push_back('\0');
            }
            at += length;
        }
    }
}

void FolderWalk::recordFile(const Frame& folder, const char* name, uint32_t slot) {
    const StatAhead::Examined* examined =
        slot == kNoSlot || !folder.window ? nullptr : folder.window->take(slot);
    struct stat st {};
    if (examined) {
        if (examined->error != 0) return missed(Failure::EntryNotExamined, examined->error);
        st = examined->st;
    } else if (::fstatat(folder.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return missed(Failure::EntryNotExamined, errno);
    }
    if (S_ISREG(st.st_mode)) addRecord(st, folder.protectedBelow);
}

void FolderWalk::recordAsItIsNow(int folderFd, const char* name, int openError) {
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return missed(Failure::EntryNotExamined, errno);
    if (S_ISREG(st.st_mode)) return addRecord(st, stack_.back().protectedBelow);
    if (S_ISDIR(st.st_mode)) leaveOut(path_, Failure::FolderNotOpened, openError);
}

void FolderWalk::addRecord(const struct stat& st, bool protectedFile) {
    const size_t leaf = path_.rfind('/');
    if (worthNamingAsLeftOver(stack_.back().fd.get(), std::string_view(path_).substr(leaf + 1)))
        noteAt(NoteKind::LeftByStoppedRun, path_.substr(0, leaf));
    if (st.st_size < choices_.minSize || st.st_size > choices_.maxSize) return;
    if (st.st_nlink > 1 && !linkedFilesRecorded_.insert(Identity{st.st_dev, st.st_ino}).second)
        return;
    const FileStamp stamp{st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    TFileItem& item = fileList_.Add(path_, st.st_size, stamp);
    item.WalkIndex = static_cast<uint32_t>(fileList_.Count() - 1);
    item.Protected = protectedFile;
    item.OtherNames = st.st_nlink > 1;
    item.InTrash = stack_.back().inTrash;
    item.InSnapshot = stack_.back().inSnapshot;
    item.DeletedWhileOpen = isDeletedWhileOpen(std::string_view(path_).substr(leaf + 1));

    status_.assign(kScanning);
    status_.append(path_);
    context_.readOuts.setStatusText(status_);
    char digits[24];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), fileList_.Count()).ptr;
    context_.readOuts.setFilesFound(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// Gives back the descriptor of the highest open folder between the FOLDER and the one at hand.
bool FolderWalk::shedOneDescriptor() {
    for (size_t i = 1; i + 1 < stack_.size(); ++i) {
        if (!stack_[i].fd) continue;
        stack_[i].fd.reset();
        return true;
    }
    return false;
}

int FolderWalk::openWithRoom(int folderFd, const char* name, int flags) {
    for (int tries = 0;;) {
        const int fd = ::openat(folderFd, name, flags);
        if (fd >= 0) return fd;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EMFILE && error != ENFILE) return -1;
        if (error == EMFILE && shedOneDescriptor()) continue;
        if (++tries > context_.descriptorWait / kRoomWait) {
            errno = error;
            return -1;
        }
        context_.checkStop();
        std::this_thread::sleep_for(kRoomWait);
    }
}

void FolderWalk::leaveOut(const std::string& path, Failure failure, int error) {
    context_.readOuts.leftOut(LeftOut{shown(path), Problem{failure, error}});
}

// An entry gone since its folder was listed is no failure of the walk: it is named as such.
void FolderWalk::missed(Failure failure, int error) {
    if (error == ENOENT) return noteAt(NoteKind::Vanished);
    leaveOut(path_, failure, error);
}

void FolderWalk::noteAt(NoteKind kind, std::string other) {
    context_.readOuts.note(Note{shown(path_), kind, std::move(other)});
}

bool FolderWalk::isProtected(const Identity& identity) const {
    return std::any_of(protectedFolders_.begin(), protectedFolders_.end(), [&](const auto& f) {
        return f.device == identity.device && f.inode == identity.inode;
    });
}

bool FolderWalk::inSnapshot(int fd, uint64_t device, bool isRoot) {
    std::optional<std::string> firstMet;
    const bool in = snapshotMarks_.enter(fd, device, path_, isRoot, firstMet);
    if (firstMet) context_.readOuts.note(Note{shown(*firstMet), NoteKind::ReadOnlySnapshot, {}});
    return in;
}

// Whether a protected folder holds the place whose path is place's followed by tail. A place
// the mount table could not give is taken for protected: nothing proves it is not.
bool FolderWalk::placeProtected(const Place& place, std::string_view tail) const {
    if (protectedFolders_.empty()) return false;
    if (!place.known()) return true;
    return std::any_of(protectedFolders_.begin(), protectedFolders_.end(), [&](const auto& f) {
        return f.place.holds(place.device, place.path, tail);
    });
}

// The overlay whose layer holds that place, by its mount point.
const std::string* FolderWalk::layerHolding(const Place& place, std::string_view tail) const {
    if (!place.known()) return nullptr;
    for (const auto& [layer, view] : layerPlaces_)
        if (layer.holds(place.device, place.path, tail)) return &view;
    return nullptr;
}

} // namespace vellicor
