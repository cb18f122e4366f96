// Helpers that examine the files of the walk's folders ahead of it.
#include "scan/stat_ahead.h"

#include <cerrno>
#include <fcntl.h>

namespace vellicor {
namespace {

constexpr unsigned kSpinsBeforeYield = 4096;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

} // namespace

StatAhead::Window::Window(size_t files) : slots_(std::make_unique<Slot[]>(files)) {
    names_.reserve(files);
}

uint32_t StatAhead::Window::add(std::string_view name) {
    const auto slot = static_cast<uint32_t>(names_.size());
    names_.push_back(static_cast<uint32_t>(names_buffer_.size()));
    names_buffer_.append(name);
    names_buffer_.push_back('\0');
    return slot;
}

const StatAhead::Examined* StatAhead::Window::take(uint32_t slot) {
    Slot& at = slots_[slot];
    uint8_t expected = kOpen;
    if (at.state.compare_exchange_strong(expected, kWalk, std::memory_order_acq_rel))
        return nullptr;
    // A helper is in that one call, a few microseconds: spin, and yield only if it was
    // preempted meanwhile.
    for (unsigned spins = 0; expected != kDone; ++spins) {
        if (spins < kSpinsBeforeYield)
            pause();
        else
            std::this_thread::yield();
        expected = at.state.load(std::memory_order_acquire);
    }
    return &at.result;
}

bool StatAhead::Window::examineNext(int folderFd) {
    const int64_t index = back_.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (index < 0) return false;
    Slot& at = slots_[index];
    uint8_t expected = kOpen;
    // The walk takes slots in order: once it holds this one, it holds every one before.
    if (!at.state.compare_exchange_strong(expected, kHelper, std::memory_order_acq_rel))
        return false;
    const char* name = names_buffer_.data() + names_[static_cast<size_t>(index)];
    at.result.error = 0;
    if (::fstatat(folderFd, name, &at.result.st, AT_SYMLINK_NOFOLLOW) != 0) at.result.error = errno;
    at.state.store(kDone, std::memory_order_release);
    return true;
}

StatAhead::~StatAhead() {
    for (std::jthread& helper : helpers_) helper.request_stop();
    helpers_.clear(); // joins
}

bool StatAhead::offer(const std::shared_ptr<Window>& window, int folderFd) {
    if (!active()) return false;
    if (helpers_.empty()) { // only the walk's thread offers
        helpers_.reserve(wanted_);
        for (unsigned i = 0; i < wanted_; ++i)
            helpers_.emplace_back([this](std::stop_token stop) { helperLoop(stop); });
    }
    UniqueFd folder(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!folder) return false;
    window->back_.store(static_cast<int64_t>(window->names_.size()), std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kQueued) queue_.pop_front();
        queue_.push_back({window, std::move(folder)});
    }
    ready_.notify_one(); // one helper takes a window
    return true;
}

void StatAhead::helperLoop(std::stop_token stop) {
    for (;;) {
        Queued taken;
        {
            std::unique_lock lock(mutex_);
            if (!ready_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            // The newest: the walk is in it now, and its back is what the walk reaches last.
            taken = std::move(queue_.back());
            queue_.pop_back();
        }
        while (!stop.stop_requested() && taken.window->examineNext(taken.folder.get())) {
        }
    }
}

} // namespace vellicor
