// The walk with an explicit stack: listings read whole, the deepest folders kept open, ".." to
// climb back to a folder whose descriptor was given up, and helpers listing and examining ahead.
#include "scan/folder_walk.h"

#include "handover/leftovers.h"
#include "platform/descriptor_budget.h"
#include "platform/file_system_kind.h"
#include "platform/mount_info.h"
#include "platform/path_open.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kScanning = "Сканирование - ";
// Helpers at most: a network share answers dozens of requests at once. How many each file
// system gets is measured as the walk goes (scan/walk_ahead.h).
constexpr unsigned kMostHelpers = 64;
// Folders listed ahead of the walk at most, each with its descriptor and listing.
constexpr size_t kMostAhead = 512;
// The walk's own descriptors: the FOLDER's, the deepest folders', one being opened, and a few
// for the checks it makes on the way (a parent opened again, a file looked at as it is now).
constexpr size_t kWalksOwn = FolderWalk::kOpenFolders + 4;
// Too few left beside those, and helpers would only contend for them with the walk.
constexpr size_t kLeastSpare = 24;
// EMFILE with no descriptor of the walk's own to give back, or ENFILE: someone else holds
// them. Wait for one in steps of 20 ms up to the run's descriptorWait, then leave the folder out.
constexpr auto kRoomWait = std::chrono::milliseconds(20);

// How many helpers, and how far ahead, from the descriptors the run may hold now: each helper
// holds at most two at once (the folder it works in and the one it opens), each folder listed
// ahead one.
WalkAhead::Limits aheadLimits(const RunContext& context) {
    if (context.walkHelpers == 0) return {};
    const size_t share = descriptorsForRun();
    if (share < kWalksOwn + kLeastSpare) return {};
    const size_t spare = share - kWalksOwn;
    const unsigned wanted =
        context.walkHelpers > 0 ? static_cast<unsigned>(context.walkHelpers) : kMostHelpers;
    const auto helpers = static_cast<unsigned>(std::clamp<size_t>(spare / 8, 1, wanted));
    return {helpers, std::min(kMostAhead, spare - 2 * size_t{helpers}), context.walkHelpers > 0};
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
      placer_(placer ? *placer : *ownPlacer_), ahead_(excludes_, aheadLimits(context)) {}

FolderWalk::~FolderWalk() {
    ahead_.stop();
    while (!stack_.empty()) stack_.pop_back(); // the deepest first
}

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
    placing_ = placer_.mounts().readable();
    for (root_ = 0; root_ < roots_.size(); ++root_) {
        OpenedFolder folder = openFolderToScan(roots_[root_], &placer_);
        if (!folder.verdict) throw FolderRefused(roots_[root_], folder.verdict);
        walkRoot(folder.found);
        ahead_.endRoot();
    }
    ahead_.stop();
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
    foldersEntered_.emplace(identity, Entered{root_, true, root.where.mountId});
    const Place& place = rootPlaces_.back();
    const bool protectedRoot = isProtected(identity) || placeProtected(place, {});
    bases_.clear();
    if (placing_) bases_.push_back({root.where.mountId, place, path_.size()});
    auto folder = std::make_shared<WalkFolder>(nullptr, 0, static_cast<uint32_t>(root_));
    folder->claim.store(static_cast<uint8_t>(Claim::Walk));
    folder->key->taken.store(true);
    folder->device = root.id.device;
    folder->inode = root.id.inode;
    folder->mountId = root.where.mountId;
    if (place.known() && !inodesUnique(root.id.device, root.fd.get()))
        placesEntered_.insert(std::to_string(place.device) + ':' + place.path);
    folder->fd.install(std::move(root.fd));
    folder->holdsFd = true;
    std::vector<ExcludeRules::States> start(excludes_.anchoredCount());
    excludes_.start(root_, start.data());
    pushFolder(std::move(folder), identity, protectedRoot, 0, placing_, start.data());
    stack_.back().inSnapshot = inSnapshot(stack_.back().fd(), identity.device, true);
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.end) {
            popFolder();
            continue;
        }
        handleEntry(top.next++);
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

void FolderWalk::handleEntry(size_t index) {
    context_.checkStop();
    const Frame& frame = stack_.back();
    WalkFolder& folder = *frame.folder;
    if (!folder.prepared && ahead_.helping()) {
        ahead_.prepare(folder, index);
        ahead_.offer(frame.folder);
    }
    const WalkEntry& entry = folder.entries[index];
    const char* name = folder.names.data() + entry.name;
    path_.resize(frame.pathLength);
    path_.push_back('/');
    path_.append(name);
    const ExcludeRules::Verdict verdict = excludesSay(name, entry.type);
    if (verdict == ExcludeRules::Verdict::Excluded) return;
    if (entry.type == DT_DIR) {
        std::shared_ptr<WalkFolder> child;
        if (entry.slot != WalkEntry::kNone) child = std::move(folder.children[entry.slot]);
        return enterSubfolder(index, std::move(child));
    }
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) return;
    EntryExamined st;
    std::shared_ptr<WalkFolder> child;
    if (!examined(entry, name, st, child)) return missed(Failure::EntryNotExamined, st.error);
    if (entry.type == DT_UNKNOWN && S_ISDIR(st.mode)) {
        if (verdict == ExcludeRules::Verdict::FolderOnly &&
            excludesSay(name, DT_DIR) == ExcludeRules::Verdict::Excluded)
            return;
        return enterSubfolder(index, std::move(child));
    }
    if (S_ISREG(st.mode)) addRecord(st, frame.protectedBelow);
}

// One examination of the entry: the one a helper made, or the walk's own.
bool FolderWalk::examined(const WalkEntry& entry, const char* name, EntryExamined& st,
                          std::shared_ptr<WalkFolder>& child) {
    const Frame& frame = stack_.back();
    if (entry.slot == WalkEntry::kNone || !ahead_.take(frame.folder, entry.slot, st, child)) {
        st = examineEntry(frame.fd(), name);
        countOwn(1);
    }
    return st.error == 0;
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

void FolderWalk::enterSubfolder(size_t index, std::shared_ptr<WalkFolder> child) {
    Frame& parentFrame = stack_.back();
    const int parentFd = parentFrame.fd();
    const Identity parent = parentFrame.identity;
    const bool parentProtected = parentFrame.protectedBelow;
    const uint32_t parentBase = parentFrame.base;
    const bool parentInTrash = parentFrame.inTrash;
    const bool parentInSnapshot = parentFrame.inSnapshot;
    if (!child) {
        child = std::make_shared<WalkFolder>(parentFrame.folder.get(), static_cast<uint32_t>(index),
                                             static_cast<uint32_t>(root_));
        child->states = nextStates_;
    }
    if (!ahead_.take(*child)) openHere(*child, parentFd);
    if (child->openError != 0) {
        // No longer a folder since it was listed: a link now, or a file.
        if (child->openError == ELOOP || child->openError == ENOTDIR)
            return recordAsItIsNow(parentFd, child->name(), child->openError);
        return missed(Failure::FolderNotOpened, child->openError);
    }
    if (child->examineError != 0)
        return leaveOut(path_, Failure::FolderNotOpened, child->examineError);
    const Identity identity{child->device, child->inode};
    // Inside one mount a folder's place is its parent's and its name; a mount's root has the
    // place the mount table gives it.
    std::optional<MountBase> crossing;
    const MountBase* base = nullptr;
    if (placing_) {
        base = &bases_[parentBase];
        if (child->mountId != base->mountId) base = &crossing.emplace(mountBaseOf(child->mountId));
    }
    if (passedOver(*child, identity, parent, base)) return ahead_.passOver(*child);
    const bool protectedBelow = parentProtected || isProtected(identity) ||
                                (base && placeProtected(base->place, tailBelow(*base)));
    foldersEntered_.emplace(identity, Entered{root_, false, child->mountId});
    if (crossing) bases_.push_back(std::move(*crossing));
    const auto baseIndex = static_cast<uint32_t>(crossing ? bases_.size() - 1 : parentBase);
    const bool inTrash = parentInTrash || trashMarks_.isTrash(path_, roots_[root_].size(),
                                                              identity.device, identity.inode);
    const bool snapshot = identity.device == parent.device
                              ? parentInSnapshot
                              : inSnapshot(child->fd.get(), identity.device, false);
    pushFolder(std::move(child), identity, protectedBelow, baseIndex, crossing.has_value(),
               nextStates_.data());
    stack_.back().inTrash = inTrash;
    stack_.back().inSnapshot = snapshot;
}

// The walk opens and examines a folder itself, as a helper would have.
void FolderWalk::openHere(WalkFolder& folder, int parentFd) {
    UniqueFd fd(openWithRoom(parentFd, folder.name(), kFolderFlags));
    if (!fd) {
        folder.openError = errno;
        countOwn(1);
        return;
    }
    struct statx sx {};
    if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0) {
        folder.examineError = errno;
    } else {
        folder.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        folder.inode = sx.stx_ino;
        folder.mountId = sx.stx_mask & STATX_MNT_ID ? sx.stx_mnt_id : 0;
    }
    folder.fd.install(std::move(fd));
    folder.holdsFd = true;
    countOwn(2);
}

FolderWalk::MountBase FolderWalk::mountBaseOf(uint64_t mountId) const {
    const MountEntry* mount = mountId ? placer_.mounts().byId(mountId) : nullptr;
    return {mountId, mount ? Placer::rootOf(*mount) : Place{}, path_.size()};
}

// The path of the folder at hand below its mount's base.
std::string_view FolderWalk::tailBelow(const MountBase& base) const {
    return std::string_view(path_).substr(base.pathLength);
}

bool FolderWalk::passedOver(const WalkFolder& folder, const Identity& identity,
                            const Identity& parent, const MountBase* base) {
    const int fd = folder.fd.get();
    if (identity.device != parent.device) {
        if (onKernelVirtualFileSystem(fd)) return noteAt(NoteKind::PseudoFileSystem), true;
        if (choices_.oneFileSystem && identity.device != rootDevice_)
            return noteAt(NoteKind::OtherFileSystem), true;
    }
    if (const auto layer = overlayLayers_.find(identity); layer != overlayLayers_.end())
        return noteAt(NoteKind::OverlayLayer, layer->second), true;
    if (const std::string* view = base ? layerHolding(base->place, tailBelow(*base)) : nullptr)
        return noteAt(NoteKind::OverlayLayer, *view), true;
    // Where numbers may repeat, a place already walked is what makes a second view.
    std::string place;
    if (base && base->place.known() && !inodesUnique(identity.device, fd)) {
        place = std::to_string(base->place.device) + ':' +
                (base->place.path == "/" && !tailBelow(*base).empty() ? std::string()
                                                                      : base->place.path);
        place += tailBelow(*base);
        if (placesEntered_.contains(place)) return noteAt(NoteKind::SecondView), true;
    }
    if (const auto seen = foldersEntered_.find(identity);
        seen != foldersEntered_.end() && !distinctDespiteItsNumber(folder, seen->second, place)) {
        noteAt(NoteKind::SecondView,
               seen->second.isRoot ? shown(roots_[seen->second.root]) : std::string());
        return true;
    }
    if (!place.empty()) placesEntered_.insert(std::move(place));
    return false;
}

// A folder with an earlier one's device and inode, on a file system that may repeat them, at
// another place of the same mount and not above itself: a folder of its own.
bool FolderWalk::distinctDespiteItsNumber(const WalkFolder& folder, const Entered& seen,
                                          const std::string& place) {
    if (place.empty() || seen.mountId == 0 || seen.mountId != folder.mountId) return false;
    for (const Frame& frame : stack_)
        if (frame.identity.device == folder.device && frame.identity.inode == folder.inode)
            return false; // a loop
    noteRepeatedNumbers(folder.mountId, folder.device);
    return true;
}

bool FolderWalk::inodesUnique(uint64_t device, int fd) {
    const auto [known, inserted] = inodesUnique_.try_emplace(device, false);
    if (inserted) known->second = keepsInodeNumbersUnique(fd);
    return known->second;
}

void FolderWalk::noteRepeatedNumbers(uint64_t mountId, uint64_t device) {
    if (!repeatsNoted_.insert(mountId != 0 ? mountId : device).second) return;
    const MountEntry* mount = mountId != 0 ? placer_.mounts().byId(mountId) : nullptr;
    noteAt(NoteKind::InodesRepeat, mount ? mount->point : std::string());
}

void FolderWalk::pushFolder(std::shared_ptr<WalkFolder> folder, const Identity& identity,
                            bool protectedBelow, uint32_t base, bool ownsBase,
                            const ExcludeRules::States* states) {
    const size_t count = excludes_.anchoredCount();
    if (!folder->listed) {
        folder->states.assign(states, states + count);
        countOwn(ahead_.list(*folder));
        ahead_.offer(folder);
    }
    if (folder->listError != 0) leaveOut(path_, Failure::FolderNotListed, folder->listError);
    states_.insert(states_.end(), states, states + count);
    const size_t end = folder->entries.size();
    stack_.push_back(
        Frame{std::move(folder), identity, path_.size(), 0, end, protectedBelow, base, ownsBase});
    // The FOLDER's own descriptor stays open: it is where a lost climb starts again.
    if (stack_.size() >= kOpenFolders + 2)
        letGoOfDescriptor(stack_[stack_.size() - 1 - kOpenFolders]);
}

void FolderWalk::letGoOfDescriptor(Frame& frame) {
    if (!frame.folder->holdsFd) return;
    frame.folder->fd.release();
    frame.folder->holdsFd = false;
}

void FolderWalk::popFolder() {
    const size_t child = stack_.size() - 1;
    if (child > 0 && !stack_[child - 1].folder->holdsFd) reopenParent(child);
    WalkFolder& folder = *stack_[child].folder;
    // Subfolders it did not enter (a listing cut short on the way back up): nothing below them.
    for (const auto& left : folder.children)
        if (left) ahead_.passOver(*left);
    folder.children.clear();
    folder.windows.clear();
    states_.resize(states_.size() - excludes_.anchoredCount());
    if (stack_[child].ownsBase) bases_.pop_back();
    stack_.pop_back();
}

// Through ".." of the child, which no link can redirect; if the child is gone or the tree
// moved, by the parent's path from the nearest folder still open. Either way the folder must
// be the one entered, by device and inode, or the rest of it is left out. While a helper still
// works in it, its descriptor is still open and simply held again.
void FolderWalk::reopenParent(size_t child) {
    Frame& parent = stack_[child - 1];
    if (parent.folder->fd.hold()) {
        parent.folder->holdsFd = true;
        return;
    }
    const std::string_view path = std::string_view(path_).substr(0, parent.pathLength);
    auto matches = [&](int fd) {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 &&
               Identity{st.st_dev, st.st_ino} == parent.identity;
    };
    const auto adopt = [&](UniqueFd fd) {
        parent.folder->fd.install(std::move(fd));
        parent.folder->holdsFd = true;
        ahead_.revive(parent.folder);
    };
    int error = ESTALE;
    if (stack_[child].folder->holdsFd) {
        UniqueFd up(openWithRoom(stack_[child].fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up) error = errno;
        if (matches(up.get())) return adopt(std::move(up));
    }
    size_t anchor = child - 1;
    while (!stack_[anchor].folder->holdsFd) --anchor; // the FOLDER's stays open
    const std::string_view relative = path.substr(stack_[anchor].pathLength + 1);
    BeneathOpen again = openBeneath(stack_[anchor].fd(), relative, O_RDONLY | O_DIRECTORY);
    if (!again.fd) error = again.error;
    if (matches(again.fd.get())) return adopt(std::move(again.fd));
    leaveOut(std::string(path), Failure::FolderNotListed, error);
    parent.next = parent.end;
}

void FolderWalk::recordAsItIsNow(int folderFd, const char* name, int openError) {
    const EntryExamined st = examineEntry(folderFd, name);
    countOwn(1);
    if (st.error != 0) return missed(Failure::EntryNotExamined, st.error);
    if (S_ISREG(st.mode)) return addRecord(st, stack_.back().protectedBelow);
    if (S_ISDIR(st.mode)) leaveOut(path_, Failure::FolderNotOpened, openError);
}

void FolderWalk::addRecord(const EntryExamined& st, bool protectedFile) {
    const size_t leaf = path_.rfind('/');
    if (worthNamingAsLeftOver(stack_.back().fd(), std::string_view(path_).substr(leaf + 1)))
        noteAt(NoteKind::LeftByStoppedRun, path_.substr(0, leaf));
    if (st.size < choices_.minSize || st.size > choices_.maxSize) return;
    Linked* linked = nullptr;
    if (st.links > 1 && anotherNameOfARecordedFile(st, linked)) {
        if (otherNames_)
            otherNames_->addName(*linked->record, {path_, protectedFile, stack_.back().inTrash});
        return;
    }
    const FileStamp stamp{st.device, st.inode, st.modTime, st.changeTime};
    TFileItem& item = fileList_.Add(path_, st.size, stamp);
    if (linked) {
        linked->record = &item;
        if (otherNames_) otherNames_->addRecord(item, st.links);
    }
    item.WalkIndex = static_cast<uint32_t>(fileList_.Count() - 1);
    item.Protected = protectedFile;
    item.OtherNames = st.links > 1;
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

// A file with several links met again under another name: it gets no record of its own, and
// linked is its first name's entry. Where the file system may repeat inode numbers, the number
// alone does not say so. A first name gets a new entry in linked (its record is set by the
// caller); a file that only shares another's number leaves linked null.
bool FolderWalk::anotherNameOfARecordedFile(const EntryExamined& st, Linked*& linked) {
    const Linked mine{st.size, st.modTime, st.mode, st.uid, st.gid, nullptr};
    const auto [first, inserted] = linkedFilesRecorded_.try_emplace({st.device, st.inode}, mine);
    if (inserted) {
        linked = &first->second;
        return false;
    }
    const Linked& seen = first->second;
    if (inodesUnique(st.device, stack_.back().fd()) ||
        (seen.size == mine.size && seen.modTime == mine.modTime && seen.mode == mine.mode &&
         seen.uid == mine.uid && seen.gid == mine.gid)) {
        linked = &first->second;
        return true;
    }
    noteRepeatedNumbers(stack_.back().folder->mountId, st.device);
    return false;
}

// Gives back the descriptor of the highest open folder between the FOLDER and the one at hand.
bool FolderWalk::shedOneDescriptor() {
    for (size_t i = 1; i + 1 < stack_.size(); ++i) {
        if (!stack_[i].folder->holdsFd) continue;
        letGoOfDescriptor(stack_[i]);
        return true;
    }
    ahead_.fewerAhead();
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

void FolderWalk::countOwn(unsigned requests) {
    if (!stack_.empty()) ahead_.countWalkRequests(stack_.back().identity.device, requests);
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
