// Examining a folder's files on other processors while the walk goes on: fstatat is most of a
// walk's time, and the walk itself must stay one thread to keep its order.
//
// The walk hands over a window of a folder's regular files (their names and a descriptor of
// the folder), then takes their results one by one, in order, from the front. Helpers work on
// the newest window from its back. Each result is claimed once, by whichever side comes first,
// so nothing is examined twice and the walk never waits on more than one call in progress.
#pragma once

#include "platform/unique_fd.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vellicor {

class StatAhead {
public:
    // What a helper found of one file: its fstatat result, or the errno.
    struct Examined {
        struct stat st;
        int error;
    };

    class Window {
    public:
        explicit Window(size_t files);
        // Appends a name (before the window is handed over); returns its slot.
        uint32_t add(std::string_view name);
        // The result for slot, when a helper examined it (waiting for a call in progress);
        // null when the walk must examine the file itself. Slots are taken in order.
        const Examined* take(uint32_t slot);

    private:
        friend class StatAhead;
        enum State : uint8_t { kOpen, kHelper, kDone, kWalk };
        struct Slot {
            std::atomic<uint8_t> state{kOpen};
            Examined result;
        };
        // From the back, while the walk has not reached the slot; false once it has.
        bool examineNext(int folderFd);

        std::string names_buffer_;
        std::vector<uint32_t> names_; // offsets into names_buffer_
        std::unique_ptr<Slot[]> slots_;
        std::atomic<int64_t> back_{0}; // slots below this are left to claim from the back;
                                       // set when the window is handed over
    };

    // helpers: threads to start with the first window (0: none; windows are then refused).
    explicit StatAhead(unsigned helpers) : wanted_(helpers) {}
    ~StatAhead(); // stops and joins the helpers
    StatAhead(const StatAhead&) = delete;
    StatAhead& operator=(const StatAhead&) = delete;

    bool active() const { return wanted_ != 0; }
    // Hands the window over with a descriptor of its folder (duplicated here); false when it
    // cannot be (no descriptor to spare): the walk then examines those files itself.
    bool offer(const std::shared_ptr<Window>& window, int folderFd);

    // Windows queued at most: older ones are dropped (their files then examined by the walk),
    // which also bounds the descriptors held.
    static constexpr size_t kQueued = 4;

private:
    struct Queued {
        std::shared_ptr<Window> window;
        UniqueFd folder;
    };
    void helperLoop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Queued> queue_; // guarded by mutex_; the newest at the back, each taken once
    unsigned wanted_;
    std::vector<std::jthread> helpers_; // started by the first offer
};

} // namespace vellicor
