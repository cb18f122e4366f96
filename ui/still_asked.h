// Answers from helper threads that count only while their question is still the one asked.
// The window asks a question (are these FOLDERs usable, which ways can work), hands the ticket
// to a thread of its own and goes on; the thread answers whenever its file system lets it.
// The answer runs on the asker's thread, and only if no later question, cancel or the asker's
// end came first: an answer to an earlier question, one cancelled after it was posted, and one
// to an asker that is gone are all dropped.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vellicor::ui {

class StillAsked final : public QObject {
    struct Shared {
        std::mutex mutex;
        uint64_t current = 0;        // guarded by mutex: the question whose answer counts
        StillAsked* asker = nullptr; // guarded by mutex; null once the asker is gone
    };

public:
    // Held by the thread that answers; copyable, and safe to outlive the asker.
    class Ticket {
    public:
        // From any thread: deliver runs on the asker's thread if, by then, this is still the
        // question asked and not answered yet. Otherwise deliver is dropped (destroyed unrun).
        void answer(std::function<void()> deliver) const;

    private:
        friend class StillAsked;
        Ticket(std::shared_ptr<Shared> shared, uint64_t question)
            : shared_(std::move(shared)), question_(question) {}
        std::shared_ptr<Shared> shared_;
        uint64_t question_;
    };

    StillAsked();
    ~StillAsked() override; // every answer still to come is dropped
    StillAsked(const StillAsked&) = delete;
    StillAsked& operator=(const StillAsked&) = delete;

    // A new question; from now on only its answer counts.
    Ticket ask();
    // No answer counts until the next question.
    void cancel();
    // From ask until its answer has been delivered, or cancel.
    bool waiting() const { return waiting_; }

private:
    void deliver(uint64_t question, const std::function<void()>& answer);

    std::shared_ptr<Shared> shared_;
    bool waiting_ = false;
};

} // namespace vellicor::ui
