// The worker's lifecycle: wait for a Scan, run it, publish the results, wait again.
#include "scan/scan_thread.h"

#include "platform/descriptor_budget.h"
#include "platform/priority.h"
#include "readouts/folder_field.h"
#include "results/find_duplicates.h"
#include "scan/folder_walk.h"
#include "scan/run_failure.h"

#include <vector>

namespace vellicor {

TScanThread::TScanThread(ReadOuts& readOuts, ScanOptions options)
    : readOuts_(readOuts), options_(options) {
    raiseDescriptorLimit(); // once for the process: every run's pools are drawn from it
    // A caller's opener must outlive this object; without one, ownOpener_ keeps the system's alive
    // as long as the worker.
    if (!options_.opener) {
        ownOpener_ = std::make_unique<SystemFileOpener>();
        options_.opener = ownOpener_.get();
    }
    // Started here, once options_.opener is settled, because the worker reads options_ without a
    // lock.
    thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TScanThread::~TScanThread() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

// Clearing suspended_ and setting runRequested_ under one lock makes a second call before the run
// ends return false. Suspended() is already false on return, even if the worker has not woken yet.
bool TScanThread::Resume() {
    {
        std::lock_guard lock(mutex_);
        if (!suspended_.load(std::memory_order_relaxed)) return false;
        suspended_.store(false, std::memory_order_release);
        runRequested_ = true;
    }
    // The worker and waitUntilSuspended share wake_, so waking a single waiter could pick one
    // whose condition does not hold.
    wake_.notify_all();
    return true;
}

void TScanThread::waitUntilSuspended() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return suspended_.load(std::memory_order_relaxed); });
}

void TScanThread::waitUntilIdle(uint64_t times) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return idleWaits_ >= times; });
}

void TScanThread::requestStop() {
    thread_.request_stop(); // also wakes the wait in Execute
}

void TScanThread::Execute(std::stop_token stop) {
    if (options_.idlePriority) lowerCallingThreadToIdle();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!runRequested_) { // idle: a waitUntilIdle may go on
                ++idleWaits_;
                wake_.notify_all();
            }
            if (!wake_.wait(lock, stop, [this] { return runRequested_; })) return;
            runRequested_ = false;
        }
        runOnce(stop);
        {
            std::lock_guard lock(mutex_);
            suspended_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }
}

namespace {

// The FOLDERs' descriptors are the opener's for one run: umount must find nothing held after.
class RootsHeld {
public:
    RootsHeld(FileOpener& opener, const std::vector<std::string>& roots) : opener_(opener) {
        opener_.setRoots(roots);
    }
    ~RootsHeld() { opener_.releaseRoots(); }
    RootsHeld(const RootsHeld&) = delete;
    RootsHeld& operator=(const RootsHeld&) = delete;

private:
    FileOpener& opener_;
};

} // namespace

void TScanThread::runOnce(std::stop_token stop) {
    if (!FileList) {
        FileList = std::make_unique<TFileList>();
        Names = std::make_unique<LinkedNames>();
        FileTree = std::make_unique<TFileTree>();
        CopyTree = std::make_unique<TFileTree>();
    }
    clearCatalogue();
    // The folder field is read at the start of every run, as the run's input.
    const std::vector<std::string> roots =
        runFolders(options_.choices.folders, readOuts_.folderText());
    root_ = roots.front();
    protectedFolders_.clear();
    bool failed = false;
    try {
        Placer placer; // the run's one reading of the mount table
        protectedFolders_ = resolveProtectedFolders(options_.choices.keepIn, placer);
        const RootsHeld held(*options_.opener, roots);
        ScanFolder(roots, stop, placer);
        FindDuplicates(stop);
    } catch (const ScanStopped&) {
        failed = true;
        clearCatalogue();
    } catch (const std::exception&) {
        failed = true;
        clearCatalogue(); // nothing may act on half-made copy groups
        readOuts_.runFailed(runFailureOf(std::current_exception()));
    }
    lastRunFailed_.store(failed, std::memory_order_release);
}

void TScanThread::ScanFolder(const std::vector<std::string>& roots, std::stop_token stop,
                             Placer& placer) {
    RunContext context{readOuts_, *options_.opener, stop, options_.chunkSize};
    FolderWalk walk(*FileList, context, options_.choices, protectedFolders_, &placer);
    walk.keepOtherNames(*Names);
    walk.ScanFolders(roots);
}

void TScanThread::FindDuplicates(std::stop_token stop) {
    RunContext context{readOuts_, *options_.opener, stop, options_.chunkSize};
    context.idlePriority = options_.idlePriority;
    context.keep = options_.choices.keep;
    if (options_.choices.contentDigests) context.digests = &digests_;
    vellicor::FindDuplicates(*FileList, *FileTree, *CopyTree, context);
}

void TScanThread::clearCatalogue() {
    FileList->Clear();
    FileTree->Clear();
    CopyTree->Clear();
    Names->clear();
    digests_.clear();
}

} // namespace vellicor
