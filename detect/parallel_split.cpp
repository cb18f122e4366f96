// Reader threads for the checksum pass: size classes are independent, so they are split in
// parallel; the caller still hands out the read-outs file by file in walk order.
#include "detect/parallel_split.h"

#include "platform/priority.h"

#include <algorithm>

namespace vellicor {
namespace {

// Past a handful of readers the page cache and the disk queue stop getting faster.
constexpr unsigned kMaxReaders = 8;

unsigned readerCount(unsigned wanted, size_t tasks) {
    unsigned n =
        wanted ? wanted : std::max(2u, std::min(kMaxReaders, std::thread::hardware_concurrency()));
    return static_cast<unsigned>(std::min<size_t>(n, tasks));
}

} // namespace

ParallelSplit::ParallelSplit(const TFileList& fileList, RunContext& context)
    : context_(context), forwardStop_(context.stop, [this] { stop_.request_stop(); }) {
    std::unordered_map<int64_t, TFileItem*> firstOfSize;
    for (TFileItem* item = fileList.First(); item; item = item->Next) {
        const auto [first, isNew] = firstOfSize.try_emplace(item->Size, item);
        if (isNew) continue;
        const auto [at, isNewTask] = taskOfSize_.try_emplace(item->Size, tasks_.size());
        if (isNewTask) tasks_.push_back(Task{{first->second}, {}, false});
        tasks_[at->second].files.push_back(item);
    }
    const unsigned n = readerCount(context.readerThreads, tasks_.size());
    readers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) readers_.emplace_back([this] { readerLoop(); });
}

ParallelSplit::~ParallelSplit() {
    stop_.request_stop();
    readers_.clear(); // joins
}

void ParallelSplit::readerLoop() {
    if (context_.idlePriority) lowerCallingThreadToIdle();
    SameContentSplitter splitter(context_.opener, stop_.get_token(), context_.chunkSize, classes_);
    while (!stop_.stop_requested()) {
        const size_t index = nextTask_.fetch_add(1, std::memory_order_relaxed);
        if (index >= tasks_.size()) return;
        runTask(tasks_[index], splitter);
    }
}

void ParallelSplit::runTask(Task& task, SameContentSplitter& splitter) {
    std::exception_ptr error;
    try {
        splitter.split(task.files, task.failures);
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    task.done = true;
    if (error && !failure_) failure_ = error;
    finished_.notify_all();
}

std::string ParallelSplit::waitFor(const TFileItem& item) {
    const auto at = taskOfSize_.find(item.Size);
    if (at == taskOfSize_.end()) return {}; // alone in its size: nothing to read
    Task& task = tasks_[at->second];
    std::unique_lock lock(mutex_);
    if (!finished_.wait(lock, context_.stop, [&] { return task.done || failure_; }))
        throw ScanStopped();
    if (failure_) std::rethrow_exception(failure_);
    if (!item.Unreadable) return {};
    for (const UnreadableFile& failed : task.failures)
        if (failed.item == &item) return failed.reason;
    return "cannot be read";
}

} // namespace vellicor
