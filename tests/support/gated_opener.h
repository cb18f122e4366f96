// A file opener that holds every open until released, so that a test can keep a scan run
// under way for as long as it needs.
#pragma once

#include "platform/file_open.h"

#include <condition_variable>
#include <mutex>

namespace vellicor::testing {

class GatedOpener final : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem& item) override {
        std::unique_lock lock(mutex_);
        ++opens_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return real_.openForReading(item);
    }
    void setRoots(const std::vector<std::string>& roots) override { real_.setRoots(roots); }
    void releaseRoots() override { real_.releaseRoots(); }
    void waitForFirstOpen() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return opens_ > 0; });
    }
    bool entered() {
        std::lock_guard lock(mutex_);
        return opens_ > 0;
    }
    int opens() {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int opens_ = 0;
    bool open_ = false;
    SystemFileOpener real_;
};

} // namespace vellicor::testing
