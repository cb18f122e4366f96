// Reader threads for the checksum pass: size classes are independent, so they are split in
// parallel; the caller still hands out the read-outs file by file in walk order.
#include "detect/parallel_split.h"

#include "platform/priority.h"

#include <algorithm>

namespace vellicor {
namespace {

// Past a handful of readers the page cache and the disk queue stop getting faster.
constexpr unsigned kMaxReaders = 8;

unsigned readerCount(size_t tasks) {
    const unsigned n = std::max(2u, std::min(kMaxReaders, std::thread::hardware_concurrency()));
    return static_cast<unsigned>(std::min<size_t>(n, tasks));
}

} // namespace

ParallelSplit::ParallelSplit(const TFileList& fileList, RunContext& context)
    : context_(context), forwardStop_(context.stop, [this] { stop_.request_stop(); }) {
    // Count the files of each size, then lay each shared size's files out side by side.
    std::vector<uint32_t> filesOfSize;
    for (const TFileItem* item = fileList.First(); item; item = item->Next) {
        const auto [at, isNew] =
            taskOfSize_.try_emplace(item->Size, static_cast<uint32_t>(filesOfSize.size()));
        if (isNew) filesOfSize.push_back(0);
        ++filesOfSize[at->second];
    }
    std::vector<uint32_t> taskOfFirst(filesOfSize.size(), kNoTask);
    uint32_t shared = 0;
    for (size_t slot = 0; slot < filesOfSize.size(); ++slot) {
        if (filesOfSize[slot] < 2) continue;
        taskOfFirst[slot] = static_cast<uint32_t>(tasks_.size());
        tasks_.push_back({shared, 0, false});
        shared += filesOfSize[slot];
    }
    filesOfSize = {};
    for (auto& [size, index] : taskOfSize_) index = taskOfFirst[index];
    taskOfFirst = {};
    files_.resize(shared);
    for (TFileItem* item = fileList.First(); item; item = item->Next) {
        const uint32_t task = taskOfSize_.at(item->Size);
        if (task == kNoTask) continue;
        Task& t = tasks_[task];
        files_[t.begin + t.count++] = item;
    }
    const unsigned n = readerCount(tasks_.size());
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
    std::vector<UnreadableFile> failures;
    try {
        splitter.split(std::span(files_).subspan(task.begin, task.count), failures);
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    for (UnreadableFile& failed : failures) failures_.emplace(failed.item, failed.problem);
    task.done = true;
    if (error && !failure_) failure_ = error;
    finished_.notify_all();
}

Problem ParallelSplit::waitFor(const TFileItem& item) {
    const uint32_t index = taskOfSize_.at(item.Size);
    if (index == kNoTask) return {}; // alone in its size: nothing to read
    Task& task = tasks_[index];
    std::unique_lock lock(mutex_);
    if (!finished_.wait(lock, context_.stop, [&] { return task.done || failure_; }))
        throw ScanStopped();
    if (failure_) std::rethrow_exception(failure_);
    if (!item.Unreadable) return {};
    const auto failed = failures_.find(&item);
    return failed == failures_.end() ? Problem{Failure::FileNotRead} : failed->second;
}

} // namespace vellicor
