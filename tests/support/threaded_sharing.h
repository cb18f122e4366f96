// A splitter's step sharing over real helper threads, as the reader threads of a run give it.
#pragma once

#include "detect/same_content.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vellicor::testing {

// Lends a splitter helper threads, each with a splitter of its own, as the reader threads of a
// run do: the steps of a size of many files then run on several threads at once.
class ThreadedSharing : public StepSharing {
public:
    ThreadedSharing(const SplitterSetup& setup, ClassCounter& classes, size_t helpers) {
        for (size_t i = 0; i < helpers; ++i)
            helpers_.push_back(std::make_unique<SameContentSplitter>(setup, classes, observer_));
    }
    void forEach(size_t count, const std::function<void(size_t, SameContentSplitter&)>& work,
                 SameContentSplitter& caller) override {
        ++calls;
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::exception_ptr failure;
        const auto take = [&](SameContentSplitter& splitter) {
            for (size_t i; (i = next.fetch_add(1)) < count;) {
                try {
                    work(i, splitter);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        {
            std::vector<std::jthread> threads;
            for (auto& helper : helpers_) threads.emplace_back([&, h = helper.get()] { take(*h); });
            take(caller);
        }
        if (failure) std::rethrow_exception(failure);
    }
    size_t threads() const override { return helpers_.size() + 1; }
    std::atomic<int> calls{0};

private:
    ComparisonObserver observer_;
    std::vector<std::unique_ptr<SameContentSplitter>> helpers_;
};

} // namespace vellicor::testing
