// The process's descriptor limit, raised once at start-up, and the share of it a scan run may
// hold open at once: every pool and reader count is drawn from that share, never from a
// fixed number.
#pragma once

#include "platform/unique_fd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <sys/resource.h>
#include <utility>

namespace vellicor {

struct DescriptorLimits {
    rlim_t soft = 0; // as it now stands
    rlim_t hard = 0;
    rlim_t original = 0; // the soft limit the process started with
};

// Raises the soft RLIMIT_NOFILE to the hard limit (vellicor-cli's main() calls it first, the
// scan worker when it is made: later calls change nothing). The first call records the soft
// limit the process started with, unless recordOriginalDescriptorLimit did. A refusal leaves the
// limit as it was.
DescriptorLimits raiseDescriptorLimit();

// Records the soft limit as it stands now as the one programs the process starts get back,
// whatever raised it before (a front end calls it first thing in main).
void recordOriginalDescriptorLimit();

// The soft limit before the first raise (the current one if there was none): a program the
// process starts, such as a file manager, expects the limit it would have had.
rlim_t originalDescriptorLimit();

// Puts the original soft limit back for the calling process: for a child between fork and
// exec. Only setrlimit, so safe there.
void restoreOriginalDescriptorLimit();

// The descriptors the process holds open now (the entries of /proc/self/fd, less the one the
// count itself uses); 0 when /proc cannot be read.
size_t countOpenDescriptors();

// The descriptors a run may take: the soft limit less what the process holds open now and a
// margin for the window, the libraries it loads and the process's own later needs. At least 1.
size_t descriptorsForRun();

// The share of descriptors one scan run holds: pools take slices up front (take/give, or a
// Slice), and the opens themselves are counted (opened/closed) so that an open refused with
// EMFILE can wait for one of the run's own descriptors to come back.
class DescriptorBudget {
public:
    static constexpr std::chrono::milliseconds kRetryFor{2000};
    static constexpr std::chrono::milliseconds kRetryStep{20};

    // retryFor bounds the wait of a refused open (a test gives a short one).
    explicit DescriptorBudget(size_t total, std::chrono::milliseconds retryFor = kRetryFor)
        : total_(total), retryFor_(retryFor), free_(total) {}
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    size_t total() const { return total_; }
    std::chrono::milliseconds retryFor() const { return retryFor_; }
    size_t available() const;

    // Takes between least and wanted descriptors, as many as are free; 0 (and nothing taken)
    // when fewer than least are free. Never waits.
    size_t take(size_t least, size_t wanted);
    void give(size_t count);

    // A slice taken for the lifetime of a pool.
    class Slice {
    public:
        Slice(DescriptorBudget& budget, size_t least, size_t wanted)
            : budget_(budget), count_(budget.take(least, wanted)) {}
        Slice(const Slice&) = delete;
        Slice& operator=(const Slice&) = delete;
        ~Slice() { budget_.give(count_); }
        size_t count() const { return count_; }

    private:
        DescriptorBudget& budget_;
        size_t count_;
    };

    // Every descriptor the run opens and closes, so that a refused open knows whether one of
    // the run's own will come back.
    void opened();
    void closed();
    size_t held() const;

    // The state of one open that the system refused for want of descriptors.
    struct Retry {
        std::chrono::steady_clock::time_point since{};
        uint64_t closesSeen = 0;
        bool started = false;
    };

    // After an open failed with error: true when it is worth trying again. EMFILE while the run
    // holds descriptors of its own (other than ownHeld, those of the caller): waits until one of
    // them is closed. EMFILE with none held elsewhere in the run (another part of the process
    // took them), or ENFILE (the system's limit): waits a little and says retry, until
    // retryFor has passed since the first refusal; then false, and the file is left out. Any
    // other error, or a stop: false at once.
    bool awaitDescriptor(int error, Retry& retry, const std::stop_token& stop, size_t ownHeld = 0);
    // The opens now waiting in awaitDescriptor. Counted under the lock they wait with, so one
    // counted here has taken its look at the closes and waits for the next.
    size_t waiting() const;

private:
    const size_t total_;
    const std::chrono::milliseconds retryFor_;
    mutable std::mutex mutex_;
    std::condition_variable_any closedOne_;
    size_t free_; // guarded by mutex_
    std::atomic<size_t> held_{0};
    std::atomic<uint64_t> closes_{0};
    std::atomic<size_t> waiting_{0}; // opens in awaitDescriptor
};

// A descriptor the run holds, counted in its budget while open.
class CountedFd {
public:
    CountedFd() = default;
    CountedFd(UniqueFd fd, DescriptorBudget& budget) : fd_(std::move(fd)), budget_(&budget) {
        if (fd_) budget_->opened();
    }
    CountedFd(CountedFd&& other) noexcept
        : fd_(std::move(other.fd_)), budget_(std::exchange(other.budget_, nullptr)) {}
    CountedFd& operator=(CountedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::move(other.fd_);
            budget_ = std::exchange(other.budget_, nullptr);
        }
        return *this;
    }
    ~CountedFd() { reset(); }

    int get() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    void reset() {
        if (fd_ && budget_) budget_->closed();
        fd_.reset();
    }

private:
    UniqueFd fd_;
    DescriptorBudget* budget_ = nullptr;
};

} // namespace vellicor
