// Splitting every size that several files share into sets of identical contents, on a few
// reader threads, while the caller takes the files in walk order.
#pragma once

#include "catalogue/file_list.h"
#include "detect/same_content.h"
#include "detect/size_index.h"
#include "platform/descriptor_budget.h"
#include "readouts/run_context.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vellicor {

// What the caller sees of a file it waits on while it is being read.
struct WaitProgress {
    int64_t bytesRead = 0; // of that file, read whole so far
    // Two files whose bytes are being compared in the batch that holds it, in walk order; none
    // when that file is not in a comparison now.
    const TFileItem* first = nullptr;
    const TFileItem* second = nullptr;
};

class ParallelSplit {
public:
    // Starts at once; fileList must not change until this object is gone. The readers and the
    // files each holds open at once come from the descriptors the process has left now.
    ParallelSplit(const TFileList& fileList, const SizeIndex& sizes, RunContext& context);
    ~ParallelSplit(); // stops the readers and joins them
    ParallelSplit(const ParallelSplit&) = delete;
    ParallelSplit& operator=(const ParallelSplit&) = delete;

    // Blocks until the item's fields are final, calling whileWaiting every context.refresh
    // meanwhile (on the caller's thread). Returns why it is unreadable, or no problem. Rethrows a
    // failure of any reader (the scan run then ends).
    Problem waitFor(const TFileItem& item,
                    const std::function<void(const WaitProgress&)>& whileWaiting = {});

    size_t readers() const { return readers_.size(); }
    size_t openAtOnce() const { return openAtOnce_; }
    size_t holdAtOnce() const { return holdAtOnce_; }

private:
    // One size that several files share: its files are files_[begin, begin + count).
    struct Task {
        uint32_t begin = 0, count = 0;
        bool done = false; // guarded by mutex_
        // The batch being compared, held by the reader until it says compared; guarded by the
        // task's batch lock.
        std::span<TFileItem* const> comparing;
    };
    class TaskObserver;
    class Sharing;
    // The steps of one size that its reader shares out: work(i) for every i below count.
    struct SharedJob {
        SharedJob(const std::function<void(size_t, SameContentSplitter&)>& work, size_t count,
                  Task* task)
            : work(work), count(count), task(task) {}
        const std::function<void(size_t, SameContentSplitter&)>& work;
        const size_t count;
        Task* const task;
        std::atomic<size_t> next{0};
        size_t helpers = 0;         // taking part now; guarded by helpMutex_
        std::exception_ptr failure; // guarded by helpMutex_
    };

    void readerLoop();
    void runTask(Task& task, SameContentSplitter& splitter, TaskObserver& observer);
    // Takes part in a shared job that has work left, if there is one.
    bool help(SameContentSplitter& splitter, TaskObserver& observer);
    SharedJob* jobWithWork() const; // under helpMutex_
    void runShared(SharedJob& job, SameContentSplitter& splitter);
    WaitProgress progressOf(const TFileItem& item, const Task& task) const; // under mutex_

    RunContext& context_;
    const SizeIndex& sizes_;
    std::vector<uint32_t> taskOfSlot_; // per size slot, or SizeIndex::kNone when not shared
    std::vector<Task> tasks_;          // in order of their first file in the walk
    std::vector<TFileItem*> files_;
    std::unordered_map<const TFileItem*, Problem> failures_; // guarded by mutex_
    std::atomic<size_t> nextTask_{0};
    ClassCounter classes_{0};

    DescriptorBudget budget_;
    size_t openAtOnce_ = 2;
    size_t holdAtOnce_ = 2;
    size_t readerCount_ = 1;

    // Shared jobs open for help, and the tasks not ended yet (a reader with none of its own
    // left waits for jobs to help with until then).
    mutable std::mutex helpMutex_;
    std::condition_variable_any helpWanted_;
    std::condition_variable helperLeft_;
    std::vector<SharedJob*> jobs_; // guarded by helpMutex_
    size_t tasksLeft_ = 0;         // guarded by helpMutex_
    std::atomic<size_t> openJobs_{0};
    // The file the caller waits on, and the bytes of it read whole so far; written under
    // watchMutex_ so that a reader's count for one file never lands on the next.
    std::mutex watchMutex_;
    std::atomic<const TFileItem*> watched_{nullptr};
    std::atomic<int64_t> watchedRead_{0};

    // Readers publish every batch they start, so not under mutex_, which every reader takes
    // once a task: a few locks shared out among the tasks.
    std::mutex& batchLockOf(const Task& task) const {
        return batchLocks_[static_cast<size_t>(&task - tasks_.data()) % batchLocks_.size()];
    }
    mutable std::array<std::mutex, 16> batchLocks_;
    mutable std::mutex mutex_;
    std::condition_variable_any finished_;
    std::exception_ptr failure_;    // guarded by mutex_
    const Task* awaited_ = nullptr; // the task the caller sleeps on; guarded by mutex_

    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::vector<std::jthread> readers_;
};

} // namespace vellicor
