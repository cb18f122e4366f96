// Helpers that list folders and examine files ahead of the walk, in the walk's order.
#include "scan/walk_ahead.h"

#include "platform/file_time.h"
#include "platform/processors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vellicor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kListingBuffer = size_t{64} << 10;
// A helper is in one call, a few microseconds on a local disk: spin about that long before
// sleeping.
constexpr unsigned kSpinsBeforeWait = 256;
// A lane's rate is taken over at least this long and this many requests. Its helpers are doubled
// (four times as many where each request waits long) while the requests it answers per second
// rise by at least kWorthDoubling: where the walk itself is what holds them back, they do not.
constexpr auto kSteerEvery = std::chrono::milliseconds(5);
constexpr uint64_t kLeastRequests = 8;
constexpr double kWorthDoubling = 1.2;
constexpr double kSlowRequest = 200e-6;
// A window's examinations take about this long on its device: many windows of a few files on a
// slow share, so that many helpers share one folder; few of many files on a local disk, where
// the helper that lists a folder of no more files than that examines them itself.
constexpr double kWindowSeconds = 100e-6;
constexpr uint32_t kWindowFilesUnmeasured = 16;
// A lane whose helpers spend less than this share of their time on a processor waits on its
// device: it may have more helpers than there are processors.
constexpr double kWaitingShare = 0.5;
constexpr unsigned kBusySampleEvery = 16;

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint8_t kOpen = static_cast<uint8_t>(Claim::Open);
constexpr uint8_t kHelper = static_cast<uint8_t>(Claim::Helper);
constexpr uint8_t kDone = static_cast<uint8_t>(Claim::Done);
constexpr uint8_t kWalk = static_cast<uint8_t>(Claim::Walk);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Waits while a helper holds the claim; returns what it became (Done, or Open if given back).
uint8_t awaitHelper(std::atomic<uint8_t>& claim) {
    uint8_t now = claim.load(std::memory_order_acquire);
    for (unsigned spins = 0; now == kHelper && spins < kSpinsBeforeWait; ++spins) {
        pause();
        now = claim.load(std::memory_order_acquire);
    }
    while (now == kHelper) {
        claim.wait(kHelper, std::memory_order_acquire);
        now = claim.load(std::memory_order_acquire);
    }
    return now;
}

void settle(std::atomic<uint8_t>& claim, uint8_t to) {
    claim.store(to, std::memory_order_release);
    claim.notify_all();
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

ExcludeRules::Kind kindOf(unsigned char type) {
    return type == DT_DIR       ? ExcludeRules::Kind::Folder
           : type == DT_UNKNOWN ? ExcludeRules::Kind::Unknown
                                : ExcludeRules::Kind::File;
}

double secondsOf(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

EntryExamined examineEntry(int folderFd, const char* name) {
    EntryExamined out;
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.error = errno;
        return out;
    }
    out.size = st.st_size;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.modTime = nanoseconds(st.st_mtim);
    out.changeTime = nanoseconds(st.st_ctim);
    out.mode = st.st_mode;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.links = static_cast<uint32_t>(std::min<uint64_t>(st.st_nlink, UINT32_MAX));
    return out;
}

SharedFd::~SharedFd() {
    if (holds_.load(std::memory_order_relaxed) > 0) ::close(fd_.load(std::memory_order_relaxed));
}

void SharedFd::install(UniqueFd fd) {
    fd_.store(fd.release(), std::memory_order_relaxed);
    holds_.store(1, std::memory_order_release);
}

bool SharedFd::hold() {
    int now = holds_.load(std::memory_order_acquire);
    while (now > 0)
        if (holds_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return true;
    return false;
}

void SharedFd::release() {
    const int fd = fd_.load(std::memory_order_relaxed);
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) ::close(fd);
}

SpinningMutex::SpinningMutex() {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

SpinningMutex::~SpinningMutex() {
    ::pthread_mutex_destroy(&mutex_);
}

WalkKey::WalkKey(WalkKey* parent, uint32_t entry, uint32_t root)
    : parent(parent), entry(entry), depth(parent ? parent->depth + 1 : 0), root(root) {
    if (parent) parent->hold();
}

void WalkKey::letGo(WalkKey* key) {
    while (key && key->counts_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        WalkKey* const up = key->parent;
        delete key;
        key = up;
    }
}

WalkFolder::WalkFolder(WalkFolder* parent, uint32_t entry, uint32_t root)
    : parent(parent), key(new WalkKey(parent ? parent->key.get() : nullptr, entry, root)) {}

WalkFolder::~WalkFolder() {
    if (holdsFd) fd.release();
    if (WalkAhead* pool = counted_.exchange(nullptr)) pool->ahead_.fetch_sub(1);
}

ExamWindow::ExamWindow(uint32_t firstOrdinal, uint32_t count)
    : first_(firstOrdinal), count_(count), slots_(std::make_unique<Slot[]>(count)), back_(count) {}

struct WalkAhead::Lane {
    explicit Lane(uint64_t device) : device(device) {}
    const uint64_t device;
    std::vector<Task> lists, windows; // heaps, the task the walk meets first on top
    unsigned cap = 0, running = 0;
    // The probe: the best rate so far and the helpers that gave it.
    bool measured = false, settled = false, warming = false, doubted = false;
    unsigned bestCap = 0;
    double bestRate = 0;
    Clock::time_point since{};
    uint64_t requestsSince = 0;
    double requestSeconds = 0; // what one request takes a helper, smoothed; 0 until measured
    double busyShare = 0; // of a helper's time in its tasks, how much on a processor (0: not known)
    std::atomic<uint64_t> helperRequests{0};
    alignas(64) std::atomic<uint64_t> walkRequests{0}; // written by the walk alone
};

WalkAhead::WalkAhead(const ExcludeRules& excludes, Limits limits)
    : excludes_(excludes), limits_(limits), mostAhead_(limits.folders),
      processors_(usableProcessors()), helping_(limits.fixed && limits.helpers > 0) {}

WalkAhead::~WalkAhead() {
    stop();
}

void WalkAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        for (std::jthread& helper : helpers_) helper.request_stop();
    }
    std::vector<std::jthread> helpers;
    {
        std::lock_guard lock(mutex_);
        helpers.swap(helpers_);
    }
    helpers.clear(); // joins
    endRoot();
}

void WalkAhead::endRoot() {
    std::vector<std::unique_ptr<Lane>> lanes;
    std::lock_guard lock(mutex_);
    for (auto& lane : lanes_) {
        lanes.push_back(std::make_unique<Lane>(lane->device));
        std::swap(lanes.back()->lists, lane->lists);
        std::swap(lanes.back()->windows, lane->windows);
    }
    // The tasks go with `lanes`, after the lock: their folders close descriptors as they go.
    (void)lanes;
}

unsigned WalkAhead::list(WalkFolder& folder) {
    thread_local std::vector<char> buffer(kListingBuffer);
    unsigned requests = 0;
    const int fd = folder.fd.get();
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
        ++requests;
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            folder.listError = errno;
            break;
        }
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const char* record = buffer.data() + at;
            unsigned short length = 0;
            std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
            const char* name = record + offsetof(dirent64, d_name);
            if (!isDotOrDotDot(name)) {
                folder.entries.push_back(
                    {static_cast<uint32_t>(folder.names.size()),
                     static_cast<unsigned char>(record[offsetof(dirent64, d_type)])});
                folder.names.append(name);
                folder.names.push_back('\0');
            }
            at += length;
        }
    }
    folder.listed = true;
    if (helping()) prepare(folder, 0);
    return requests;
}

// What helpers will do in the folder, from its entry from on: each subfolder a WalkFolder, each
// file an examination.
void WalkAhead::prepare(WalkFolder& folder, size_t from) {
    folder.prepared = true;
    const size_t count = excludes_.anchoredCount();
    std::vector<ExcludeRules::States> next(count);
    for (auto i = static_cast<uint32_t>(from); i < folder.entries.size(); ++i) {
        WalkEntry& entry = folder.entries[i];
        const char* name = folder.names.data() + entry.name;
        if (!excludes_.empty() && excludes_.judge(name, kindOf(entry.type), folder.states.data(),
                                                  next.data()) == ExcludeRules::Verdict::Excluded)
            continue;
        if (entry.type == DT_DIR) {
            entry.slot = static_cast<uint32_t>(folder.children.size());
            folder.children.push_back(std::make_shared<WalkFolder>(&folder, i, folder.key->root));
            folder.children.back()->states = next;
        } else if (entry.type == DT_REG || entry.type == DT_UNKNOWN) {
            entry.slot = static_cast<uint32_t>(folder.examined.size());
            folder.examined.push_back(i);
        }
    }
}

void WalkAhead::offer(const std::shared_ptr<WalkFolder>& folder) {
    if (folder->children.empty() && folder->examined.empty()) return;
    std::vector<Task> tasks;
    for (const auto& child : folder->children)
        tasks.push_back({folder, child->key->entry, child, {}});
    std::lock_guard lock(mutex_);
    makeWindows(folder, 0, tasks);
    push(tasks);
}

// Windows of folder's examinations, from those made so far up to the one holding upTo plus
// kFilesAhead. Under mutex_, which gives the lane's window size.
void WalkAhead::makeWindows(const std::shared_ptr<WalkFolder>& folder, size_t upTo,
                            std::vector<Task>& tasks) {
    const size_t count = folder->examined.size();
    if (count == 0) return;
    if (folder->windowFiles == 0) folder->windowFiles = windowFilesOn(laneOf(folder->device));
    const size_t files = folder->windowFiles;
    const size_t last = std::min(count, upTo + kFilesAhead);
    for (size_t first = folder->windows.size() * files; first < last; first += files) {
        const auto size = static_cast<uint32_t>(std::min(files, count - first));
        auto window = std::make_shared<ExamWindow>(static_cast<uint32_t>(first), size);
        folder->windows.push_back(window);
        tasks.push_back({folder, folder->examined[first], {}, std::move(window)});
    }
}

uint32_t WalkAhead::windowFilesOn(const Lane& lane) {
    if (lane.requestSeconds <= 0) return kWindowFilesUnmeasured;
    return static_cast<uint32_t>(
        std::clamp(kWindowSeconds / lane.requestSeconds, 1.0, double{kMostWindowFiles}));
}

bool WalkAhead::take(WalkFolder& folder) {
    for (;;) {
        uint8_t expected = kOpen;
        if (folder.claim.compare_exchange_strong(expected, kWalk, std::memory_order_acq_rel)) {
            folder.key->taken.store(true, std::memory_order_release);
            return false;
        }
        if (expected == kHelper) expected = awaitHelper(folder.claim);
        if (expected == kDone) break;
    }
    folder.key->taken.store(true, std::memory_order_release);
    if (WalkAhead* pool = folder.counted_.exchange(nullptr)) pool->ahead_.fetch_sub(1);
    return true;
}

bool WalkAhead::take(const std::shared_ptr<WalkFolder>& folder, uint32_t ordinal,
                     EntryExamined& out, std::shared_ptr<WalkFolder>& child) {
    WalkFolder& f = *folder;
    const size_t files = f.windowFiles;
    if (files == 0) return false;
    const size_t number = ordinal / files;
    if (ordinal % files == 0 &&
        f.windows.size() * files < std::min(f.examined.size(), size_t{ordinal} + kFilesAhead)) {
        std::vector<Task> tasks;
        std::lock_guard lock(mutex_);
        makeWindows(folder, ordinal, tasks);
        push(tasks);
    }
    if (number >= f.windows.size() || !f.windows[number]) return false;
    ExamWindow& window = *f.windows[number];
    const uint32_t at = ordinal - window.first_;
    ExamWindow::Slot& slot = window.slots_[at];
    uint8_t expected = kOpen;
    bool byHelper = false;
    if (!slot.claim.compare_exchange_strong(expected, kWalk, std::memory_order_acq_rel)) {
        awaitHelper(slot.claim);
        out = slot.result;
        child = std::move(slot.child);
        byHelper = true;
    }
    if (at + 1 == window.count_) f.windows[number].reset();
    return byHelper;
}

bool WalkAhead::examinedAhead(const WalkFolder& folder, uint32_t ordinal) const {
    if (folder.windowFiles == 0) return false;
    const size_t number = ordinal / folder.windowFiles;
    if (number >= folder.windows.size() || !folder.windows[number]) return false;
    const ExamWindow& window = *folder.windows[number];
    return window.slots_[ordinal - window.first_].claim.load(std::memory_order_acquire) == kDone;
}

void WalkAhead::passOver(WalkFolder& folder) {
    folder.key->passedOver.store(true, std::memory_order_release);
}

void WalkAhead::revive(const std::shared_ptr<WalkFolder>& folder) {
    if (!active() || !folder->gaveUp.exchange(false)) return;
    std::vector<Task> tasks;
    for (const auto& child : folder->children)
        if (child && child->claim.load(std::memory_order_acquire) == kOpen)
            tasks.push_back({folder, child->key->entry, child, {}});
    for (const auto& window : folder->windows)
        if (window && window->slots_[window->count_ - 1].claim.load() == kOpen)
            tasks.push_back({folder, folder->examined[window->first_], {}, window});
    std::lock_guard lock(mutex_);
    push(tasks);
}

void WalkAhead::countWalkRequests(uint64_t device, unsigned requests) {
    if (!active()) return;
    if (device != walkDevice_) {
        std::lock_guard lock(mutex_);
        walkLane_ = &laneOf(device);
        walkDevice_ = device;
    }
    walkLane_->walkRequests.store(walkLane_->walkRequests.load(std::memory_order_relaxed) +
                                      requests,
                                  std::memory_order_relaxed);
    // With no helper at work nothing else steers: look at the clock at every request then.
    if (!helping() || ++walkCalls_ % 64 == 0) steerFromWalk();
}

void WalkAhead::steerFromWalk() {
    if (limits_.fixed) return;
    const auto now = Clock::now();
    if (now < walkSteersAt_) return;
    walkSteersAt_ = now + kSteerEvery / 4;
    std::lock_guard lock(mutex_);
    for (auto& lane : lanes_) steer(*lane, now);
}

void WalkAhead::fewerAhead() {
    std::lock_guard lock(mutex_);
    mostAhead_ /= 2;
}

WalkAhead::Lane& WalkAhead::laneOf(uint64_t device) {
    for (auto& lane : lanes_)
        if (lane->device == device) return *lane;
    lanes_.push_back(std::make_unique<Lane>(device));
    Lane& lane = *lanes_.back();
    if (limits_.fixed) {
        lane.cap = limits_.helpers;
        lane.settled = true;
        startHelpers();
    }
    return lane;
}

// Whether (a.owner, a.entry) comes before (b.owner, b.entry) in the walk: climb the deeper key
// to the other's depth, then both to the folder they share, and compare the entries that lead
// down from there. Where one leads into the other's entry, that entry (a folder's listing) is
// first.
bool WalkAhead::before(const Task& a, const Task& b) {
    const WalkKey* x = a.owner->key.get();
    const WalkKey* y = b.owner->key.get();
    if (x->root != y->root) return x->root < y->root;
    uint32_t i = a.entry, j = b.entry;
    bool xClimbed = false, yClimbed = false;
    for (; x->depth > y->depth; x = x->parent, xClimbed = true) i = x->entry;
    for (; y->depth > x->depth; y = y->parent, yClimbed = true) j = y->entry;
    for (; x != y; x = x->parent, y = y->parent) {
        i = x->entry;
        j = y->entry;
        xClimbed = yClimbed = true;
    }
    if (i != j) return i < j;
    return yClimbed && !xClimbed;
}

bool WalkAhead::abandoned(const WalkKey& key) {
    for (const WalkKey* k = &key; k; k = k->parent) {
        if (k->passedOver.load(std::memory_order_acquire)) return true;
        if (k->taken.load(std::memory_order_acquire)) return false;
    }
    return false;
}

void WalkAhead::push(std::vector<Task>& tasks) {
    const auto later = [](const Task& a, const Task& b) { return before(b, a); };
    for (Task& task : tasks) {
        Lane& lane = laneOf(task.owner->device);
        std::vector<Task>& heap = task.folder ? lane.lists : lane.windows;
        heap.push_back(std::move(task));
        std::push_heap(heap.begin(), heap.end(), later);
    }
    // One helper, if one may start; it wakes the next if there is more (see helperLoop).
    if (!tasks.empty() && idle_ > 0 && roomForOneMore()) ready_.notify_one();
    tasks.clear();
}

// Whether a lane has a task queued and room for a helper to take it. Under mutex_.
bool WalkAhead::roomForOneMore() const {
    for (const auto& lane : lanes_)
        if (lane->running < lane->cap && (!lane->lists.empty() || !lane->windows.empty()))
            return true;
    return false;
}

bool WalkAhead::pick(Task& task, Lane*& chosen) {
    const auto later = [](const Task& a, const Task& b) { return before(b, a); };
    const auto staleList = [](const Task& t) {
        return t.folder->claim.load(std::memory_order_acquire) != kOpen ||
               abandoned(*t.folder->key);
    };
    const auto staleWindow = [](const Task& t) {
        return t.window->slots_[t.window->count_ - 1].claim.load(std::memory_order_acquire) !=
                   kOpen ||
               abandoned(*t.owner->key);
    };
    for (;;) {
        std::vector<Task>* best = nullptr;
        Lane* bestLane = nullptr;
        for (auto& lanePtr : lanes_) {
            Lane& lane = *lanePtr;
            if (lane.running >= lane.cap) continue;
            for (auto* heap : {&lane.lists, &lane.windows}) {
                const bool lists = heap == &lane.lists;
                while (!heap->empty() &&
                       (lists ? staleList(heap->front()) : staleWindow(heap->front()))) {
                    std::pop_heap(heap->begin(), heap->end(), later);
                    heap->pop_back();
                }
                if (heap->empty() || (lists && ahead_.load() >= mostAhead_)) continue;
                if (!best || before(heap->front(), best->front())) {
                    best = heap;
                    bestLane = &lane;
                }
            }
        }
        if (!best) return false;
        std::pop_heap(best->begin(), best->end(), later);
        task = std::move(best->back());
        best->pop_back();
        if (task.folder) {
            uint8_t expected = kOpen;
            if (!task.folder->claim.compare_exchange_strong(expected, kHelper,
                                                            std::memory_order_acq_rel))
                continue;
            ahead_.fetch_add(1);
            task.folder->counted_.store(this);
        }
        chosen = bestLane;
        return true;
    }
}

unsigned WalkAhead::run(const Task& task, std::vector<Task>& made) {
    return task.folder ? listAhead(task.folder, made) : examineAhead(task, made);
}

// A claimed folder: opened below its parent, examined, and listed when it lies on the parent's
// device (a crossing is for the walk to judge before anything below it is read).
unsigned WalkAhead::listAhead(const std::shared_ptr<WalkFolder>& folder, std::vector<Task>& made) {
    WalkFolder& parent = *folder->parent;
    const auto giveBack = [&] {
        if (WalkAhead* pool = folder->counted_.exchange(nullptr)) pool->ahead_.fetch_sub(1);
        settle(folder->claim, kOpen);
    };
    if (!parent.fd.hold()) {
        parent.gaveUp.store(true);
        giveBack();
        return 0;
    }
    const int fd = ::openat(parent.fd.get(), folder->name(), kFolderFlags);
    const int error = errno;
    parent.fd.release();
    if (fd < 0 && (error == EMFILE || error == ENFILE)) {
        giveBack(); // the walk opens it, with what it knows of giving descriptors back
        fewerAhead();
        return 1;
    }
    unsigned requests = 1;
    if (fd < 0) {
        folder->openError = error;
    } else {
        folder->fd.install(UniqueFd(fd));
        folder->holdsFd = true;
        struct statx sx {};
        ++requests;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0) {
            folder->examineError = errno;
        } else {
            folder->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
            folder->inode = sx.stx_ino;
            folder->mountId = sx.stx_mask & STATX_MNT_ID ? sx.stx_mnt_id : 0;
            if (folder->device == parent.device) {
                requests += list(*folder);
                for (const auto& child : folder->children)
                    made.push_back({folder, child->key->entry, child, {}});
                std::unique_lock lock(mutex_);
                folder->windowFiles = windowFilesOn(laneOf(folder->device));
                const bool few = folder->examined.size() <= folder->windowFiles;
                if (few) {
                    lock.unlock();
                    requests += examineAll(folder, made);
                    lock.lock();
                } else {
                    makeWindows(folder, 0, made);
                }
                // Queued before the walk can see the folder, so that it finds its first
                // examinations already taken.
                push(made);
            }
        }
    }
    settle(folder->claim, kDone);
    return requests;
}

unsigned WalkAhead::examineAhead(const Task& task, std::vector<Task>& made) {
    WalkFolder& owner = *task.owner;
    ExamWindow& window = *task.window;
    if (!owner.fd.hold()) {
        owner.gaveUp.store(true);
        return 0;
    }
    unsigned requests = 0;
    // From the back: the walk takes slots in order, so once it holds one it holds every one
    // before it.
    for (;;) {
        const int64_t index = window.back_.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (index < 0) break;
        ExamWindow::Slot& slot = window.slots_[index];
        uint8_t expected = kOpen;
        if (!slot.claim.compare_exchange_strong(expected, kHelper, std::memory_order_acq_rel))
            break;
        const uint32_t entry = owner.examined[window.first_ + static_cast<uint32_t>(index)];
        const WalkEntry& listed = owner.entries[entry];
        slot.result = examineEntry(owner.fd.get(), owner.names.data() + listed.name);
        ++requests;
        if (listed.type == DT_UNKNOWN && slot.result.error == 0 && S_ISDIR(slot.result.mode)) {
            slot.child = folderFor(task.owner, entry, slot.result);
            if (slot.child) made.push_back({task.owner, entry, slot.child, {}});
        }
        settle(slot.claim, kDone);
    }
    owner.fd.release();
    return requests;
}

// The few files of a folder this helper listed, examined before the walk can see the folder.
unsigned WalkAhead::examineAll(const std::shared_ptr<WalkFolder>& folder, std::vector<Task>& made) {
    const auto count = static_cast<uint32_t>(folder->examined.size());
    if (count == 0) return 0;
    auto window = std::make_shared<ExamWindow>(0, count);
    for (uint32_t at = 0; at < count; ++at) {
        ExamWindow::Slot& slot = window->slots_[at];
        const uint32_t entry = folder->examined[at];
        const WalkEntry& listed = folder->entries[entry];
        slot.result = examineEntry(folder->fd.get(), folder->names.data() + listed.name);
        if (listed.type == DT_UNKNOWN && slot.result.error == 0 && S_ISDIR(slot.result.mode)) {
            slot.child = folderFor(folder, entry, slot.result);
            if (slot.child) made.push_back({folder, entry, slot.child, {}});
        }
        slot.claim.store(kDone, std::memory_order_relaxed); // published with the folder
    }
    window->back_.store(0, std::memory_order_relaxed);
    folder->windows.push_back(std::move(window));
    return count;
}

// A folder the listing gave no type: made ready to list, unless the excludes leave it out.
std::shared_ptr<WalkFolder> WalkAhead::folderFor(const std::shared_ptr<WalkFolder>& owner,
                                                 uint32_t entry, const EntryExamined& examined) {
    (void)examined;
    auto folder = std::make_shared<WalkFolder>(owner.get(), entry, owner->key->root);
    if (excludes_.empty()) return folder;
    folder->states.resize(excludes_.anchoredCount());
    const char* name = owner->names.data() + owner->entries[entry].name;
    if (excludes_.judge(name, ExcludeRules::Kind::Folder, owner->states.data(),
                        folder->states.data()) == ExcludeRules::Verdict::Excluded)
        return nullptr;
    return folder;
}

// Under mutex_, after each task and from the walk now and then: the lane's requests per second
// since the last step, held against the best so far.
void WalkAhead::steer(Lane& lane, Clock::time_point now) {
    if (lane.settled) return;
    const uint64_t requests = lane.helperRequests.load(std::memory_order_relaxed) +
                              lane.walkRequests.load(std::memory_order_relaxed);
    const auto restart = [&] {
        lane.since = now;
        lane.requestsSince = requests;
    };
    if (lane.since == Clock::time_point{}) return restart();
    if (now - lane.since < kSteerEvery || requests - lane.requestsSince < kLeastRequests) return;
    if (lane.warming) { // the first stretch after a change: threads start, queues fill
        lane.warming = false;
        return restart();
    }
    // What the lane answered per second, the walk's requests and its helpers' together.
    const double elapsed = secondsOf(now - lane.since);
    const double rate = static_cast<double>(requests - lane.requestsSince) / elapsed;
    // Until a helper has measured a request, the walk's own rate stands for it.
    if (lane.cap == 0 && lane.requestSeconds == 0 && rate > 0) lane.requestSeconds = 1 / rate;
    restart();
    if (lane.measured && rate < lane.bestRate * kWorthDoubling) {
        // Once more before giving up on this count: a share's server starts its own threads as
        // the requests come, and a stretch can fall on a few slow answers.
        if (!lane.doubted) {
            lane.doubted = true;
            lane.warming = true;
            return;
        }
        lane.cap = lane.bestCap;
        lane.settled = true;
        startHelpers();
        return;
    }
    lane.doubted = false;
    lane.measured = true;
    lane.bestRate = rate;
    lane.bestCap = lane.cap;
    // From the walk alone straight to two: one helper mostly does what the walk waits for.
    // Helpers that mostly wait (on a share) may outnumber the processors; those that keep one
    // busy may not, or the walk itself would wait for one.
    const unsigned most = lane.busyShare > kWaitingShare
                              ? std::min(limits_.helpers, std::max(1u, processors_ - 1))
                              : limits_.helpers;
    // Where each request waits long on the device, four times as many at each step: the ramp
    // would otherwise take a good part of the walk.
    const unsigned step = lane.requestSeconds > kSlowRequest ? 4 : 2;
    const unsigned next = std::min(lane.cap == 0 ? step : lane.cap * step, most);
    if (next == lane.cap) {
        lane.settled = true;
        return;
    }
    lane.cap = next;
    lane.warming = true;
    startHelpers();
}

void WalkAhead::startHelpers() {
    unsigned wanted = 0;
    for (const auto& lane : lanes_) wanted += lane->cap;
    wanted = std::min(wanted, limits_.helpers);
    helping_.store(wanted > 0, std::memory_order_relaxed);
    while (helpers_.size() < wanted)
        helpers_.emplace_back([this](std::stop_token stop) { helperLoop(stop); });
    ready_.notify_all();
}

void WalkAhead::helperLoop(std::stop_token stop) {
    std::vector<Task> made;
    unsigned tasks = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        Task task;
        Lane* lane = nullptr;
        ++idle_;
        const bool got = ready_.wait(lock, stop, [&] { return pick(task, lane); });
        --idle_;
        if (!got) return;
        ++lane->running;
        if (idle_ > 0 && roomForOneMore()) ready_.notify_one();
        lock.unlock();
        // How much of its time a helper spends on a processor: asked now and then, as the
        // asking is a system call itself.
        const bool sampled = ++tasks % kBusySampleEvery == 0;
        const auto start = Clock::now();
        const double busyBefore = sampled ? threadSeconds() : 0;
        const unsigned requests = run(task, made);
        const double busy = sampled ? threadSeconds() - busyBefore : 0;
        const auto end = Clock::now();
        task = {}; // its folders may close descriptors as they go: not under the lock
        lock.lock();
        --lane->running;
        lane->helperRequests.fetch_add(requests, std::memory_order_relaxed);
        if (requests > 0) {
            const double took = secondsOf(end - start);
            const double each = took / requests;
            lane->requestSeconds =
                lane->requestSeconds > 0 ? 0.8 * lane->requestSeconds + 0.2 * each : each;
            if (sampled && took > 0) {
                const double share = std::min(1.0, busy / took);
                lane->busyShare = lane->busyShare > 0 ? 0.7 * lane->busyShare + 0.3 * share : share;
            }
        }
        push(made);
        if (!limits_.fixed) steer(*lane, end);
    }
}

} // namespace vellicor
