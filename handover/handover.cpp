// The driver of the hand-over: copies in batches, each copy's checks, take-away, checks again
// and finishing step in CopyTree order, with the flushes that make a power cut at any instant
// recoverable; see handover.h for the steps and threads.
#include "handover/handover.h"

#include "catalogue/checked.h"
#include "catalogue/file_id.h"
#include "handover/copy_checks.h"
#include "handover/flush_group.h"
#include "handover/freed_space.h"
#include "handover/journal.h"
#include "handover/leftovers.h"
#include "handover/link_step.h"
#include "handover/overlay_guard.h"
#include "handover/put_back.h"
#include "handover/reflink_step.h"
#include "handover/take_away.h"
#include "handover/trash_layout.h"
#include "platform/descriptor_budget.h"
#include "platform/race_hook.h"
#include "platform/safe_delete.h"
#include "results/choices.h"
#include "results/partition.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vellicor {
namespace {

// Copies whose journals share one flush. Measured on 5,000 copies of 64 KiB in folders of ten
// on ext4, xfs and btrfs images on a virtual disk: the hand-over took 5.3 s with batches of 8,
// 3.1 s with 32, 2.6 s from 64 on for ext4; xfs kept gaining up to 128 (2.9 s) and btrfs, whose
// flushes cost most, up to 256 (3.6 s against 4.4 s with 64).
constexpr size_t kBatchCopies = 256;
// What one copy of a batch holds open: the copy, the kept file, their folders, the journal
// and the .trashinfo.
constexpr size_t kDescriptorsPerCopy = 6;
// A copy's absolute path from this length on is not restorable from a Trash.
constexpr size_t kTrashPathMax = 4096;
// The threads that take the copies of a batch away side by side, one copy group each at a time
// (the hand-over's own thread among them), and the fewest groups worth them: with fewer, a stop
// ends the run right after the one copy in hand.
constexpr unsigned kMostLaneThreads = 8;
constexpr size_t kLeastLanesForHelpers = 16;

// What one copy group shares: its kept file as the hand-over has left it, and the failure
// that keeps the group's other copies where they are.
struct GroupState {
    const TFileItem& keptItem;
    Expected kept;
    Check keptFailure;
};

// One copy of a batch, from its checks to its journal's removal.
struct Slot {
    Slot(size_t at, const TFileItem& item, GroupState& state, CopyOutcome first)
        : index(at), copy(item), group(state), outcome(std::move(first)) {}
    size_t index; // in CopyTree order
    const TFileItem& copy;
    GroupState& group;
    HeldFile copyFile;
    HeldFile keptFile;
    CopyOutcome outcome;
    Journal journal;
    PrivateName taken;
    TrashFound trash;
    UniqueFd info;            // the .trashinfo written, until the batch's flush
    bool keepJournal = false; // the journal stays: recover still has something to do
    bool settled = false;
};

using Batch = std::vector<std::unique_ptr<Slot>>;

struct Run {
    Run(const HandOverRequest& asked, std::vector<CopyOutcome>& list, int64_t copies)
        : request(asked), outcomes(list), total(copies), trashes(!asked.dryRun),
          settled(static_cast<size_t>(copies)) {}
    const HandOverRequest& request;
    std::vector<CopyOutcome>& outcomes;
    int64_t total = 0;
    Placer places{}; // the run's one reading of the mount table: mount ids are reused
    Shield shield = shieldOf(request.protectedFolders, places);
    OverlayGuard overlays{places};
    TrashFinder trashes;
    // The change time the run itself left on each inode it renamed or unlinked a name of, so
    // that a copy with a second name in the tree is not taken for changed when its turn comes.
    std::unordered_map<FileId, int64_t, FileIdHash> touched;
    // What the lanes of a batch share: the outcomes, the callbacks, touched and the fault.
    std::mutex shared;
    std::vector<bool> settled; // by CopyTree index: the outcome is final
    size_t reported = 0;       // outcomes told to onOutcome and progress, in CopyTree order
    std::atomic<bool> stopped{false};
    // A callback's fault, or one no copy's step caught: raised again once the batch is settled.
    std::exception_ptr fault;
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
    // A fault's words were written into the outcome where it was caught.
    if (!why.detail.empty()) outcome.detail = std::move(why.detail);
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

std::string absoluteFolder(std::string_view path) {
    std::string folder = absolute(path);
    folder.resize(folder.rfind('/'));
    return folder.empty() ? "/" : folder;
}

// Runs one step of one copy; a fault it throws is that copy's failure, never the run's end.
template <typename Step> Check guarded(CopyOutcome& outcome, Step&& step) {
    try {
        return step();
    } catch (const std::exception& fault) {
        outcome.detail = fault.what();
    } catch (...) {
        outcome.detail = "an unknown fault";
    }
    return {Reason::Unexpected, 0};
}

bool stopAsked(const HandOverRequest& request) {
    return request.stop.stop_requested() || StopOnSignals::signalled();
}

// The outcomes settled without a gap before them, told in CopyTree order: a copy refused at
// once waits for the copies of its batch before it.
void tellSettled(Run& run) {
    const HandOverRequest& request = run.request;
    for (; run.reported < run.settled.size() && run.settled[run.reported]; ++run.reported) {
        try {
            if (request.onOutcome) request.onOutcome(run.outcomes[run.reported]);
            if (request.progress)
                request.progress(static_cast<int64_t>(run.reported) + 1, run.total);
        } catch (...) {
            if (!run.fault) run.fault = std::current_exception();
        }
    }
}

// The outcome is final: it takes its place and the callbacks hear of it in turn.
void settle(Run& run, Slot& slot) {
    const std::lock_guard lock(run.shared);
    if (slot.settled) return;
    slot.settled = true;
    run.outcomes[slot.index] = slot.outcome;
    run.settled[slot.index] = true;
    tellSettled(run);
}

// Runs each(0) to each(count - 1), on the hand-over's thread and, for many, on helpers too, in
// no set order. A fault each does not catch is kept for the run to raise once the batch is
// settled.
template <typename Each> void sideBySide(Run& run, size_t count, Each&& each) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next++) < count;) {
            try {
                each(i);
            } catch (...) {
                const std::lock_guard lock(run.shared);
                if (!run.fault) run.fault = std::current_exception();
            }
        }
    };
    const size_t wanted =
        count < kLeastLanesForHelpers
            ? 1
            : std::min<size_t>(
                  count, std::clamp(std::thread::hardware_concurrency(), 1u, kMostLaneThreads));
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to be had: the threads there are take what is left.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

Check recordFlags(const TFileItem& copy, const TFileItem& kept) {
    switch (choiceOn(copy)) {
    case CopyChoice::Protected:
        return {Reason::Protected, 0};
    case CopyChoice::Spared:
        return {Reason::Spared, 0};
    case CopyChoice::ActOn:
        break;
    }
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
    if (copy.Id() == kept.Id()) return {Reason::SameFile, 0};
    return {};
}

// The Trash of this copy, found for its own folder.
Check trashFor(Run& run, Slot& slot) {
    if (absolute(slot.copy.Path).size() >= kTrashPathMax) return {Reason::TrashPathTooLong, 0};
    return run.trashes.find(slot.copyFile.folder.get(), absoluteFolder(slot.copy.Path), slot.trash);
}

// What the way needs that the file systems may refuse, asked before anything changes; and a
// link or reflink that would gain nothing.
Check wayAllows(Run& run, Slot& slot) {
    const Way way = run.request.way;
    if ((way == Way::Link || way == Way::Reflink) && slot.copyFile.st.st_size == 0)
        return {Reason::EmptyFile, 0};
    switch (way) {
    case Way::Delete:
        return {};
    case Way::Trash:
        return trashFor(run, slot);
    case Way::Link:
        return linkAllowed(slot.copyFile, slot.keptFile);
    case Way::Reflink:
        if (Check capable = reflinkCapable(slot.keptFile.file.get(), slot.copyFile.file.get()))
            return capable;
        return alreadyShared(slot.keptFile.file.get(), slot.copyFile.file.get(),
                             slot.copyFile.st.st_size);
    }
    return {};
}

Expected expectedCopy(Run& run, const TFileItem& copy) {
    Expected expected = expectedOf(copy);
    const std::lock_guard lock(run.shared);
    const auto touched = run.touched.find(copy.Id());
    if (touched != run.touched.end()) expected.changeTime = touched->second;
    return expected;
}

void noteTouched(Run& run, const Slot& slot) {
    struct stat st {};
    if (slot.copyFile.st.st_nlink > 1 && ::fstat(slot.copyFile.file.get(), &st) == 0) {
        const std::lock_guard lock(run.shared);
        run.touched[FileId{st.st_dev, st.st_ino}] = expectedOf(st).changeTime;
    }
}

bool keptReason(Reason r) {
    return r == Reason::KeptMissing || r == Reason::KeptChanged || r == Reason::KeptReplaced ||
           r == Reason::KeptNotRegular || r == Reason::KeptUnreachable;
}

// (a), the part that needs nothing of the run's own: both files opened and checked. Safe on
// any thread while no lane has the copy's group in hand.
Check openBoth(Run& run, Slot& slot) {
    const TFileItem& keptItem = slot.group.keptItem;
    if (Check flags = recordFlags(slot.copy, keptItem)) return flags;
    const std::vector<HeldRoot>& roots = run.request.roots;
    if (Check kept =
            openChecked(keptItem.Path, slot.group.kept, Role::Kept, true, slot.keptFile, roots))
        return kept;
    if (Check copy = openChecked(slot.copy.Path, expectedCopy(run, slot.copy), Role::Copy, true,
                                 slot.copyFile, roots))
        return copy;
    if (slot.copyFile.st.st_dev == slot.keptFile.st.st_dev &&
        slot.copyFile.st.st_ino == slot.keptFile.st.st_ino)
        return {Reason::SameFile, 0};
    return {};
}

// (a), the rest, on the hand-over's thread: where the folders lie and what the way needs.
Check judgePair(Run& run, Slot& slot) {
    const TFileItem& keptItem = slot.group.keptItem;
    const std::string copyFolder = folderPath(slot.copy.Path);
    const std::string keptFolder = folderPath(keptItem.Path);
    if (Check shielded =
            checkNotProtected(slot.copyFile.folder.get(), copyFolder, run.shield, run.places))
        return shielded;
    if (Check view = run.overlays.check({slot.copyFile.folder.get(), copyFolder},
                                        {slot.keptFile.folder.get(), keptFolder}))
        return view;
    if (!run.request.dryRun && (run.request.way == Way::Delete || run.request.way == Way::Link))
        slot.outcome.freeing =
            run.overlays.layerFreeing({slot.copyFile.folder.get(), copyFolder}, slot.copyFile.leaf);
    return wayAllows(run, slot);
}

// (a): both files opened and checked, and what the way needs.
Check openPair(Run& run, Slot& slot) {
    if (Check opened = openBoth(run, slot)) return opened;
    return judgePair(run, slot);
}

// The kept file's change time moves with each link made to it or dropped.
void refreshKept(Slot& slot) {
    struct stat st {};
    if (::fstat(slot.keptFile.file.get(), &st) == 0)
        slot.group.kept.changeTime = expectedOf(st).changeTime;
}

void reflink(Slot& slot) {
    int64_t shared = 0;
    const Check done =
        shareAll(slot.keptFile.file.get(), slot.copyFile.file.get(), slot.copy.Size, shared);
    if (done) return leave(slot.outcome, done);
    slot.outcome.state = CopyState::Done;
}

// ---- (b) The journals: written, then flushed together with their folders.

Check describeBoth(Slot& slot) {
    Examined copy, kept;
    if (const int error = examine(slot.copyFile.file.get(), copy))
        return {Reason::CopyUnreachable, error};
    if (const int error = examine(slot.keptFile.file.get(), kept))
        return {Reason::KeptUnreachable, error};
    slot.journal.copy = copy.identity;
    slot.journal.kept = kept.identity;
    slot.journal.name = slot.copyFile.leaf;
    return {};
}

// The Trash entry's name and the whole .trashinfo text, fixed before the copy leaves its name.
void planTrashEntry(Slot& slot, std::time_t now) {
    const TrashPlace& place = *slot.trash.place;
    const std::string& leaf = slot.copyFile.leaf;
    const std::string stored = place.home                    ? absolute(slot.copy.Path)
                               : slot.trash.belowTop.empty() ? leaf
                                                             : slot.trash.belowTop + "/" + leaf;
    slot.journal.trashDevice = place.device;
    slot.journal.trashInode = place.inode;
    slot.journal.trashPath = place.path;
    slot.journal.info = trashInfoText(stored, now);
}

Check writeJournal(Run& run, Slot& slot, std::time_t now) {
    if (Check described = describeBoth(slot)) return described;
    slot.journal.way = run.request.way;
    std::string base;
    bool free = false;
    if (run.request.way == Way::Trash) {
        planTrashEntry(slot, now);
        base = entryBase(slot.copyFile.leaf);
        free = entryFree(*slot.trash.place, base);
    }
    const auto text = [&](std::string_view hex) {
        if (run.request.way == Way::Trash)
            slot.journal.entry = free ? base : base + "." + std::string(hex);
        return journalText(slot.journal);
    };
    if (Check reserved = PrivateName::reserve(slot.copyFile.folder.get(), text, slot.taken))
        return reserved;
    if (run.request.way == Way::Trash) slot.trash.place->reserved.insert(slot.journal.entry);
    return {};
}

void dropUnused(Run& run, Slot& slot, Check why) {
    leave(slot.outcome, why);
    if (slot.taken.reserved()) {
        try {
            slot.taken.dropJournal();
        } catch (...) {
            slot.keepJournal = true;
        }
    }
    settle(run, slot);
}

// Each failure of a flush, as its slot's reason; a slot is named once.
template <typename Failed>
void flushBatch(Batch& batch, FlushGroup& group, Reason reason, Failed&& failed) {
    std::set<size_t> named;
    for (const FlushGroup::Failure& failure : group.run()) {
        Slot& slot = *batch[failure.owner];
        if (slot.settled || !named.insert(failure.owner).second) continue;
        if (!failure.fault.empty()) slot.outcome.detail = failure.fault;
        failed(slot, Check{failure.fault.empty() ? reason : Reason::Unexpected, failure.error});
    }
}

void leaveJournal(Run& run, Slot& slot, int error);
void addStepEnd(const Run& run, FlushGroup& group, const Slot& slot, size_t owner);
void dropJournals(Run& run, Batch& batch);

// (b) for this batch and (g) for the one before, in one flush: this batch's journals and the
// folders the last batch changed are made durable together; then the last batch's journals go.
void journalBatch(Run& run, Batch& batch, Batch& previous) {
    const std::time_t now = std::time(nullptr);
    std::vector<Slot*> live;
    for (const auto& slot : batch)
        if (!slot->settled) live.push_back(slot.get());
    // Each copy's journal written apart; the Trash's entry names are chosen one after another.
    std::vector<Check> written(live.size());
    const auto write = [&](size_t i) {
        written[i] = guarded(live[i]->outcome, [&] { return writeJournal(run, *live[i], now); });
    };
    if (run.request.way == Way::Trash)
        for (size_t i = 0; i < live.size(); ++i) write(i);
    else
        sideBySide(run, live.size(), write);
    FlushGroup group;
    std::vector<Slot*> owners;
    for (size_t i = 0; i < live.size(); ++i) {
        Slot* const slot = live[i];
        if (written[i]) {
            dropUnused(run, *slot, written[i]);
            continue;
        }
        group.file(slot->taken.journal(), owners.size());
        group.folder(folderPath(slot->copy.Path), slot->copyFile.folder.get(), owners.size());
        owners.push_back(slot);
    }
    const size_t ended = owners.size(); // owners from here on are the last batch's
    for (const auto& slot : previous) {
        if (!slot->taken.reserved()) continue;
        addStepEnd(run, group, *slot, owners.size());
        owners.push_back(slot.get());
    }
    std::set<Slot*> named;
    for (const FlushGroup::Failure& failure : group.run()) {
        Slot& slot = *owners[failure.owner];
        if (failure.owner >= ended) {
            // The step's end may not be on the disk: the journal stays for recover to check.
            slot.keepJournal = true;
            if (slot.outcome.leftJournal.empty()) leaveJournal(run, slot, failure.error);
            continue;
        }
        if (slot.settled || !named.insert(&slot).second) continue;
        if (!failure.fault.empty()) slot.outcome.detail = failure.fault;
        dropUnused(
            run, slot,
            {failure.fault.empty() ? Reason::JournalFailed : Reason::Unexpected, failure.error});
    }
    dropJournals(run, previous);
}

// ---- (c) to (f) for one copy.

// The copy is under its private name (or its name shows the kept file): puts it back, or says
// where it stays.
void goBack(Run& run, Slot& slot, Check why) {
    CopyOutcome& outcome = slot.outcome;
    const int folder = slot.copyFile.folder.get();
    const std::string privatePath = folderPath(slot.copy.Path) + slot.taken.name();
    try {
        if (slot.info && removeTrashInfo(*slot.trash.place, slot.journal.entry, slot.info.get()))
            slot.keepJournal = true; // recover removes it once the copy is back
        slot.info.reset();
        int error = 0;
        const Restored back = restoreCopy(folder, slot.copyFile.leaf, slot.taken.name(),
                                          slot.journal.copy, slot.journal.kept, true, error);
        if (run.request.way == Way::Link) refreshKept(slot);
        switch (back) {
        case Restored::BackLinkLeft:
            slot.keepJournal = true;
            [[fallthrough]];
        case Restored::Back:
        case Restored::Nothing:
            return leave(outcome, why);
        case Restored::NameTaken:
        case Restored::Foreign:
        case Restored::Failed:
            break;
        }
        // The journal stays, so a later recover can put it back once the name is free.
        slot.keepJournal = true;
        strand(outcome, {why.reason, why.error ? why.error : error}, privatePath);
    } catch (const std::exception& fault) {
        slot.keepJournal = true;
        if (outcome.detail.empty()) outcome.detail = fault.what();
        strand(outcome, why, privatePath);
    }
}

// (b) for one copy: it leaves its name; for a link, the kept file's new link takes the name.
Check takeAwayCopy(Run& run, Slot& slot) {
    const int folder = slot.copyFile.folder.get();
    raceHook(RacePoint::BeforeTakeAway, slot.copy.Path);
    if (run.request.way != Way::Link) return takeAway(folder, slot.copyFile.leaf, slot.taken);
    const Check away =
        exchangeForLink(folder, slot.copyFile.leaf, slot.taken, slot.keptFile.file.get());
    refreshKept(slot);
    return away;
}

// The copy's name went for good: its bytes are freed when no other name, no overlay's lower
// layer and no other file's or snapshot's extents hold them.
Check unlinkTaken(Slot& slot) {
    const int file = slot.copyFile.file.get();
    const bool lower = slot.outcome.freeing == Freeing::LowerLayer;
    const Freeing extents =
        lower ? Freeing::LowerLayer
              : extentsFreeing(file, static_cast<uint64_t>(slot.copyFile.st.st_size));
    if (const int error = unlinkName(slot.copyFile.folder.get(), slot.taken.name().c_str()))
        return {Reason::UnlinkFailed, error};
    struct stat st {};
    slot.outcome.soleLink = ::fstat(file, &st) == 0 && st.st_nlink == 0;
    if (!slot.outcome.soleLink)
        slot.outcome.freeing = Freeing::OtherNames;
    else if (slot.outcome.freeing != Freeing::Unknown || extents != Freeing::Certain)
        slot.outcome.freeing = extents;
    return {};
}

// (c) to (e) but the Trash's move: the checks after the take-away, then the way's last step.
Check checkAndFinish(Run& run, Slot& slot) {
    raceHook(RacePoint::AfterTakeAway, slot.copy.Path);
    if (Check checked = checkAfterTakeAway(slot.copyFile, slot.taken.name(), expectedOf(slot.copy),
                                           slot.group.keptItem.Path, slot.keptFile, slot.group.kept,
                                           run.request.roots))
        return checked;
    raceHook(RacePoint::BeforeFinish, slot.copy.Path);
    if (run.request.way != Way::Trash) return unlinkTaken(slot);
    return writeTrashInfo(*slot.trash.place, slot.journal.entry, slot.journal.info, slot.info);
}

void finished(Run& run, Slot& slot) {
    slot.outcome.state = CopyState::Done;
    if (run.request.way == Way::Trash) slot.outcome.soleLink = slot.copyFile.st.st_nlink == 1;
}

// The kept file as its group's record has it now: a copy opened while an earlier one was in
// hand meets a change made meanwhile before it leaves its name.
Check keptUnchanged(const Slot& slot) {
    struct stat st {};
    if (::fstat(slot.keptFile.file.get(), &st) != 0) return {Reason::KeptUnreachable, errno};
    return compareStat(st, slot.group.kept, Role::Kept, true);
}

void takeAwayOne(Run& run, Slot& slot) {
    if (stopAsked(run.request)) {
        run.stopped = true;
        return dropUnused(run, slot, {Reason::Stopped, 0});
    }
    if (!slot.group.keptFailure) slot.group.keptFailure = keptUnchanged(slot);
    if (slot.group.keptFailure) return dropUnused(run, slot, slot.group.keptFailure);
    if (Check away = guarded(slot.outcome, [&] { return takeAwayCopy(run, slot); })) {
        // Nothing moved when the rename failed; whatever a fault left, goBack mends.
        if (away.reason == Reason::Unexpected || run.request.way == Way::Link)
            goBack(run, slot, away);
        else
            leave(slot.outcome, away);
        noteTouched(run, slot);
        return settle(run, slot);
    }
    const Check checked = guarded(slot.outcome, [&] { return checkAndFinish(run, slot); });
    if (checked)
        goBack(run, slot, checked);
    else if (run.request.way != Way::Trash)
        finished(run, slot);
    noteTouched(run, slot);
    if (checked || run.request.way != Way::Trash) settle(run, slot);
}

// ---- The lanes: a batch's copies taken side by side.

// Runs turn for each live slot of the batch, on the hand-over's thread and helpers: the copies
// of one group in order on one thread (they share the kept file and its record), different
// groups side by side. Each copy's own steps stay in their order; only different copies
// overlap. A fault no step caught is kept for the run to raise once the batch is settled.
// The lanes of a batch: [first, end) of each group with a live slot.
std::vector<std::pair<size_t, size_t>> lanesOf(const Batch& batch) {
    std::vector<std::pair<size_t, size_t>> lanes;
    for (size_t first = 0; first < batch.size();) {
        size_t end = first + 1;
        while (end < batch.size() && &batch[end]->group == &batch[first]->group) ++end;
        if (std::any_of(batch.begin() + static_cast<std::ptrdiff_t>(first),
                        batch.begin() + static_cast<std::ptrdiff_t>(end),
                        [](const auto& slot) { return !slot->settled; }))
            lanes.emplace_back(first, end);
        first = end;
    }
    return lanes;
}

bool manyLanes(const Batch& batch) {
    return lanesOf(batch).size() >= kLeastLanesForHelpers;
}

template <typename Turn> void inLanes(Run& run, Batch& batch, Turn&& turn) {
    const std::vector<std::pair<size_t, size_t>> lanes = lanesOf(batch);
    sideBySide(run, lanes.size(), [&](size_t lane) {
        for (size_t i = lanes[lane].first; i < lanes[lane].second; ++i)
            if (!batch[i]->settled) turn(*batch[i]);
    });
}

// ---- The Trash: the batch's .trashinfo files flushed together, then each copy moved.

void moveOne(Run& run, Slot& slot) {
    const TrashPlace& place = *slot.trash.place;
    const Check moved = guarded(slot.outcome, [&] {
        raceHook(RacePoint::TrashInfoWritten, slot.copy.Path);
        return moveIntoTrash(slot.copyFile.folder.get(), slot.taken.name(), place,
                             slot.journal.entry);
    });
    if (moved) return goBack(run, slot, moved);
    slot.info.reset();
    // Checked after the move as before it: the Trash now holds the very inode.
    const Check there = sameInodeAt(place.files.get(), slot.journal.entry.c_str(), slot.copyFile.st,
                                    Reason::PrivateNameHijacked);
    if (!there) return finished(run, slot);
    // Nothing is left under the private name to put back: say where the Trash holds it.
    strand(slot.outcome, there, place.path + "/files/" + slot.journal.entry);
}

void trashBatch(Run& run, Batch& batch) {
    FlushGroup group;
    for (size_t i = 0; i < batch.size(); ++i) {
        Slot& slot = *batch[i];
        if (slot.settled) continue;
        group.file(slot.info.get(), i);
        group.folder(slot.trash.place->path + "/info", slot.trash.place->info.get(), i);
    }
    flushBatch(batch, group, Reason::TrashInfoFailed, [&](Slot& slot, Check why) {
        goBack(run, slot, why);
        settle(run, slot);
    });
    inLanes(run, batch, [&](Slot& slot) {
        moveOne(run, slot);
        settle(run, slot);
    });
}

// ---- The batch's end: the folders it changed flushed once, then its journals go.

void leaveJournal(Run& run, Slot& slot, int error) {
    slot.outcome.leftJournal =
        folderPath(slot.copy.Path) + slot.taken.name() + std::string(kJournalSuffix);
    slot.outcome.leftJournalError = error;
    const std::lock_guard lock(run.shared);
    run.outcomes[slot.index] = slot.outcome;
}

// What a slot's step changed: its folder, and for the Trash the Trash's files/ and info/. Its
// journal serves to commit an ordered log when the group holds no file of its own there.
void addStepEnd(const Run& run, FlushGroup& group, const Slot& slot, size_t owner) {
    group.anchor(slot.taken.journal(), owner);
    group.folder(folderPath(slot.copy.Path), slot.copyFile.folder.get(), owner);
    if (run.request.way != Way::Trash || !slot.trash.place) return;
    const TrashPlace& place = *slot.trash.place;
    group.folder(place.path + "/files", place.files.get(), owner);
    group.folder(place.path + "/info", place.info.get(), owner);
}

// The journals of a batch whose step ends are durable, but those recover still needs.
void dropJournals(Run& run, Batch& batch) {
    sideBySide(run, batch.size(), [&](size_t i) {
        Slot* const slot = batch[i].get();
        if (!slot->taken.reserved() || slot->keepJournal) return;
        if (slot->outcome.state == CopyState::Done)
            raceHook(RacePoint::AfterFinish, slot->copy.Path);
        int error = 0;
        try {
            error = slot->taken.dropJournal();
        } catch (...) {
            error = EIO;
        }
        if (error) leaveJournal(run, *slot, error);
    });
}

// The last batch's end, when no batch follows to share its flush.
void endRun(Run& run, Batch& last) {
    Batch none;
    journalBatch(run, none, last);
}

// A reflink needs no journal: the kernel shares storage only where the bytes are equal, and
// the copy keeps its name throughout.
void reflinkOne(Run& run, Slot& slot) {
    if (stopAsked(run.request)) {
        run.stopped = true;
        leave(slot.outcome, {Reason::Stopped, 0});
    } else if (const Check failed = guarded(slot.outcome, [&] {
                   reflink(slot);
                   return Check{};
               })) {
        leave(slot.outcome, failed);
    }
    settle(run, slot);
}

// (b) before the lanes: the batch's journals made durable, with the step ends of older.
void startBatch(Run& run, Batch& batch, Batch& older) {
    if (run.request.way != Way::Reflink) journalBatch(run, batch, older);
    older.clear();
}

// (b) to (f) of each copy, or its reflink.
void laneTurns(Run& run, Batch& batch) {
    if (run.request.way == Way::Reflink)
        return inLanes(run, batch, [&](Slot& slot) { reflinkOne(run, slot); });
    inLanes(run, batch, [&](Slot& slot) { takeAwayOne(run, slot); });
}

// The Trash's moves after the lanes, and every outcome of the batch settled.
void endBatch(Run& run, Batch& batch) {
    if (run.request.way == Way::Trash) trashBatch(run, batch);
    for (const auto& slot : batch) settle(run, *slot);
    if (run.request.way != Way::Trash) return;
    for (const auto& slot : batch)
        if (slot->trash.place) slot->trash.place->reserved.erase(slot->journal.entry);
}

// The copies of CopyTree in order, each with its group's shared state.
class Cursor {
public:
    explicit Cursor(const TFileTree& tree) : group_(tree.First()) { enterGroup(); }
    bool done() const { return !group_; }
    size_t index() const { return index_; }
    const TFileItem& copy() const { return *copy_; }
    GroupState& group() { return groups_.back(); }
    void advance() {
        ++index_;
        copy_ = copy_->Next;
        if (copy_ == group_->Files.Last()) {
            group_ = group_->Next;
            enterGroup();
        }
    }
    // Groups no slot of the batches alive (nor of the batch to come) refers to any more.
    void forgetPast(std::initializer_list<const Batch*> alive) {
        while (groups_.size() > 1) {
            const GroupState* oldest = &groups_.front();
            for (const Batch* batch : alive)
                if (std::any_of(batch->begin(), batch->end(),
                                [&](const auto& slot) { return &slot->group == oldest; }))
                    return;
            groups_.pop_front();
        }
    }

private:
    void enterGroup() {
        for (; group_; group_ = group_->Next) {
            const TFileItem* kept = group_->Files.Last();
            if (!kept || group_->Files.First() == kept) continue;
            copy_ = group_->Files.First();
            groups_.push_back(GroupState{*kept, expectedOf(*kept), {}});
            return;
        }
    }
    const TFileGroup* group_;
    const TFileItem* copy_ = nullptr;
    size_t index_ = 0;
    std::deque<GroupState> groups_;
};

// Three batches hold their descriptors at once: one whose folders are flushed, one in its
// lanes, the next one filled meanwhile.
size_t batchSize(const HandOverRequest& request) {
    const size_t wanted = request.batchCopies ? request.batchCopies : kBatchCopies;
    return std::max<size_t>(1, std::min(wanted, descriptorsForRun() / (3 * kDescriptorsPerCopy)));
}

// Opens and checks copies until the batch is full, or up to the group inFlight (whose other
// copies a batch's lanes have in hand); those refused are settled at once. The files of many
// copies are opened side by side; the rest of each copy's checks, and what they decide, go in
// CopyTree order.
void fillBatch(Run& run, Cursor& cursor, Batch& batch, size_t size,
               const GroupState* inFlight = nullptr) {
    while (!cursor.done() && batch.size() < size) {
        Batch next;
        for (; !cursor.done() && batch.size() + next.size() < size; cursor.advance()) {
            GroupState& group = cursor.group();
            if (&group == inFlight) break;
            next.push_back(std::make_unique<Slot>(cursor.index(), cursor.copy(), group,
                                                  outcomeFor(cursor.copy(), group.keptItem)));
        }
        if (next.empty()) return;
        std::vector<Check> opened(next.size());
        const bool stop = stopAsked(run.request);
        if (!stop)
            sideBySide(run, next.size(), [&](size_t i) {
                Slot& slot = *next[i];
                if (!slot.group.keptFailure)
                    opened[i] = guarded(slot.outcome, [&] { return openBoth(run, slot); });
            });
        for (size_t i = 0; i < next.size(); ++i) {
            auto& slot = next[i];
            GroupState& group = slot->group;
            Check refused = stop                ? Check{Reason::Stopped, 0}
                            : group.keptFailure ? group.keptFailure
                            : opened[i]
                                ? opened[i]
                                : guarded(slot->outcome, [&] { return judgePair(run, *slot); });
            if (refused.reason == Reason::Stopped) run.stopped = true;
            if (refused && keptReason(refused.reason) && !group.keptFailure)
                group.keptFailure = refused;
            if (refused)
                leave(slot->outcome, refused);
            else if (run.request.dryRun)
                slot->outcome.state = CopyState::WouldGo;
            else {
                batch.push_back(std::move(slot));
                continue;
            }
            settle(run, *slot);
        }
        if (stop || (inFlight && !cursor.done() && &cursor.group() == inFlight)) return;
    }
}

void addFreeing(HandOverSummary& summary, const CopyOutcome& outcome) {
    switch (outcome.freeing) {
    case Freeing::Certain:
        summary.bytesFreed = checkedAdd(summary.bytesFreed, outcome.size);
        return;
    case Freeing::Unknown:
        summary.bytesUnknown = checkedAdd(summary.bytesUnknown, outcome.size);
        summary.copiesUnknown = checkedAdd(summary.copiesUnknown, 1);
        return;
    case Freeing::OtherNames:
    case Freeing::SharedExtents:
    case Freeing::LowerLayer:
        summary.bytesHeld = checkedAdd(summary.bytesHeld, outcome.size);
        summary.copiesHeld = checkedAdd(summary.copiesHeld, 1);
        return;
    }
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
        if (way == Way::Trash) {
            if (outcome.soleLink) summary.bytesFreed = checkedAdd(summary.bytesFreed, outcome.size);
            break;
        }
        addFreeing(summary, outcome);
        break;
    }
}

bool wayRefusal(Reason reason) {
    return reason == Reason::NoTrash || reason == Reason::OtherFileSystem ||
           reason == Reason::NoReflink || reason == Reason::LinkLimit ||
           reason == Reason::OwnerDiffers;
}

} // namespace

bool isChoice(Reason reason) {
    return reason == Reason::Protected || reason == Reason::Spared;
}

bool isNote(Reason reason) {
    return reason == Reason::EmptyFile || reason == Reason::AlreadyShared ||
           reason == Reason::DeletedWhileOpen;
}

WayCheck wayCanWork(Way way, const TFileTree& copyTree, const std::vector<HeldRoot>& roots) {
    HandOverRequest request;
    request.way = way;
    request.dryRun = true;
    request.roots = roots;
    std::vector<CopyOutcome> outcomes;
    Run run(request, outcomes, 0);
    WayCheck answer;
    // One answer per pair of file systems: the way's refusals depend on those, not the file.
    std::map<std::pair<uint64_t, uint64_t>, bool> decided;
    bool noted = false;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const TFileItem* keptItem = group->Files.Last();
        if (!keptItem) continue;
        GroupState state{*keptItem, expectedOf(*keptItem), {}};
        for (const TFileItem* copy = group->Files.First(); copy != keptItem; copy = copy->Next) {
            if (decided.contains({copy->Device, keptItem->Device})) continue;
            Slot slot(0, *copy, state, {});
            const Check refused = guarded(slot.outcome, [&] { return openPair(run, slot); });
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
    const int64_t total = planOf(copyTree).allCopies();
    result.outcomes.resize(static_cast<size_t>(total));
    Run run(request, result.outcomes, total);
    const size_t size = batchSize(request);
    Cursor cursor(copyTree);
    // older: lanes done, its folders flushed with the next batch's journals, then its journals
    // go. current: in its lanes, on helper threads when it has many, while the hand-over's
    // thread opens, checks and journals the next batch.
    Batch older, current;
    fillBatch(run, cursor, current, size);
    startBatch(run, current, older);
    while (!run.fault && (!current.empty() || !cursor.done())) {
        Batch next;
        std::thread flight;
        if (!cursor.done() && manyLanes(current)) {
            try {
                flight = std::thread([&] { laneTurns(run, current); });
            } catch (const std::system_error&) {
                // No thread to be had: the lanes run here, before the next batch.
            }
        }
        if (!flight.joinable()) laneTurns(run, current);
        const GroupState* inFlight =
            flight.joinable() && !current.empty() ? &current.back()->group : nullptr;
        if (!run.fault) {
            fillBatch(run, cursor, next, size, inFlight);
            startBatch(run, next, older);
        }
        if (flight.joinable()) flight.join();
        endBatch(run, current);
        if (next.empty() && !cursor.done() && !run.fault) {
            fillBatch(run, cursor, next, size);
            startBatch(run, next, older);
        }
        older = std::move(current);
        current = std::move(next);
        cursor.forgetPast({&older, &current});
    }
    endRun(run, older);
    endRun(run, current);
    if (run.fault) std::rethrow_exception(run.fault);
    for (const CopyOutcome& outcome : result.outcomes) addUp(result.summary, outcome, request.way);
    result.summary.stopped = run.stopped.load();
    return result;
}

} // namespace vellicor
