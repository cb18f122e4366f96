// Delete copies off the window's thread: the removal runs on a thread of its own over the
// worker's CopyTree, which nothing else touches meanwhile (the window refuses Scan and Delete
// copies while running() is true), and its progress and outcome come back to the window's
// thread as queued calls.
//
// How the copies go is one function, RemoveCopies; today it is deleteCopiesNow. Another way
// (to the Trash, a link instead of a copy) is swapped in by handing start() another one.
#pragma once

#include "catalogue/file_list.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vellicor::ui {

struct RefusedCopy {
    std::string path; // the record's bytes
    QString reason;   // in Russian
};

struct RemovalOutcome {
    int64_t removed = 0;
    int64_t bytesFreed = 0; // the sizes of the copies that went
    std::vector<RefusedCopy> refused;
    QString failure; // set when the removal itself failed part-way: what went is unknown
};

struct RemovalProgress {
    int64_t done = 0;
    int64_t total = 0;
};

using ProgressSink = std::function<void(RemovalProgress)>;
using RemoveCopies = std::function<RemovalOutcome(const TFileTree&, const ProgressSink&)>;

// deleteCopies with its outcome in the window's words. It reports progress only as it starts
// and ends: deleteCopies has no callback of its own.
RemovalOutcome deleteCopiesNow(const TFileTree& copyTree, const ProgressSink& progress);

class CopyRemoval : public QObject {
public:
    using Finished = std::function<void(const RemovalOutcome&)>;
    using Progress = std::function<void(RemovalProgress)>;

    CopyRemoval() = default;
    ~CopyRemoval() override; // waits for a removal under way
    CopyRemoval(const CopyRemoval&) = delete;
    CopyRemoval& operator=(const CopyRemoval&) = delete;

    // Starts remove over copyTree; onProgress (latest value only) and onFinished then run on
    // this object's thread. copyTree must stay untouched until onFinished has run.
    void start(const TFileTree& copyTree, RemoveCopies remove, Progress onProgress,
               Finished onFinished);
    // From start() until onFinished has returned.
    bool running() const { return running_; }
    // Blocks until the removal's thread has ended; its onFinished may still be queued.
    void wait();

private:
    void postProgress();

    std::atomic<int64_t> done_{0}, total_{0};
    std::atomic<bool> progressPending_{false};
    bool running_ = false;
    Progress onProgress_;
    std::jthread thread_;
};

} // namespace vellicor::ui
