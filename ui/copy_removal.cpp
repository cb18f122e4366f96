// CopyRemoval: one thread per removal; deleteCopiesNow adds what the window shows.
#include "ui/copy_removal.h"

#include "catalogue/checked.h"
#include "handover/delete_copies.h"
#include "ui/wording.h"

#include <QMetaObject>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace vellicor::ui {
namespace {

// Every copy's size by its path: what a refused copy did not free.
std::unordered_map<std::string_view, int64_t> copySizes(const TFileTree& copyTree) {
    std::unordered_map<std::string_view, int64_t> sizes;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        for (const TFileItem* item = group->Files.First(); item && item->Next; item = item->Next)
            sizes.emplace(item->Path, item->Size);
    return sizes;
}

int64_t totalCopySize(const std::unordered_map<std::string_view, int64_t>& sizes) {
    int64_t total = 0;
    for (const auto& [path, size] : sizes) total = checkedAdd(total, size);
    return total;
}

} // namespace

RemovalOutcome deleteCopiesNow(const TFileTree& copyTree, const ProgressSink& progress) {
    const DeletePlan plan = planDeletion(copyTree);
    progress({0, plan.copies});
    const auto sizes = copySizes(copyTree);
    const DeleteOutcome deleted = deleteCopies(copyTree);
    RemovalOutcome outcome;
    outcome.removed = deleted.deleted;
    outcome.bytesFreed = totalCopySize(sizes);
    for (const SkippedCopy& skipped : deleted.skipped) {
        const auto size = sizes.find(skipped.path);
        if (size != sizes.end()) outcome.bytesFreed = checkedSub(outcome.bytesFreed, size->second);
        outcome.refused.push_back({skipped.path, refusalReason(skipped.reason)});
    }
    progress({plan.copies, plan.copies});
    return outcome;
}

CopyRemoval::~CopyRemoval() {
    wait();
}

void CopyRemoval::start(const TFileTree& copyTree, RemoveCopies remove, Progress onProgress,
                        Finished onFinished) {
    wait(); // the last removal's thread, finished already: its outcome has been shown
    running_ = true;
    onProgress_ = std::move(onProgress);
    thread_ = std::jthread(
        [this, &copyTree, remove = std::move(remove), onFinished = std::move(onFinished)] {
            auto outcome = std::make_shared<RemovalOutcome>();
            try {
                *outcome = remove(copyTree, [this](RemovalProgress p) {
                    done_.store(p.done);
                    total_.store(p.total);
                    postProgress();
                });
            } catch (const std::exception& error) {
                outcome->failure = QString::fromUtf8(error.what());
            }
            QMetaObject::invokeMethod(
                this,
                [this, outcome, onFinished] {
                    running_ = false;
                    onFinished(*outcome);
                },
                Qt::QueuedConnection);
        });
}

void CopyRemoval::wait() {
    if (thread_.joinable()) thread_.join();
}

void CopyRemoval::postProgress() {
    if (progressPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            progressPending_.store(false);
            if (running_ && onProgress_) onProgress_({done_.load(), total_.load()});
        },
        Qt::QueuedConnection);
}

} // namespace vellicor::ui
