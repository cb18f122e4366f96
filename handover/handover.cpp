// The driver of the hand-over: for each copy the checks, the take-away, the checks again, and
// the way's finishing step, or the copy put back; see handover.h for the steps and threads.
#include "handover/handover.h"

#include "catalogue/checked.h"
#include "handover/copy_checks.h"
#include "handover/leftovers.h"
#include "handover/link_step.h"
#include "handover/overlay_guard.h"
#include "handover/reflink_step.h"
#include "handover/take_away.h"
#include "handover/trash_layout.h"
#include "platform/race_hook.h"
#include "platform/safe_delete.h"

#include <cerrno>
#include <map>
#include <unistd.h>

namespace vellicor {
namespace {

// What one run keeps between copies: where the protected folders and the overlay layers lie,
// the Trash folder found for each file system, and the change time the run itself left on each
// inode it renamed or unlinked a name of, so that a copy with a second name in the tree is not
// taken for changed when its turn comes.
struct Run {
    const HandOverRequest& request;
    Placer places{}; // the run's one reading of the mount table: mount ids are reused
    Shield shield = shieldOf(request.protectedFolders, places);
    OverlayGuard overlays{places};
    std::map<dev_t, std::pair<Check, TrashPlace>> trashes{};
    std::map<std::pair<uint64_t, uint64_t>, int64_t> touched{};
};

// A copy and its kept file, opened and checked.
struct Pair {
    const TFileItem& copy;
    const TFileItem& keptItem;
    Expected& kept; // the kept file's record, as the hand-over has left it
    HeldFile copyFile;
    HeldFile keptFile;
};

CopyOutcome outcomeFor(const TFileItem& copy, const TFileItem& kept) {
    CopyOutcome outcome;
    outcome.path.assign(copy.Path);
    outcome.keptPath.assign(kept.Path);
    outcome.size = copy.Size;
    return outcome;
}

void leave(CopyOutcome& outcome, Check why) {
    outcome.state = isNote(why.reason) ? CopyState::NothingToDo : CopyState::LeftAlone;
    outcome.reason = why.reason;
    outcome.error = why.error;
    outcome.detail = std::move(why.detail);
}

void strand(CopyOutcome& outcome, Check why, std::string where) {
    leave(outcome, why);
    outcome.state = CopyState::Stranded;
    outcome.strandedAt = std::move(where);
}

std::string folderPath(std::string_view path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return {};
    return std::string(path.substr(0, cut + 1));
}

std::string absolute(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    char here[4096];
    if (!::getcwd(here, sizeof here)) return std::string(path);
    return std::string(here) + "/" + std::string(path);
}

std::string_view leafOf(std::string_view path) {
    const size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

Check recordFlags(const TFileItem& copy, const TFileItem& kept) {
    if (copy.Protected) return {Reason::Protected, 0};
    if (copy.Spared) return {Reason::Spared, 0};
    // What a Trash or a stopped run holds is no copy, and no file to keep either: emptying the
    // Trash, or a --recover that puts a private name back, would take it away.
    if (isLeftByStoppedRun(leafOf(copy.Path))) return {Reason::LeftByStoppedRun, 0};
    if (copy.InTrash) return {Reason::InTrash, 0};
    if (isLeftByStoppedRun(leafOf(kept.Path))) return {Reason::KeptLeftByStoppedRun, 0};
    if (kept.InTrash) return {Reason::KeptInTrash, 0};
    // Nor is what a snapshot's rotation or its last opener's close takes away.
    if (isDeletedWhileOpen(leafOf(copy.Path))) return {Reason::DeletedWhileOpen, 0};
    if (copy.InSnapshot) return {Reason::InSnapshot, 0};
    if (isDeletedWhileOpen(leafOf(kept.Path))) return {Reason::KeptDeletedWhileOpen, 0};
    if (kept.InSnapshot) return {Reason::KeptInSnapshot, 0};
    if (copy.Unreadable) return {Reason::Unreadable, 0};
    if (kept.Unreadable) return {Reason::KeptUnreachable, EIO};
    if (copy.Device == kept.Device && copy.Inode == kept.Inode) return {Reason::SameFile, 0};
    return {};
}

Check trashFor(Run& run, const Pair& pair, const TrashPlace*& place) {
    auto found = run.trashes.find(pair.copyFile.st.st_dev);
    if (found == run.trashes.end()) {
        std::pair<Check, TrashPlace> entry;
        entry.first = findTrash(absolute(pair.copy.Path), pair.copyFile.st.st_dev,
                                !run.request.dryRun, entry.second);
        found = run.trashes.emplace(pair.copyFile.st.st_dev, std::move(entry)).first;
    }
    place = &found->second.second;
    return found->second.first;
}

// What the way needs that the file systems may refuse, asked before anything changes; and a
// link or reflink that would gain nothing.
Check wayAllows(Run& run, const Pair& pair) {
    const Way way = run.request.way;
    if ((way == Way::Link || way == Way::Reflink) && pair.copyFile.st.st_size == 0)
        return {Reason::EmptyFile, 0};
    switch (way) {
    case Way::Delete:
        return {};
    case Way::Trash: {
        const TrashPlace* place = nullptr;
        return trashFor(run, pair, place);
    }
    case Way::Link:
        return linkAllowed(pair.copyFile, pair.keptFile);
    case Way::Reflink:
        if (Check capable = reflinkCapable(pair.keptFile.file.get(), pair.copyFile.file.get()))
            return capable;
        return alreadyShared(pair.keptFile.file.get(), pair.copyFile.file.get(),
                             pair.copyFile.st.st_size);
    }
    return {};
}

Expected expectedCopy(const Run& run, const TFileItem& copy) {
    Expected expected = expectedOf(copy);
    const auto touched = run.touched.find({copy.Device, copy.Inode});
    if (touched != run.touched.end()) expected.changeTime = touched->second;
    return expected;
}

void noteTouched(Run& run, const Pair& pair) {
    struct stat st {};
    if (pair.copyFile.st.st_nlink > 1 && ::fstat(pair.copyFile.file.get(), &st) == 0)
        run.touched[{st.st_dev, st.st_ino}] = expectedOf(st).changeTime;
}

Check openPair(Run& run, Pair& pair) {
    if (Check flags = recordFlags(pair.copy, pair.keptItem)) return flags;
    const std::vector<HeldRoot>& roots = run.request.roots;
    if (Check kept =
            openChecked(pair.keptItem.Path, pair.kept, Role::Kept, true, pair.keptFile, roots))
        return kept;
    if (Check copy = openChecked(pair.copy.Path, expectedCopy(run, pair.copy), Role::Copy, true,
                                 pair.copyFile, roots))
        return copy;
    if (pair.copyFile.st.st_dev == pair.keptFile.st.st_dev &&
        pair.copyFile.st.st_ino == pair.keptFile.st.st_ino)
        return {Reason::SameFile, 0};
    const std::string copyFolder = folderPath(pair.copy.Path);
    const std::string keptFolder = folderPath(pair.keptItem.Path);
    if (Check shielded =
            checkNotProtected(pair.copyFile.folder.get(), copyFolder, run.shield, run.places))
        return shielded;
    if (Check view = run.overlays.check({pair.copyFile.folder.get(), copyFolder},
                                        {pair.keptFile.folder.get(), keptFolder}))
        return view;
    return wayAllows(run, pair);
}

// The copy is under its private name: puts it back, or says where it stays.
void goBack(CopyOutcome& outcome, const Pair& pair, const PrivateName& taken, Check why,
            bool exchanged) {
    int error = 0;
    const int folder = pair.copyFile.folder.get();
    const PutBack back =
        exchanged ? exchangeBack(folder, pair.copyFile.leaf, taken, pair.keptFile.st, error)
                  : putBack(folder, taken, pair.copyFile.leaf, error);
    if (back == PutBack::Back) {
        taken.dropJournal();
        return leave(outcome, why);
    }
    // The journal stays, so a later recover can put it back once the name is free.
    strand(outcome, {why.reason, why.error ? why.error : error},
           folderPath(pair.copy.Path) + taken.name());
}

// movedTo: where the Trash holds what was moved, when the check after the move fails.
Check finish(Run& run, const Pair& pair, const PrivateName& taken, std::string& movedTo) {
    const int folder = pair.copyFile.folder.get();
    if (run.request.way == Way::Trash) {
        const TrashPlace* place = nullptr;
        if (Check found = trashFor(run, pair, place)) return found;
        std::string trashedAs;
        if (Check moved = moveToTrash(folder, taken, absolute(pair.copy.Path), *place, trashedAs))
            return moved;
        // Checked after the move as before it: the Trash now holds the very inode.
        const Check there = sameInodeAt(place->files.get(), trashedAs.c_str(), pair.copyFile.st,
                                        Reason::PrivateNameHijacked);
        if (there) movedTo = place->path + "/files/" + trashedAs;
        return there;
    }
    if (const int error = unlinkName(folder, taken.name().c_str()))
        return {Reason::UnlinkFailed, error};
    return {};
}

// The kept file's change time moves with each link made to it or dropped.
void refreshKept(Pair& pair) {
    struct stat st {};
    if (::fstat(pair.keptFile.file.get(), &st) == 0)
        pair.kept.changeTime = expectedOf(st).changeTime;
}

// (b): the copy leaves its name; for a link, the kept file's new link takes the name at once.
Check takeAwayCopy(Run& run, Pair& pair, const PrivateName& taken) {
    const int folder = pair.copyFile.folder.get();
    raceHook(RacePoint::BeforeTakeAway, pair.copy.Path);
    if (run.request.way != Way::Link) return takeAway(folder, pair.copyFile.leaf, taken);
    const Check away = exchangeForLink(folder, pair.copyFile.leaf, taken, pair.keptFile.file.get());
    refreshKept(pair);
    return away;
}

// (c) to (e): the checks after the take-away, then the way's last step.
Check checkAndFinish(Run& run, Pair& pair, const PrivateName& taken, std::string& movedTo) {
    raceHook(RacePoint::AfterTakeAway, pair.copy.Path);
    if (Check checked =
            checkAfterTakeAway(pair.copyFile, taken.name(), expectedOf(pair.copy),
                               pair.keptItem.Path, pair.keptFile, pair.kept, run.request.roots))
        return checked;
    raceHook(RacePoint::BeforeFinish, pair.copy.Path);
    return finish(run, pair, taken, movedTo);
}

// What recover needs to undo this copy's hand-over, written before the take-away.
Journal journalFor(Run& run, const Pair& pair) {
    Journal journal;
    journal.way = run.request.way;
    journal.name = pair.copyFile.leaf;
    journal.keptDevice = pair.keptFile.st.st_dev;
    journal.keptInode = pair.keptFile.st.st_ino;
    const TrashPlace* place = nullptr;
    if (journal.way == Way::Trash && !trashFor(run, pair, place)) journal.trashFolder = place->path;
    return journal;
}

void takeAwayAndFinish(Run& run, Pair& pair, CopyOutcome& outcome) {
    const Journal journal = journalFor(run, pair);
    PrivateName taken;
    if (Check reserved = PrivateName::reserve(pair.copyFile.folder.get(), journal, taken))
        return leave(outcome, reserved);
    if (Check away = takeAwayCopy(run, pair, taken)) {
        taken.dropJournal();
        return leave(outcome, away);
    }
    std::string movedTo;
    const Check checked = checkAndFinish(run, pair, taken, movedTo);
    if (!checked) {
        raceHook(RacePoint::AfterFinish, pair.copy.Path);
        taken.dropJournal();
        outcome.state = CopyState::Done;
        outcome.soleLink = pair.copyFile.st.st_nlink == 1;
    } else if (!movedTo.empty()) {
        // Nothing is left under the private name to put back: say where the Trash holds it.
        taken.dropJournal();
        strand(outcome, checked, movedTo);
    } else {
        goBack(outcome, pair, taken, checked, run.request.way == Way::Link);
        if (run.request.way == Way::Link) refreshKept(pair);
    }
}

void reflink(Pair& pair, CopyOutcome& outcome) {
    int64_t shared = 0;
    const Check done =
        shareAll(pair.keptFile.file.get(), pair.copyFile.file.get(), pair.copy.Size, shared);
    if (done) return leave(outcome, done);
    outcome.state = CopyState::Done;
}

CopyOutcome handOne(Run& run, const TFileItem& copy, const TFileItem& keptItem, Expected& kept,
                    Check& keptFailure) {
    CopyOutcome outcome = outcomeFor(copy, keptItem);
    if (keptFailure) {
        leave(outcome, keptFailure);
        return outcome;
    }
    Pair pair{copy, keptItem, kept, {}, {}};
    if (Check refused = openPair(run, pair)) {
        const Reason r = refused.reason;
        if (r == Reason::KeptMissing || r == Reason::KeptChanged || r == Reason::KeptReplaced ||
            r == Reason::KeptNotRegular || r == Reason::KeptUnreachable)
            keptFailure = refused; // the group's other copies are kept too
        leave(outcome, refused);
        return outcome;
    }
    if (run.request.dryRun) {
        outcome.state = CopyState::WouldGo;
    } else if (run.request.way == Way::Reflink) {
        reflink(pair, outcome);
    } else {
        takeAwayAndFinish(run, pair, outcome);
        noteTouched(run, pair);
    }
    return outcome;
}

bool stopAsked(const HandOverRequest& request) {
    return request.stop.stop_requested() || StopOnSignals::signalled();
}

int64_t copyCount(const TFileTree& copyTree) {
    int64_t copies = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        if (group->Files.Count() > 1) copies = checkedAdd(copies, group->Files.Count() - 1);
    return copies;
}

void addUp(HandOverSummary& summary, const CopyOutcome& outcome, Way way) {
    switch (outcome.state) {
    case CopyState::WouldGo:
        summary.wouldGo = checkedAdd(summary.wouldGo, 1);
        break;
    case CopyState::LeftAlone:
        summary.leftAlone = checkedAdd(summary.leftAlone, 1);
        break;
    case CopyState::Stranded:
        summary.stranded = checkedAdd(summary.stranded, 1);
        break;
    case CopyState::NothingToDo:
        summary.nothingToDo = checkedAdd(summary.nothingToDo, 1);
        break;
    case CopyState::Done:
        summary.done = checkedAdd(summary.done, 1);
        if (way == Way::Reflink) {
            summary.bytesShared = checkedAdd(summary.bytesShared, outcome.size);
            break;
        }
        summary.bytesUpTo = checkedAdd(summary.bytesUpTo, outcome.size);
        if (outcome.soleLink) summary.bytesFreed = checkedAdd(summary.bytesFreed, outcome.size);
        break;
    }
}

bool wayRefusal(Reason reason) {
    return reason == Reason::NoTrash || reason == Reason::OtherFileSystem ||
           reason == Reason::NoReflink || reason == Reason::LinkLimit ||
           reason == Reason::OwnerDiffers;
}

} // namespace

bool isNote(Reason reason) {
    return reason == Reason::EmptyFile || reason == Reason::AlreadyShared ||
           reason == Reason::DeletedWhileOpen;
}

WayCheck wayCanWork(Way way, const TFileTree& copyTree, const std::vector<HeldRoot>& roots) {
    HandOverRequest request;
    request.way = way;
    request.dryRun = true;
    request.roots = roots;
    Run run{request};
    WayCheck answer;
    // One answer per pair of file systems: the way's refusals depend on those, not the file.
    std::map<std::pair<uint64_t, uint64_t>, bool> decided;
    bool noted = false;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const TFileItem* keptItem = group->Files.Last();
        for (const TFileItem* copy = group->Files.First(); copy != keptItem; copy = copy->Next) {
            if (decided.contains({copy->Device, keptItem->Device})) continue;
            Expected kept = expectedOf(*keptItem);
            Pair pair{*copy, *keptItem, kept, {}, {}};
            const Check refused = openPair(run, pair);
            if (!refused || refused.reason == Reason::AlreadyShared) return {true, Reason::None, 0};
            // An empty file, or one deleted while open, says nothing of the file system: only
            // that it needs nothing.
            if (isNote(refused.reason)) {
                noted = true;
                continue;
            }
            if (answer.reason == Reason::None) answer = {false, refused.reason, refused.error};
            if (wayRefusal(refused.reason)) decided[{copy->Device, keptItem->Device}] = true;
        }
    }
    if (answer.reason == Reason::None) answer.canWork = noted;
    return answer;
}

HandOverResult handOver(const TFileTree& copyTree, const HandOverRequest& request) {
    HandOverResult result;
    Run run{request};
    const int64_t total = copyCount(copyTree);
    int64_t handled = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const TFileItem* keptItem = group->Files.Last();
        if (!keptItem) continue;
        Expected kept = expectedOf(*keptItem);
        Check keptFailure;
        for (const TFileItem* copy = group->Files.First(); copy != keptItem; copy = copy->Next) {
            CopyOutcome outcome = outcomeFor(*copy, *keptItem);
            if (stopAsked(request)) {
                result.summary.stopped = true;
                leave(outcome, {Reason::Stopped, 0});
            } else {
                outcome = handOne(run, *copy, *keptItem, kept, keptFailure);
            }
            addUp(result.summary, outcome, request.way);
            if (request.onOutcome) request.onOutcome(outcome);
            result.outcomes.push_back(std::move(outcome));
            handled = checkedAdd(handled, 1);
            if (request.progress) request.progress(handled, total);
        }
    }
    return result;
}

} // namespace vellicor
