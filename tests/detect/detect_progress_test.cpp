// The read-outs while the worker waits on a long read: the gauge moves within one file and the
// compared pair is shown while its bytes are being compared, then cleared.
#include "detect/checksum_pass.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::patternBytes;
using testing::TempTree;

// Hands out, for the one open of one file, a pipe that the test fills piece by piece; every
// other open is the real file.
class SlowOpener : public FileOpener {
public:
    SlowOpener(std::string slowPath, std::string bytes)
        : slowPath_(std::move(slowPath)), bytes_(std::move(bytes)) {}
    OpenedFile openForReading(const TFileItem& item) override {
        if (item.Path != slowPath_ || ++opensOfSlow_ > 1) return real_.openForReading(item);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {UniqueFd(), Problem{Failure::FileNotOpened, errno}};
        writeEnd_.reset(ends[1]);
        opened_.release();
        return {UniqueFd(ends[0]), {}};
    }
    // Blocks until the pipe is handed out, then writes the given share of the file.
    void feed(size_t from, size_t to) {
        if (!handedOut_) opened_.acquire();
        handedOut_ = true;
        ASSERT_EQ(::write(writeEnd_.get(), bytes_.data() + from, to - from),
                  static_cast<ssize_t>(to - from));
    }
    void finish() { writeEnd_.reset(); }

private:
    std::string slowPath_, bytes_;
    int opensOfSlow_ = 0;
    UniqueFd writeEnd_;
    std::binary_semaphore opened_{0};
    bool handedOut_ = false; // the test's own
    SystemFileOpener real_;
};

// The read-outs as recorded, with the gauge and the pair also kept where the test can look at
// them while the run goes on.
class WatchedReadOuts : public testing::RecordingReadOuts {
public:
    void setProgress(int percent) override {
        RecordingReadOuts::setProgress(percent);
        std::lock_guard lock(mutex_);
        seen_.push_back("progress: " + std::to_string(percent));
    }
    void setComparedPair(std::string_view first, std::string_view second) override {
        RecordingReadOuts::setComparedPair(first, second);
        std::lock_guard lock(mutex_);
        seen_.push_back("pair: " + std::string(first) + " | " + std::string(second));
    }
    bool saw(const std::string& event) {
        std::lock_guard lock(mutex_);
        return std::find(seen_.begin(), seen_.end(), event) != seen_.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Polls a condition on the recorded read-outs until it holds or a generous deadline passes.
template <class Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(ProgressWhileReading, TheGaugeMovesWithinOneFileAndThePairShowsWhileItIsCompared) {
    TempTree tree;
    TFileList list;
    const size_t size = 256 << 10;
    const std::string bytes = patternBytes(size, 4);
    // Few enough to be compared side by side on one reader, whose reads the pipe feeds in order.
    for (int i = 0; i < 8; ++i)
        testing::addFile(list, tree.file("f" + std::to_string(10 + i), bytes));
    SlowOpener opener(tree.path("f10"), bytes);
    WatchedReadOuts readOuts;
    std::stop_source stop;
    RunContext context{readOuts, opener, stop.get_token(), 64 << 10};
    std::thread worker([&] { compareSameSizeFiles(list, SizeIndex(list), context); });

    // Half of the first file in walk order: the worker waits on it, and the gauge shows the
    // bytes read so far, with the pair of files whose bytes are being compared.
    opener.feed(0, size / 2);
    EXPECT_TRUE(eventually([&] { return readOuts.saw("progress: 6"); }))
        << "6 % is half of the first of 8 files; after it the gauge shows 12";
    EXPECT_TRUE(eventually(
        [&] { return readOuts.saw("pair: " + tree.path("f10") + " | " + tree.path("f11")); }));
    opener.feed(size / 2, size);
    opener.finish();
    worker.join();

    const auto& progress = readOuts.progress;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "never backwards";
    EXPECT_EQ(progress.back(), 100);
    ASSERT_FALSE(readOuts.pairs.empty());
    EXPECT_EQ(readOuts.pairs.back(), std::make_pair(std::string(), std::string()))
        << "cleared once the comparison ended";
    EXPECT_TRUE(readOuts.unreadable.empty());
}

} // namespace
} // namespace vellicor
