// The FOLDER rule asked off the window's thread before a scan run: a FOLDER on a hung mount (a
// network server gone, a FUSE file system that never answers) blocks the check's own thread,
// while the window repaints and can be closed. The answer comes back to the window's thread as
// a queued call; one that comes after cancel, or after the window has gone, is dropped.
#pragma once

#include "scan/folder_check.h"
#include "ui/still_asked.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellicor::ui {

// The first folder of a check that cannot be used.
struct FolderRefusalFound {
    std::string path;
    FolderVerdict verdict;
    bool protectedFolder = false; // one of the protected folders, not a FOLDER
};

class FolderChecks {
public:
    using Done = std::function<void(const std::optional<FolderRefusalFound>& refusal)>;

    FolderChecks() = default;
    ~FolderChecks() = default; // a check still waiting on a file system answers into nothing
    FolderChecks(const FolderChecks&) = delete;
    FolderChecks& operator=(const FolderChecks&) = delete;

    // Checks the FOLDERs, then the protected folders, in order, on a thread of its own, and
    // calls done on this object's thread with the first refusal, or none when all can be used.
    // Only while !running().
    void start(std::vector<std::string> folders, std::vector<std::string> protectedFolders,
               Done done);
    // From start until done has been called, or cancel.
    bool running() const { return asked_.waiting(); }
    // Drops the answer of the check in hand; its thread ends when the file system answers.
    void cancel() { asked_.cancel(); }
    // Waits up to timeout for the thread of the last check to end; whether it has.
    bool waitForThread(std::chrono::milliseconds timeout) const;

private:
    struct ThreadEnd;

    StillAsked asked_;
    std::shared_ptr<ThreadEnd> lastThread_;
};

} // namespace vellicor::ui
