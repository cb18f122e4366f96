// Listing folders and examining files on other threads, ahead of the walk: the walk itself
// stays one thread, to keep its order, and takes every result in that order.
//
// Each folder the walk will meet is a WalkFolder. Its listing (open it, learn who it is, read
// its entries) and each examination of its files are claimed once, by a helper or by the walk,
// whichever comes first: the walk waits only for a call a helper is already in, and does itself
// whatever no helper has started. So a walk with helpers records what a walk without them does.
//
// Helpers take the task the walk will reach first (depth first, entry by entry), and list no
// more folders ahead of the walk than the run's descriptors allow: each holds its descriptor
// until the walk takes it. A task whose folder's descriptor the walk gave up is left to the walk,
// and offered again when the walk opens that folder again.
//
// How many helpers, per file system (device): none at first; then one, two, four... while the
// requests it answers per second rise, and back to the last count that raised them once they do
// not. A network share answers many requests at once; a FUSE driver of one thread answers one at
// a time, and there more threads only slow the walk.
#pragma once

#include "platform/unique_fd.h"
#include "scan/exclude_rules.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vellicor {

// What one examination (fstatat, no link followed) found: what the walk keeps of a file.
struct EntryExamined {
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modTime = 0;    // ns
    int64_t changeTime = 0; // ns
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t links = 0; // at most UINT32_MAX
    int error = 0;      // errno when the examination failed; nothing else is set then
};

EntryExamined examineEntry(int folderFd, const char* name);

// A folder's descriptor, shared by the walk and the helpers that work in the folder: the walk may
// give its hold up while a helper still uses it; the descriptor closes with the last hold.
class SharedFd {
public:
    SharedFd() = default;
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;
    ~SharedFd();

    // Takes fd as the first hold; only once the last hold has gone (or none was ever taken).
    void install(UniqueFd fd);
    // Takes one more hold, while any is held; false when the descriptor is gone.
    bool hold();
    void release();
    int get() const { return fd_.load(std::memory_order_relaxed); }

private:
    std::atomic<int> holds_{0};
    std::atomic<int> fd_{-1};
};

struct WalkEntry {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t name;      // offset of the NUL-terminated name in the listing's names
    unsigned char type; // as listed: DT_UNKNOWN where the file system does not say
    // Folders: their WalkFolder in children (once made); regular or untyped entries: their
    // examination, counted in the listing's order; otherwise kNone.
    uint32_t slot = kNone;
};

class WalkAhead;
class ExamWindow;

// Claims of a listing or an examination: taken once, by a helper or by the walk.
enum class Claim : uint8_t { Open, Helper, Done, Walk };

// Where a folder lies in the walk's order: the entries that lead to it from its FOLDER. Keys
// hold only the keys above them, so that they can be compared and climbed from any thread while
// the folders themselves come and go. Counted by hand: a chain 100,000 deep goes one key at a
// time, never by a destructor calling the next.
struct WalkKey {
    WalkKey* const parent; // holds one count of it; none for a FOLDER
    const uint32_t entry;  // its entry in the parent's listing
    const uint32_t depth;
    const uint32_t root;                 // the FOLDER it lies below
    std::atomic<bool> taken{false};      // the walk entered it
    std::atomic<bool> passedOver{false}; // the walk will enter neither it nor what lies below

    WalkKey(WalkKey* parent, uint32_t entry, uint32_t root);
    void hold() { counts_.fetch_add(1, std::memory_order_relaxed); }
    static void letGo(WalkKey* key);

private:
    std::atomic<uint32_t> counts_{1};
};

// One count of a key.
class KeyRef {
public:
    explicit KeyRef(WalkKey* key) : key_(key) {}
    KeyRef(const KeyRef&) = delete;
    KeyRef& operator=(const KeyRef&) = delete;
    ~KeyRef() { WalkKey::letGo(key_); }
    WalkKey* get() const { return key_; }
    WalkKey* operator->() const { return key_; }
    WalkKey& operator*() const { return *key_; }

private:
    WalkKey* key_;
};

// A folder from the moment its parent is listed until the walk is done with it. Its parent holds
// it (until the walk takes it), as do the tasks queued for it; it holds what lies below it.
class WalkFolder {
public:
    // parent: the folder whose entry it is (which outlives every use of it here), or none.
    WalkFolder(WalkFolder* parent, uint32_t entry, uint32_t root);
    ~WalkFolder();
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;

    const char* name() const { return parent->names.data() + parent->entries[key->entry].name; }

    WalkFolder* const parent;
    const KeyRef key;
    std::vector<ExcludeRules::States> states; // its folder's rules, set when it is made

    std::atomic<uint8_t> claim{static_cast<uint8_t>(Claim::Open)};
    std::atomic<bool> gaveUp{false}; // a helper left a task of it for want of its descriptor

    // Written by whoever claimed the listing, read by the walk once it is Done.
    int openError = 0;    // the open failed: nothing below is set
    int examineError = 0; // the open folder could not be examined
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t mountId = 0; // 0 where statx does not give it
    bool listed = false;  // entries hold its listing (not when it lies on another device)
    int listError = 0;    // the listing failed part-way (errno)
    std::vector<WalkEntry> entries;
    std::string names;
    std::vector<std::shared_ptr<WalkFolder>> children;
    std::vector<uint32_t> examined; // the entry of each examination, in order
    uint32_t windowFiles = 0;       // examinations per window; 0: the walk does them all
    bool prepared = false;          // children and examinations made ready for helpers

    SharedFd fd;
    bool holdsFd = false; // this folder's own hold: the walk's, once taken

    // The walk's, once taken: windows of examinations by their number.
    std::vector<std::shared_ptr<ExamWindow>> windows;

private:
    friend class WalkAhead;
    std::atomic<WalkAhead*> counted_{nullptr}; // counts among the folders listed ahead there
};

// A run of one folder's examinations, taken in order by the walk and from the back by a helper.
class ExamWindow {
public:
    ExamWindow(uint32_t firstOrdinal, uint32_t count);

    uint32_t first() const { return first_; }
    uint32_t count() const { return count_; }

private:
    friend class WalkAhead;
    struct Slot {
        std::atomic<uint8_t> claim{static_cast<uint8_t>(Claim::Open)};
        EntryExamined result;
        std::shared_ptr<WalkFolder> child; // an untyped entry that is a folder, made ready to list
    };
    uint32_t first_, count_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<int64_t> back_; // slots below this are still to claim from the back
};

// A mutex that spins a little before it sleeps: the helpers' queues are held for a microsecond
// or two at a time, and sleeping on each meeting would cost more than the work.
class SpinningMutex {
public:
    SpinningMutex();
    ~SpinningMutex();
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;
    void lock() { ::pthread_mutex_lock(&mutex_); }
    void unlock() { ::pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }

private:
    pthread_mutex_t mutex_;
};

class WalkAhead {
public:
    struct Limits {
        unsigned helpers = 0; // threads at most; 0: the walk does everything itself
        size_t folders = 0;   // folders listed ahead of the walk at most (one descriptor each)
        bool fixed = false;   // start every helper at once and never steer their number (tests)
    };

    WalkAhead(const ExcludeRules& excludes, Limits limits);
    ~WalkAhead(); // stops and joins the helpers
    WalkAhead(const WalkAhead&) = delete;
    WalkAhead& operator=(const WalkAhead&) = delete;

    bool active() const { return limits_.helpers > 0; }

    // Reads the listing of folder, whose descriptor it holds, with folder's states; with helpers,
    // makes its subfolders and its first windows. Returns the requests it made.
    unsigned list(WalkFolder& folder);
    // Hands a listed folder's subfolders and first windows to the helpers.
    void offer(const std::shared_ptr<WalkFolder>& folder);
    // Whether some file system has helpers now: folders listed before were not made ready for
    // them, and the walk prepares what is left of them (from its entry from on) and offers it.
    bool helping() const { return helping_.load(std::memory_order_relaxed); }
    void prepare(WalkFolder& folder, size_t from);

    // The walk reaches folder (a child): true when a helper listed it (wait for one in the act);
    // false when the walk claimed it and must list it itself. Either way it is the walk's now.
    bool take(WalkFolder& folder);
    // The walk reaches the examination ordinal of folder: true with what a helper found (waiting
    // for one in the act), and the folder it made ready if it is one; false when the walk must
    // examine the entry itself.
    bool take(const std::shared_ptr<WalkFolder>& folder, uint32_t ordinal, EntryExamined& out,
              std::shared_ptr<WalkFolder>& child);
    // Whether a helper has examined the entry of that ordinal (nothing is claimed).
    bool examinedAhead(const WalkFolder& folder, uint32_t ordinal) const;
    // The walk will not enter folder: nothing below it is done any more.
    void passOver(WalkFolder& folder);
    // The walk holds folder's descriptor again: what helpers gave up for want of it is offered.
    void revive(const std::shared_ptr<WalkFolder>& folder);
    // Requests the walk made itself on device, counted with the helpers' for the rates.
    void countWalkRequests(uint64_t device, unsigned requests);
    // An open refused for want of descriptors: fewer folders ahead from now on.
    void fewerAhead();
    // The FOLDER is walked: nothing queued for it is wanted any more.
    void endRoot();
    // Stops and joins the helpers and drops every task: the walk is over (or failed).
    void stop();

    // Examinations in a window at most, and how far ahead of the walk a folder's are made.
    static constexpr uint32_t kMostWindowFiles = 64;
    static constexpr uint32_t kFilesAhead = 256;

private:
    friend class WalkFolder;
    struct Task {
        std::shared_ptr<WalkFolder> owner;  // whose entry it is
        uint32_t entry;                     // in owner's listing: where the walk meets it
        std::shared_ptr<WalkFolder> folder; // to list; or
        std::shared_ptr<ExamWindow> window; // to examine
    };
    struct Lane; // one file system's tasks and helpers

    static bool before(const Task& a, const Task& b);
    void makeWindows(const std::shared_ptr<WalkFolder>& folder, size_t upTo,
                     std::vector<Task>& tasks);
    void push(std::vector<Task>& tasks);  // under mutex_
    Lane& laneOf(uint64_t device);        // under mutex_
    bool pick(Task& task, Lane*& chosen); // under mutex_
    bool roomForOneMore() const;          // under mutex_
    unsigned run(const Task& task, std::vector<Task>& made);
    unsigned listAhead(const std::shared_ptr<WalkFolder>& folder, std::vector<Task>& made);
    unsigned examineAhead(const Task& task, std::vector<Task>& made);
    unsigned examineAll(const std::shared_ptr<WalkFolder>& folder, std::vector<Task>& made);
    static uint32_t windowFilesOn(const Lane& lane);
    std::shared_ptr<WalkFolder> folderFor(const std::shared_ptr<WalkFolder>& owner, uint32_t entry,
                                          const EntryExamined& examined);
    void steer(Lane& lane, std::chrono::steady_clock::time_point now); // under mutex_
    void steerFromWalk();
    void startHelpers(); // under mutex_
    void helperLoop(std::stop_token stop);
    static bool abandoned(const WalkKey& key);

    const ExcludeRules& excludes_;
    Limits limits_;
    SpinningMutex mutex_;
    std::condition_variable_any ready_;
    std::vector<std::unique_ptr<Lane>> lanes_; // guarded by mutex_
    std::atomic<size_t> ahead_{0};             // folders listed ahead of the walk
    size_t mostAhead_;                         // guarded by mutex_
    unsigned idle_ = 0;                        // guarded by mutex_
    const unsigned processors_;
    // Some lane has helpers: listings are made ready for them (the walk's own, read anywhere).
    std::atomic<bool> helping_{false};
    // The walk's own: its last lane, and when the rates are due again.
    uint64_t walkDevice_ = UINT64_MAX;
    Lane* walkLane_ = nullptr;
    unsigned walkCalls_ = 0;
    std::chrono::steady_clock::time_point walkSteersAt_{};
    std::vector<std::jthread> helpers_; // guarded by mutex_; last: they use all of the above
};

} // namespace vellicor
