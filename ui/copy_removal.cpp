// CopyRemoval: one thread per removal, the hand-over run on it.
#include "ui/copy_removal.h"

#include <QMetaObject>
#include <exception>
#include <memory>

namespace vellicor::ui {

// Runs one removal at a time off the object's thread. start joins the previous thread and launches
// the next, whose code passes progress through atomics and posts its outcome as a queued call;
// that call, not the worker, clears running_ and signals_. The destructor must join first, since
// the worker uses this object's members.
CopyRemoval::~CopyRemoval() {
    stopAndWait();
}

void CopyRemoval::start(const TFileTree& copyTree, HandOverRequest request, RemoveCopies remove,
                        Progress onProgress, Finished onFinished) {
    wait(); // the last removal's thread, finished already: its outcome has been shown
    running_ = true;
    signals_.emplace();
    onProgress_ = std::move(onProgress);
    done_.store(0);
    total_.store(0);
    thread_ =
        std::jthread([this, &copyTree, request = std::move(request), remove = std::move(remove),
                      onFinished = std::move(onFinished)](std::stop_token stop) mutable {
            // Shared because the queued call below still needs the outcome after this thread
            // function has returned.
            auto outcome = std::make_shared<RemovalOutcome>();
            outcome->way = request.way;
            // Replaces any stop the caller put in request, so stopAndWait reaches remove through
            // thread_.
            request.stop = stop;
            request.progress = [this](int64_t done, int64_t total) {
                done_.store(done);
                total_.store(total);
                postProgress();
            };
            try {
                outcome->result = remove(copyTree, request);
            } catch (const std::exception& error) {
                outcome->failure = QString::fromUtf8(error.what());
            }
            QMetaObject::invokeMethod(
                this,
                [this, outcome, onFinished] {
                    running_ = false;
                    if (StopOnSignals::signalled()) outcome->signal = StopOnSignals::signalNumber();
                    signals_.reset();
                    onFinished(*outcome);
                },
                Qt::QueuedConnection);
        });
}

void CopyRemoval::wait() {
    // Not joinable before the first start or after an earlier join, so repeated calls do nothing.
    if (thread_.joinable()) thread_.join();
}

void CopyRemoval::stopAndWait() {
    thread_.request_stop();
    wait();
}

void CopyRemoval::postProgress() {
    // One queued call serves many reports: if three arrive before it runs, it shows the third.
    if (progressPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the counters are read: a report landing after the read then queues
            // another call. Cleared afterwards, that report could be lost.
            progressPending_.store(false);
            if (running_ && onProgress_) onProgress_({done_.load(), total_.load()});
        },
        Qt::QueuedConnection);
}

} // namespace vellicor::ui
