// The hand-over: the one way a copy leaves its name, whether it is deleted, moved to the Trash,
// or replaced by a hard link or a reflink to the file that stays.
//
// The copies go in CopyTree order (every record of a group but the last is a copy; the last is
// the file that stays), in batches of the next copies:
//   (a) open each copy and its kept file without following links and check both through those
//       descriptors against their records (device, inode, size, modification and change time);
//       leave the copy alone when its record is Protected or Spared, when it or the kept file
//       lies in a Trash or a read-only snapshot, is what a stopped run left (a private name, a
//       journal) or the hidden name of a file deleted while open, or when its
//       folder lies below a protected folder, found now by device and inode walking up
//       through "..", and by its place (the run reads the mount table once, as it starts); a
//       link or reflink of an empty file, or a reflink of a pair that already shares all its
//       storage, is noted and touches nothing; for the Trash, find the Trash of the copy's
//       own mount and fix the entry's name and the whole .trashinfo text;
//   (b) write a journal beside each copy (who the copy and the kept file are, by device, inode
//       and birth time; its name; for the Trash, which Trash, the entry and its text) and make
//       the batch's journals durable together; then, copy by copy, take the copy away from its
//       name by a rename to its private name (".vellicor-" and 16 random hex digits; for a
//       link, an exchange with a new link to the kept file);
//   (c) check that the private name holds the inode opened in (a), and reopen the kept file by
//       its name: it must still be the inode of (a) (a view that shows one file twice loses the
//       kept name together with the copy's);
//   (d) compare the bytes of both again, through the descriptors;
//   (e) only then finish: unlink, or drop the exchanged-out inode; for the Trash, write the
//       batch's .trashinfo files, make them durable together, then move each copy in;
//   (f) on any failure, a fault thrown included, put the copy back under its name; if that name
//       was taken meanwhile, the copy stays under its private name and the outcome names it
//       (Stranded);
//   (g) make the folders the batch changed durable, then remove its journals.
// So a power cut at any instant leaves every name recoverable: recover reads the journals.
//
// Threads: handOver runs on the caller's thread. A batch of many copy groups has its steps (c)
// to (f) taken on short-lived helper threads, a group's copies in order on one thread and
// different groups side by side (its journals are written and removed side by side too), while
// the caller's thread opens, checks and journals the next batch and flushes the folders of the
// batch before. Every journal of a batch is durable before any of its copies leaves its name,
// and a batch's folders are durable before its journals go, as on one thread. The flushes on a
// file system that logs each file apart use helper threads as well. A stop request is honoured
// between copies only: each copy in hand (one, or one per helper thread) finishes or goes back.
// The catalogue is only read, never changed; a kept file's record copy inside the hand-over is
// brought up to date after each change the hand-over makes to it (a link changes its change
// time).
#pragma once

#include "catalogue/file_list.h"
#include "platform/path_open.h"
#include "readouts/scan_choices.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor {

enum class Way : uint8_t {
    Delete,  // unlinked for good
    Trash,   // moved to the Trash of its file system, restorable by any desktop's Trash
    Link,    // replaced by a hard link to the file that stays (later edits are shared)
    Reflink, // its storage shared with the file that stays (edits stay separate)
};

enum class CopyState : uint8_t {
    WouldGo,   // dry run: every check passed, nothing was touched
    Done,      // the copy went the chosen way
    LeftAlone, // the copy is where it was, untouched
    Stranded,  // the copy could not go back: it lies under strandedAt
    // Nothing to gain, so nothing touched: a note, not a refusal (an empty file to link or
    // reflink, a copy that already shares all its storage with the kept file).
    NothingToDo,
};

// Why a copy was left alone (or stranded). Each has a fixed meaning; error adds the errno
// where the system gave one.
enum class Reason : uint8_t {
    None,
    Stopped,             // a stop was requested before this copy's turn
    Protected,           // the record is marked protected
    Spared,              // the user said to leave it alone
    BelowProtected,      // the copy lies below a protected folder (checked now)
    Unreadable,          // the scan could not read it
    SameFile,            // the copy is the kept file under another name
    CopyUnreachable,     // a folder of its path is missing or was replaced by a link (error)
    CopyMissing,         // no file under the name
    CopyNotRegular,      // the name stands for something else than a regular file
    CopyReplaced,        // another file (device, inode) stands under the name
    CopyChanged,         // size or times differ from the record
    KeptUnreachable,     // as above, for the file that stays (error)
    KeptMissing,         //
    KeptNotRegular,      //
    KeptReplaced,        //
    KeptChanged,         //
    KeptNameLost,        // after the take-away the kept name no longer shows the kept file: a view
                         // of one file under two names (a FUSE mirror, a bind view)
    PrivateNameHijacked, // after the take-away the private name held another inode
    ContentDiffers,      // the bytes differ now
    ReadFailed,          // reading either file for the comparison failed (error)
    OverlayView,         // the pair joins an overlay mount whose layers cannot be resolved with
                         // another part of the tree: one may be a view of the other
    NoExchange,          // the file system cannot exchange two names atomically
    RenameFailed,        // taking away, putting back or moving failed (error)
    UnlinkFailed,        // (error)
    NoTrash,             // no usable Trash folder on the copy's file system (error)
    TrashInfoFailed,     // the .trashinfo could not be written (error)
    OtherFileSystem,     // a link cannot cross file systems
    LinkLimit,           // the kept file has as many links as its file system allows
    OwnerDiffers,        // owner, group or mode differ: a link would silently change them
    LinkFailed,          // (error)
    NoReflink,           // the file system does not share storage (error)
    ReflinkRefused,      // the kernel refused or found the bytes differ (error)
    JournalFailed,       // the recovery journal beside the copy could not be written (error)
    // The Trash's limits and the hand-over's own faults:
    TrashPathTooLong, // the copy's absolute path is 4,096 bytes or more: no desktop restores it
    TrashTopUnknown,  // the copy's path does not lead to the top of its file system found now
    TrashNameTaken,   // the name reserved in the Trash was taken by another program meanwhile
    Unexpected,       // a fault inside the hand-over of this copy (detail says which)
    // What a link would change, and what no run may take for a copy (detail names the first
    // difference: an attribute's name, or an inode flag as lsattr writes it).
    RightsDiffer,         // an attribute that bears rights (ACL, capability, security.*,
                          // trusted.*) differs between the two
    UserAttributeLost,    // the copy has a user.* attribute the kept file lacks or holds with
                          // another value
    InodeFlagsDiffer,     // immutable (i), append-only (a) or no copy-on-write (C) differs
    AttributesUnreadable, // the attributes or inode flags could not be read (error)
    EmptyFile,            // NothingToDo: a link or reflink of an empty file saves nothing
    AlreadyShared,        // NothingToDo: every byte already shares storage with the kept file
    InTrash,              // the copy lies in a Trash folder
    KeptInTrash,          // the file that stays lies in a Trash: emptying it would lose the data
    LeftByStoppedRun,     // the copy is a private name or journal a stopped run left
    KeptLeftByStoppedRun, // so is the file that stays
    PlaceUnknown,         // with protected folders: where the copy's folder lies could not be
                          // found, so it may be a view of one of them (error)
    // Files that cannot outlive their copies: in a snapshot as the scan (or the plan) marked
    // them, deleted while open by their names.
    InSnapshot,           // the copy lies in a read-only snapshot
    KeptInSnapshot,       // the file that stays lies in one: its rotation would lose the data
    DeletedWhileOpen,     // NothingToDo: the copy is the hidden name of a file deleted while open
    KeptDeletedWhileOpen, // the file that stays is one: it goes once its opener closes it
};

// Whether a reason is a note (the copy needs nothing) rather than a refusal.
bool isNote(Reason reason);
// Whether a copy was left alone by the user's choice (protected or spared), not for a fault.
bool isChoice(Reason reason);

// Delete and Link: what a copy's unlink gave back. Certain: its last name went, no overlay's
// lower layer holds it, and no extent of it is shared. Unknown: the file system cannot say
// whether its extents are shared (FUSE, NFS, or FIEMAP refused where extents can be shared).
// The rest are still held elsewhere.
enum class Freeing : uint8_t {
    Certain,
    Unknown,
    OtherNames,    // the inode kept another name
    SharedExtents, // another file or a snapshot shares some of its extents
    LowerLayer,    // an overlay's lower layer holds it: the view only hides it
};

struct CopyOutcome {
    std::string path;     // the copy's record path
    std::string keptPath; // the file that stays
    CopyState state = CopyState::LeftAlone;
    Reason reason = Reason::None;
    int error = 0;          // errno, where the reason has one
    std::string detail;     // what differs, where the reason names it; Unexpected: the fault
    std::string strandedAt; // Stranded: the private path the copy now lies under
    int64_t size = 0;
    // The copy's link count was 1 when it went: its bytes were freed, not just one name.
    bool soleLink = false;
    Freeing freeing = Freeing::Certain; // Done by Delete or Link
    // A journal that stays beside the copy's folder after its turn (it could not be removed,
    // or the step's end could not be flushed): recover clears it. leftJournalError: errno.
    std::string leftJournal;
    int leftJournalError = 0;
};

struct HandOverSummary {
    int64_t done = 0;
    int64_t wouldGo = 0;
    int64_t leftAlone = 0;
    int64_t stranded = 0;
    int64_t nothingToDo = 0;
    // Delete and Link: the bytes of copies freed for certain. Trash: what emptying the Trash
    // would free.
    int64_t bytesFreed = 0;
    int64_t bytesUpTo = 0; // every copy that went, whatever still holds its blocks
    // Delete and Link: copies whose freeing is Unknown, and those still held elsewhere.
    int64_t bytesUnknown = 0;
    int64_t copiesUnknown = 0;
    int64_t bytesHeld = 0;
    int64_t copiesHeld = 0;
    int64_t bytesShared = 0; // Reflink: bytes that now share storage with the kept file
    bool stopped = false;    // a stop request ended the run before every copy had its turn
};

struct HandOverResult {
    std::vector<CopyOutcome> outcomes; // one per copy, in CopyTree order
    HandOverSummary summary;
};

struct HandOverRequest {
    Way way = Way::Delete;
    // Nothing below these is ever acted on; checked at the moment of acting by device and
    // inode, so a folder renamed or reached by another path still holds, and by place, so a
    // bind mount of a folder below one holds too.
    std::vector<FolderIdentity> protectedFolders;
    // Checks as for real and says per copy how it would go; touches nothing.
    bool dryRun = false;
    // Called after each copy: copies handled so far, and all. Both callbacks hear of the copies
    // in CopyTree order, one call at a time, from the hand-over's thread or one of its helpers.
    std::function<void(int64_t done, int64_t total)> progress;
    // Called with each copy's outcome as soon as it and those before it are known (before
    // progress); a front end that cannot write it down asks for a stop.
    std::function<void(const CopyOutcome&)> onOutcome;
    // Honoured between copies (and so are SIGINT, SIGTERM and SIGHUP while a StopOnSignals
    // lives).
    std::stop_token stop;
    // Folders held open that every path lies below (a plan's FOLDERs): each file is opened
    // below the nearest, with no link followed and no way out of it. Empty: from "/" (or the
    // working folder), with no link followed.
    std::vector<HeldRoot> roots;
    // The copies whose journals are written and flushed together before their take-aways;
    // 0: the measured default. Fewer when the descriptors allow fewer.
    size_t batchCopies = 0;
};

// The copies of copyTree, each handed over the request's way (or only checked, for a dry
// run). Records need not come from a scan: a tree built from a plan works the same.
HandOverResult handOver(const TFileTree& copyTree, const HandOverRequest& request);

struct WayCheck {
    bool canWork = false;
    Reason reason = Reason::None; // why not, for the first pair that could not
    int error = 0;
};

// Whether the way can work for at least one copy of copyTree, asked of the file systems the
// copies lie on without changing anything (a reflink is tried with a zero-length share; a
// Trash folder is looked for, not made). Files are opened below roots, as handOver opens them.
WayCheck wayCanWork(Way way, const TFileTree& copyTree, const std::vector<HeldRoot>& roots = {});

// While one lives, SIGINT, SIGTERM and SIGHUP (a closed terminal or session) only ask the
// hand-over to stop between copies, and SIGPIPE is ignored, so that a write of the outcome to
// a reader that went fails instead of ending the process mid-copy; when it goes, the previous
// handlers return. A front end that wants the process to end as the signal asked reports what
// was done, then raises signalNumber() again.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // While one lives: a signal came. signalNumber() keeps which after the last one went.
    static bool signalled();
    static int signalNumber(); // 0 while none came
};

enum class RecoverState : uint8_t {
    PutBack,   // the file is under its name again
    NameTaken, // another file holds its name: it stays under its private name
    Unknown,   // no journal says what its name was: it stays under its private name
    Cleared,   // a journal without a file (the run ended between two steps): removed
    // A .trashinfo the run wrote for a copy that never reached the Trash's files/: removed
    // (privatePath names it).
    TrashInfoRemoved,
    Failed, // the system refused (error)
    // What recover checks before it obeys a journal, and what it mends:
    ForeignJournal,     // not the user's own journal (owner, a link, writable by others):
                        // left alone (privatePath names it, owner its owner)
    UnsafeJournal,      // unreadable, too long, or naming more than one name in its folder
    ForeignFile,        // the private name holds neither of its journal's files: left alone
    TrashNotFound,      // the Trash found now for the folder is not the journal's: left alone
    TrashInfoRewritten, // a .trashinfo cut short, written again from its journal (privatePath)
    TrashInfoTaken,     // the copy is in the Trash, its .trashinfo's name holds another entry
    JournalStays,       // a journal that could not be removed (error)
    ModesNotKept,       // a note: this file system keeps no owners or modes, so the journals'
                        // were not checked
};

struct RecoverOutcome {
    std::string privatePath; // where the file was found
    std::string path;        // its name, where the journal told it
    RecoverState state = RecoverState::Failed;
    int error = 0;
    int64_t owner = -1; // ForeignJournal: the journal's owner
};

// A journal or private name that recover leaves where it is: the run did not put it back.
bool leftBehind(RecoverState state);

// Every private name a killed run left below folder (walked without recursion and without
// following links), each put back under its name.
std::vector<RecoverOutcome> recover(const std::string& folder);

// Short English wordings for the headless front end; detail (what differs, or what a fault
// said) after the reason.
std::string describe(Reason reason, int error, std::string_view detail = {});
std::string describe(const CopyOutcome& outcome); // its reason, error and detail
std::string describeLeftJournal(const CopyOutcome& outcome);
std::string describe(const RecoverOutcome& outcome);

} // namespace vellicor
