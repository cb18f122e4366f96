// Copies go off the window's thread: a removal runs the hand-over on a thread of its own over
// the worker's CopyTree, which nothing else touches meanwhile (the window refuses Scan, Delete
// copies and its menus while running() is true), and its progress and outcome come back to
// the window's thread as queued calls. A stop asked of it (the window closing), or SIGINT,
// SIGTERM or SIGHUP while it runs, is honoured between copies: the copy in hand finishes or
// goes back first; the outcome then says which signal came, so the window can end as asked.
#pragma once

#include "catalogue/file_list.h"
#include "handover/handover.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace vellicor::ui {

struct RemovalOutcome {
    Way way = Way::Delete;
    HandOverResult result;
    QString failure; // set when the removal itself failed part-way: what went is unknown
    int signal = 0;  // the signal that came while the removal ran, or 0
};

struct RemovalProgress {
    int64_t done = 0;
    int64_t total = 0;
};

// How copies go: handOver itself, or a test's stand-in.
using RemoveCopies = std::function<HandOverResult(const TFileTree&, const HandOverRequest&)>;

class CopyRemoval : public QObject {
public:
    using Finished = std::function<void(const RemovalOutcome&)>;
    using Progress = std::function<void(RemovalProgress)>;

    CopyRemoval() = default;
    ~CopyRemoval() override; // asks a removal under way to stop, and waits for it
    CopyRemoval(const CopyRemoval&) = delete;
    CopyRemoval& operator=(const CopyRemoval&) = delete;

    // Hands every copy of copyTree over request's way (its progress and stop are the
    // removal's own); onProgress (latest value only) and onFinished then run on this object's
    // thread. copyTree must stay untouched until onFinished has run.
    void start(const TFileTree& copyTree, HandOverRequest request, RemoveCopies remove,
               Progress onProgress, Finished onFinished);
    // From start() until onFinished has returned.
    bool running() const { return running_; }
    // Blocks until the removal's thread has ended; its onFinished may still be queued.
    void wait();
    // Asks the removal to stop after the copy in hand, then waits for it.
    void stopAndWait();

private:
    void postProgress();

    std::atomic<int64_t> done_{0}, total_{0};
    std::atomic<bool> progressPending_{false};
    bool running_ = false;
    Progress onProgress_;
    std::optional<StopOnSignals> signals_; // from start() until onFinished
    std::jthread thread_;
};

} // namespace vellicor::ui
