// Splitting every size that several files share into sets of identical contents, on a few
// reader threads, while the caller takes the files in walk order.
#pragma once

#include "catalogue/file_list.h"
#include "detect/same_content.h"
#include "readouts/run_context.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vellicor {

class ParallelSplit {
public:
    // Starts at once; fileList must not change until this object is gone.
    ParallelSplit(const TFileList& fileList, RunContext& context);
    ~ParallelSplit(); // stops the readers and joins them
    ParallelSplit(const ParallelSplit&) = delete;
    ParallelSplit& operator=(const ParallelSplit&) = delete;

    // Blocks until the item's fields are final. Returns why it is unreadable, or no problem.
    // Rethrows a failure of any reader (the scan run then ends).
    Problem waitFor(const TFileItem& item);

private:
    static constexpr uint32_t kNoTask = UINT32_MAX;

    // One size that several files share: its files are files_[begin, begin + count).
    struct Task {
        uint32_t begin = 0, count = 0;
        bool done = false; // guarded by mutex_
    };

    void readerLoop();
    void runTask(Task& task, SameContentSplitter& splitter);

    RunContext& context_;
    // Every distinct size's task, or kNoTask for a size that only one file has. A million files
    // cost one map entry per distinct size and one pointer per file that shares its size.
    std::unordered_map<int64_t, uint32_t> taskOfSize_;
    std::vector<Task> tasks_; // in order of their first file in the walk
    std::vector<TFileItem*> files_;
    std::unordered_map<const TFileItem*, Problem> failures_; // guarded by mutex_
    std::atomic<size_t> nextTask_{0};
    ClassCounter classes_{0};

    std::mutex mutex_;
    std::condition_variable_any finished_;
    std::exception_ptr failure_; // guarded by mutex_

    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::vector<std::jthread> readers_;
};

} // namespace vellicor
