// Reader threads for the checksum pass: size classes are independent, so they are split in
// parallel; the caller still hands out the read-outs file by file in walk order.
#include "detect/parallel_split.h"

#include "platform/priority.h"
#include "platform/processors.h"

#include <algorithm>

namespace vellicor {
namespace {

// Past a handful of readers the page cache and the disk queue stop getting faster, and each
// more costs processor time and memory: the medium tree (200,000 files) with 15 processors took
// 1.03 s, 3.56 s of processor time and 62 MiB with eight readers, 1.25 s, 3.25 s and 58.6 MiB
// with four.
constexpr unsigned kMaxReaders = 4;
// Files a reader compares side by side at most: beyond this a batch buys no fewer reads.
constexpr size_t kMaxOpenPerReader = 64;
// A reader with fewer descriptors than this would spend its time in batches of two.
constexpr size_t kLeastPerReader = 4;
// A size with more files than this may be shared out among readers.
constexpr size_t kSharedFrom = SameContentSplitter::kSharedAbove + 1;

unsigned readerCount(size_t tasks, size_t largestTask, size_t descriptors) {
    const unsigned cores = std::max(2u, std::min(kMaxReaders, usableProcessors()));
    const size_t fit = std::max<size_t>(1, descriptors / kLeastPerReader);
    const size_t wanted = largestTask >= kSharedFrom ? cores : tasks;
    return static_cast<unsigned>(
        std::min<size_t>({cores, std::min(tasks, size_t{1}) * wanted, fit}));
}

} // namespace

// Tells the caller's watch what a reader is doing with the task it splits.
class ParallelSplit::TaskObserver final : public ComparisonObserver {
public:
    TaskObserver(ParallelSplit& split) : split_(split) {}
    void setTask(Task* task) { task_ = task; }

    void comparing(std::span<TFileItem* const> batch) override {
        std::lock_guard lock(split_.batchLockOf(*task_));
        task_->comparing = batch;
    }
    void compared() override {
        std::lock_guard lock(split_.batchLockOf(*task_));
        task_->comparing = {};
    }
    void bytesRead(const TFileItem& item, int64_t bytes) override {
        if (split_.watched_.load(std::memory_order_relaxed) != &item) return;
        std::lock_guard lock(split_.watchMutex_);
        if (split_.watched_.load(std::memory_order_relaxed) == &item)
            split_.watchedRead_.store(bytes, std::memory_order_relaxed);
    }

    Task* task() const { return task_; }

private:
    ParallelSplit& split_;
    Task* task_ = nullptr;
};

// What one reader's splitter shares the steps of a large size through.
class ParallelSplit::Sharing final : public StepSharing {
public:
    Sharing(ParallelSplit& split, TaskObserver& observer) : split_(split), observer_(observer) {}

    void forEach(size_t count, const std::function<void(size_t, SameContentSplitter&)>& work,
                 SameContentSplitter& caller) override {
        SharedJob job(work, count, observer_.task());
        {
            std::lock_guard lock(split_.helpMutex_);
            split_.jobs_.push_back(&job);
            split_.openJobs_.fetch_add(1, std::memory_order_release);
        }
        split_.helpWanted_.notify_all();
        split_.runShared(job, caller);
        std::unique_lock lock(split_.helpMutex_);
        std::erase(split_.jobs_, &job);
        split_.openJobs_.fetch_sub(1, std::memory_order_relaxed);
        split_.helperLeft_.wait(lock, [&] { return job.helpers == 0; });
        if (job.failure) std::rethrow_exception(job.failure);
    }
    size_t threads() const override { return split_.readerCount_; }

private:
    ParallelSplit& split_;
    TaskObserver& observer_;
};

ParallelSplit::ParallelSplit(const TFileList& fileList, const SizeIndex& sizes, RunContext& context)
    : context_(context), sizes_(sizes), budget_(descriptorsForRun(), context.descriptorWait),
      forwardStop_(context.stop, [this] { stop_.request_stop(); }) {
    // Lay each shared size's files out side by side.
    taskOfSlot_.assign(sizes.slots(), SizeIndex::kNone);
    uint32_t shared = 0;
    for (uint32_t slot = 0; slot < sizes.slots(); ++slot) {
        if (sizes.filesOf(slot) < 2) continue;
        taskOfSlot_[slot] = static_cast<uint32_t>(tasks_.size());
        tasks_.push_back({shared, 0, false, {}});
        shared += sizes.filesOf(slot);
    }
    files_.resize(shared);
    for (TFileItem* item = fileList.First(); item; item = item->Next) {
        const uint32_t task = taskOfSlot_[sizes.slotOf(item->Size)];
        if (task == SizeIndex::kNone) continue;
        Task& t = tasks_[task];
        files_[t.begin + t.count++] = item;
    }
    size_t largest = 0;
    for (const Task& task : tasks_) largest = std::max<size_t>(largest, task.count);
    const unsigned n = readerCount(tasks_.size(), largest, budget_.total());
    if (n == 0) return;
    openAtOnce_ = std::clamp<size_t>(budget_.total() / n, 2, kMaxOpenPerReader);
    if (context.openAtOnce != 0)
        openAtOnce_ = std::clamp<size_t>(context.openAtOnce, 2, openAtOnce_);
    // What each reader may hold through the steps of a size, beside a batch of its own.
    holdAtOnce_ =
        std::max(openAtOnce_, budget_.total() / n - std::min(budget_.total() / n, openAtOnce_));
    tasksLeft_ = tasks_.size();
    readerCount_ = n; // before the readers start, which read it
    readers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) readers_.emplace_back([this] { readerLoop(); });
}

ParallelSplit::~ParallelSplit() {
    stop_.request_stop();
    readers_.clear(); // joins
}

void ParallelSplit::readerLoop() {
    if (context_.idlePriority) lowerCallingThreadToIdle();
    TaskObserver observer(*this);
    Sharing sharing(*this, observer);
    const SplitterSetup setup{context_.opener,
                              budget_,
                              stop_.get_token(),
                              context_.chunkSize,
                              openAtOnce_,
                              context_.contentsInMemory / readerCount_,
                              readerCount_ > 1 ? &sharing : nullptr,
                              holdAtOnce_,
                              context_.digests};
    SameContentSplitter splitter(setup, classes_, observer);
    while (!stop_.stop_requested()) {
        if (openJobs_.load(std::memory_order_acquire) != 0 && help(splitter, observer)) continue;
        const size_t index = nextTask_.fetch_add(1, std::memory_order_relaxed);
        if (index < tasks_.size()) {
            observer.setTask(&tasks_[index]);
            runTask(tasks_[index], splitter, observer);
            continue;
        }
        // None of its own left: it helps the others until every task has ended.
        std::unique_lock lock(helpMutex_);
        helpWanted_.wait(lock, stop_.get_token(),
                         [&] { return jobWithWork() != nullptr || tasksLeft_ == 0; });
        if (jobWithWork() == nullptr) return;
    }
}

ParallelSplit::SharedJob* ParallelSplit::jobWithWork() const {
    for (SharedJob* job : jobs_)
        if (job->next.load(std::memory_order_relaxed) < job->count) return job;
    return nullptr;
}

bool ParallelSplit::help(SameContentSplitter& splitter, TaskObserver& observer) {
    SharedJob* job = nullptr;
    {
        std::lock_guard lock(helpMutex_);
        job = jobWithWork();
        if (!job) return false;
        ++job->helpers;
    }
    Task* const own = observer.task();
    observer.setTask(job->task);
    runShared(*job, splitter);
    observer.setTask(own);
    std::lock_guard lock(helpMutex_);
    if (--job->helpers == 0) helperLeft_.notify_all();
    return true;
}

// Takes the job's calls one by one until none is left; the first failure ends the others.
void ParallelSplit::runShared(SharedJob& job, SameContentSplitter& splitter) {
    for (;;) {
        const size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count) return;
        try {
            job.work(i, splitter);
        } catch (...) {
            job.next.store(job.count, std::memory_order_relaxed);
            std::lock_guard lock(helpMutex_);
            if (!job.failure) job.failure = std::current_exception();
            return;
        }
    }
}

void ParallelSplit::runTask(Task& task, SameContentSplitter& splitter, TaskObserver& observer) {
    std::exception_ptr error;
    std::vector<UnreadableFile> failures;
    try {
        splitter.split(std::span(files_).subspan(task.begin, task.count), failures);
    } catch (...) {
        error = std::current_exception();
    }
    observer.compared();
    {
        std::lock_guard lock(mutex_);
        for (UnreadableFile& failed : failures) failures_.emplace(failed.item, failed.problem);
        task.done = true;
        if (error && !failure_) failure_ = error;
        // Only the caller waits, and on one task at a time: waking it for every other task that
        // ends costs a switch each (most of the tasks are a pair of small files).
        if (&task == awaited_ || error) finished_.notify_all();
    }
    std::lock_guard lock(helpMutex_);
    if (--tasksLeft_ == 0) helpWanted_.notify_all();
}

WaitProgress ParallelSplit::progressOf(const TFileItem& item, const Task& task) const {
    WaitProgress progress;
    progress.bytesRead = watchedRead_.load(std::memory_order_acquire);
    std::lock_guard batchLock(batchLockOf(task));
    const auto& batch = task.comparing;
    if (std::find(batch.begin(), batch.end(), &item) == batch.end()) return progress;
    // The file waited on and the one next to it in walk order among those it is compared with:
    // the nearest after it, else the nearest before it.
    const TFileItem* after = nullptr;
    const TFileItem* before = nullptr;
    for (const TFileItem* candidate : batch) {
        if (candidate == &item) continue;
        if (candidate->WalkIndex > item.WalkIndex) {
            if (!after || candidate->WalkIndex < after->WalkIndex) after = candidate;
        } else if (!before || candidate->WalkIndex > before->WalkIndex) {
            before = candidate;
        }
    }
    const TFileItem* const other = after ? after : before;
    if (!other) return progress;
    const bool itemFirst = item.WalkIndex < other->WalkIndex;
    progress.first = itemFirst ? &item : other;
    progress.second = itemFirst ? other : &item;
    return progress;
}

Problem ParallelSplit::waitFor(const TFileItem& item,
                               const std::function<void(const WaitProgress&)>& whileWaiting) {
    const uint32_t index = taskOfSlot_[sizes_.slotOf(item.Size)];
    if (index == SizeIndex::kNone) return {}; // alone in its size: nothing to read
    Task& task = tasks_[index];
    {
        std::lock_guard watch(watchMutex_);
        watched_.store(&item, std::memory_order_relaxed);
        watchedRead_.store(0, std::memory_order_relaxed);
    }
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return task.done || failure_; };
    awaited_ = &task;
    while (!finished_.wait_for(lock, context_.stop, context_.refresh, ready)) {
        if (context_.stop.stop_requested()) throw ScanStopped();
        if (!whileWaiting) continue;
        const WaitProgress progress = progressOf(item, task);
        lock.unlock();
        whileWaiting(progress);
        lock.lock();
    }
    if (failure_) std::rethrow_exception(failure_);
    if (!item.Unreadable) return {};
    const auto failed = failures_.find(&item);
    return failed == failures_.end() ? Problem{Failure::FileNotRead} : failed->second;
}

} // namespace vellicor
