// FolderChecks: a detached thread per check, sharing with the window only what it answers into,
// so that a check that never returns holds nothing of the window's.
#include "ui/folder_checks.h"

#include <QMetaObject>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellicor::ui {
namespace {

std::optional<FolderRefusalFound> firstRefusal(const std::vector<std::string>& folders,
                                               const std::vector<std::string>& protectedFolders) {
    for (const std::string& folder : folders)
        if (const FolderVerdict verdict = checkFolder(folder); !verdict)
            return FolderRefusalFound{folder, verdict, false};
    for (const std::string& folder : protectedFolders)
        if (const FolderVerdict verdict = checkFolder(folder); !verdict)
            return FolderRefusalFound{folder, verdict, true};
    return std::nullopt;
}

} // namespace

struct FolderChecks::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool threadEnded = false;         // guarded by mutex
    FolderChecks* answerTo = nullptr; // guarded by mutex; null once the answer is dropped
};

FolderChecks::~FolderChecks() {
    cancel();
}

void FolderChecks::start(std::vector<std::string> folders,
                         std::vector<std::string> protectedFolders, Done done) {
    done_ = std::move(done);
    check_ = std::make_shared<Shared>();
    check_->answerTo = this;
    std::thread([check = check_, folders = std::move(folders),
                 protectedFolders = std::move(protectedFolders)] {
        std::optional<FolderRefusalFound> refusal = firstRefusal(folders, protectedFolders);
        std::lock_guard lock(check->mutex);
        check->threadEnded = true;
        check->ended.notify_all();
        // Under the lock, so that cancel (and so the destructor) cannot pass between the test
        // and the post; a call posted to an object that is then deleted is dropped by Qt.
        if (FolderChecks* owner = check->answerTo)
            QMetaObject::invokeMethod(
                owner, [owner, check, refusal] { owner->finish(check, refusal); },
                Qt::QueuedConnection);
    }).detach();
}

void FolderChecks::finish(const std::shared_ptr<Shared>& check,
                          std::optional<FolderRefusalFound> refusal) {
    if (check != check_ || !done_) return; // an answer cancelled after it was posted
    const Done done = std::move(done_);
    done_ = nullptr;
    done(refusal);
}

void FolderChecks::cancel() {
    done_ = nullptr;
    if (!check_) return;
    std::lock_guard lock(check_->mutex);
    check_->answerTo = nullptr;
}

bool FolderChecks::waitForThread(std::chrono::milliseconds timeout) const {
    if (!check_) return true;
    std::unique_lock lock(check_->mutex);
    return check_->ended.wait_for(lock, timeout, [this] { return check_->threadEnded; });
}

} // namespace vellicor::ui
