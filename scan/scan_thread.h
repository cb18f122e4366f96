// The scan worker: one thread that waits, runs one scan run per Scan command, and waits again.
//
// A scan run, in order: clear FileList, FileTree and CopyTree; take the FOLDERs (the chosen
// folders in their order, or else the folder text without its trailing "/"); find the
// protected folders by device, inode and place; hand the FOLDERs to the opener, which opens files
// only beneath them; ScanFolder walks them depth-first as one tree into FileList;
// FindDuplicates hashes, groups by size, gathers copy groups into CopyTree, fills the results
// table and writes the summary; the opener lets go of the FOLDERs, so nothing of the tree is
// held open between runs. Records only ever move between the three structures.
//
// Threads: the worker's thread runs the whole scan run and writes the read-outs from there.
// Any other thread may call Suspended, Resume, waitUntilSuspended and requestStop; it may read
// the three structures only while Suspended() is true (the worker publishes them with the
// release that sets it). A Scan while a run is under way is ignored; one given while the
// worker waits starts exactly one run, and none is lost however close it comes to the wait.
//
// Failures: an unreadable file or folder is not one (it is left out and reported by
// ReadOuts::leftOut). A FOLDER or protected folder that cannot be used (not opened, not a
// folder, a kernel pseudo file system) fails the run, as does anything else raised inside
// it: the catalogue is cleared, so nothing can act on half-made copy groups, the status text
// reads "Ошибка сканирования: " and the reason, and the worker waits again.
#pragma once

#include "catalogue/file_list.h"
#include "catalogue/linked_names.h"
#include "platform/file_open.h"
#include "platform/folder_place.h"
#include "readouts/content_digests.h"
#include "readouts/read_outs.h"
#include "readouts/scan_choices.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vellicor {

struct ScanOptions {
    bool idlePriority = true;     // the window's worker; the headless front end runs normally
    FileOpener* opener = nullptr; // the system's when null
    size_t chunkSize = size_t{1} << 20;
    ScanChoices choices = {};
};

class TScanThread {
public:
    explicit TScanThread(ReadOuts& readOuts, ScanOptions options = {});
    ~TScanThread(); // asks the run to stop and joins
    TScanThread(const TScanThread&) = delete;
    TScanThread& operator=(const TScanThread&) = delete;

    // True from creation and between scan runs.
    bool Suspended() const { return suspended_.load(std::memory_order_acquire); }
    // Starts one scan run when the worker is suspended; returns whether it did.
    bool Resume();
    // Blocks until the current scan run (if any) has ended.
    void waitUntilSuspended();
    // Asks a running scan run to end soon; the worker's thread then exits.
    void requestStop();
    // Blocks until the worker's thread has gone to wait with no Scan given `times` times (once
    // when made and after each run, unless a Scan came first): past that point a run nobody
    // asked for would have begun.
    void waitUntilIdle(uint64_t times);

    // Whether the last scan run ended with a failure (its catalogue then is empty).
    bool LastRunFailed() const { return lastRunFailed_.load(std::memory_order_acquire); }
    // The root of the last scan run: its first FOLDER, without a trailing "/" ("" for "/").
    const std::string& Root() const { return root_; }

    // Takes effect from the next scan run; call only while Suspended().
    void setChoices(const ScanChoices& choices) { options_.choices = choices; }
    const ScanChoices& choices() const { return options_.choices; }
    // The protected folders of the last scan run as it found them; read only while Suspended().
    const std::vector<FolderIdentity>& ProtectedFolders() const { return protectedFolders_; }

    // Each copy group's digest by its files' ContentClass, when the choices ask for digests;
    // read only while Suspended().
    const ContentDigests& Digests() const { return digests_; }

    // None until the first scan run begins; read only while Suspended().
    std::unique_ptr<TFileList> FileList;
    std::unique_ptr<LinkedNames> Names; // the other names of FileList's files with several links
    std::unique_ptr<TFileTree> FileTree;
    std::unique_ptr<TFileTree> CopyTree;

private:
    void Execute(std::stop_token stop);
    void runOnce(std::stop_token stop);
    void ScanFolder(const std::vector<std::string>& roots, std::stop_token stop, Placer& placer);
    void FindDuplicates(std::stop_token stop);
    void clearCatalogue();

    ReadOuts& readOuts_;
    ScanOptions options_;
    std::unique_ptr<FileOpener> ownOpener_;
    std::string root_;
    std::vector<FolderIdentity> protectedFolders_;
    ContentDigests digests_;

    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool runRequested_ = false;         // guarded by mutex_
    uint64_t idleWaits_ = 0;            // guarded by mutex_
    std::atomic<bool> suspended_{true}; // written under mutex_, read anywhere
    std::atomic<bool> lastRunFailed_{false};
    std::jthread thread_; // last: starts after everything it uses exists
};

} // namespace vellicor
