// FolderChecks: a detached thread per check, sharing with the window only its ticket and its
// end, so that a check that never returns holds nothing of the window's.
#include "ui/folder_checks.h"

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

// Set once the check's thread has answered, after the answer is posted.
struct FolderChecks::ThreadEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool threadEnded = false; // guarded by mutex
};

void FolderChecks::start(std::vector<std::string> folders,
                         std::vector<std::string> protectedFolders, Done done) {
    lastThread_ = std::make_shared<ThreadEnd>();
    std::thread([ticket = asked_.ask(), end = lastThread_, folders = std::move(folders),
                 protectedFolders = std::move(protectedFolders), done = std::move(done)] {
        std::optional<FolderRefusalFound> refusal = firstRefusal(folders, protectedFolders);
        ticket.answer([done, refusal] { done(refusal); });
        std::lock_guard lock(end->mutex);
        end->threadEnded = true;
        end->ended.notify_all();
    }).detach();
}

bool FolderChecks::waitForThread(std::chrono::milliseconds timeout) const {
    if (!lastThread_) return true;
    std::unique_lock lock(lastThread_->mutex);
    return lastThread_->ended.wait_for(lock, timeout, [this] { return lastThread_->threadEnded; });
}

} // namespace vellicor::ui
