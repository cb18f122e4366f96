// StillAsked: a question number shared with the answering threads, checked once before the
// answer is posted (so a dropped one costs the asker nothing) and again when it arrives.
#include "ui/still_asked.h"

#include <QMetaObject>

namespace vellicor::ui {

StillAsked::StillAsked() : shared_(std::make_shared<Shared>()) {
    shared_->asker = this;
}

StillAsked::~StillAsked() {
    // Under the lock, so that no answer passes between its check and its post: one posted
    // before is dropped by Qt with this object.
    std::lock_guard lock(shared_->mutex);
    shared_->asker = nullptr;
}

StillAsked::Ticket StillAsked::ask() {
    std::lock_guard lock(shared_->mutex);
    waiting_ = true;
    return Ticket(shared_, ++shared_->current);
}

void StillAsked::cancel() {
    std::lock_guard lock(shared_->mutex);
    waiting_ = false;
    ++shared_->current;
}

void StillAsked::Ticket::answer(std::function<void()> deliver) const {
    std::lock_guard lock(shared_->mutex);
    StillAsked* asker = shared_->asker;
    if (!asker || shared_->current != question_) return;
    QMetaObject::invokeMethod(
        asker,
        [asker, question = question_, deliver = std::move(deliver)] {
            asker->deliver(question, deliver);
        },
        Qt::QueuedConnection);
}

void StillAsked::deliver(uint64_t question, const std::function<void()>& answer) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->current != question) return; // asked again or cancelled since it was posted
        ++shared_->current;                       // answered: nothing more counts for it
    }
    waiting_ = false;
    answer();
}

} // namespace vellicor::ui
