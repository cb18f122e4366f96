// The descriptor limit and the run's share of it.
#include "platform/descriptor_budget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vellicor {
namespace {

std::atomic<rlim_t> originalSoft{RLIM_INFINITY};

// Room kept outside the run's share: the window's own descriptors (sockets, fonts, icons, the
// event loop's), libraries that open files as they load, and a front end's output.
size_t marginFor(rlim_t soft) {
    return std::clamp<size_t>(static_cast<size_t>(std::min<rlim_t>(soft, 1 << 20) / 16), 8, 256);
}

// Descriptors the process's table is made room for at once. The kernel grows the table by
// doubling, and in a process of several threads each growth waits for an RCU grace period
// (measured: 17 to 27 ms each on the development machine, all readers stalled in openat2 at
// descriptors 256 and 512). Grown in one step while the process has one thread, it costs
// nothing of that; 8,192 slots are 64 KiB of table.
constexpr int kTableFor = 8192;

void growDescriptorTable(rlim_t soft) {
    const int slots = static_cast<int>(std::min<rlim_t>(soft, kTableFor));
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return;
    const int high = ::fcntl(probe, F_DUPFD_CLOEXEC, slots - 1);
    if (high >= 0) ::close(high);
    ::close(probe);
}

} // namespace

DescriptorLimits raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    rlim_t none = RLIM_INFINITY; // the first call records, unless it was recorded already
    originalSoft.compare_exchange_strong(none, limit.rlim_cur);
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    static std::once_flag grown;
    std::call_once(grown, [&] { growDescriptorTable(limit.rlim_cur); });
    return {limit.rlim_cur, limit.rlim_max, originalSoft.load()};
}

void recordOriginalDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) originalSoft.store(limit.rlim_cur);
}

rlim_t originalDescriptorLimit() {
    const rlim_t original = originalSoft.load();
    if (original != RLIM_INFINITY) return original;
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

void restoreOriginalDescriptorLimit() {
    const rlim_t original = originalSoft.load();
    if (original == RLIM_INFINITY) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = std::min(original, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t countOpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count > 0 ? count - 1 : 0; // the listing's own descriptor
}

size_t descriptorsForRun() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const size_t soft = static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
    const size_t used = countOpenDescriptors() + marginFor(limit.rlim_cur);
    return soft > used ? soft - used : 1;
}

size_t DescriptorBudget::available() const {
    std::lock_guard lock(mutex_);
    return free_;
}

size_t DescriptorBudget::take(size_t least, size_t wanted) {
    std::lock_guard lock(mutex_);
    if (free_ < least) return 0;
    const size_t taken = std::min(free_, wanted);
    free_ -= taken;
    return taken;
}

void DescriptorBudget::give(size_t count) {
    std::lock_guard lock(mutex_);
    free_ += count;
}

// Every open and close of every reader passes here: no lock, and a wake-up only when an open
// waits (a notify of a condition_variable_any takes its own lock each time).
void DescriptorBudget::opened() {
    held_.fetch_add(1);
}

void DescriptorBudget::closed() {
    held_.fetch_sub(1);
    closes_.fetch_add(1);
    // Seen after the count above, so a waiter either finds the close or is woken for it.
    if (waiting_.load() == 0) return;
    { std::lock_guard lock(mutex_); }
    closedOne_.notify_all();
}

size_t DescriptorBudget::held() const {
    return held_.load();
}

size_t DescriptorBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.load();
}

bool DescriptorBudget::awaitDescriptor(int error, Retry& retry, const std::stop_token& stop,
                                       size_t ownHeld) {
    if ((error != EMFILE && error != ENFILE) || stop.stop_requested()) return false;
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1);
    const struct Done {
        std::atomic<size_t>& waiting;
        ~Done() { waiting.fetch_sub(1); }
    } done{waiting_};
    const auto now = std::chrono::steady_clock::now();
    if (!retry.started || closes_.load() != retry.closesSeen) {
        // A first refusal, or one of the run's descriptors came back since the last try: the
        // bounded wait starts again from here.
        retry = {now, closes_.load(), true};
    } else if (now - retry.since >= retryFor_) {
        return false;
    }
    if (error == EMFILE && held_.load() > ownHeld) {
        // One of the run's own will come back; bounded all the same, in case every holder is
        // itself waiting.
        closedOne_.wait_until(lock, stop, retry.since + retryFor_,
                              [&] { return closes_.load() != retry.closesSeen; });
    } else {
        closedOne_.wait_for(lock, stop, kRetryStep, [] { return false; });
    }
    return !stop.stop_requested();
}

} // namespace vellicor
