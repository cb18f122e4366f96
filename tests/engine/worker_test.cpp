// The worker's lifecycle: waiting, one run per Scan, Scans during a run, failures, stopping.
#include "scan/scan_thread.h"
#include "support/gated_opener.h"
#include "support/recording_read_outs.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <new>

namespace vellicor {
namespace {

using namespace std::chrono_literals;
using testing::GatedOpener;
using testing::RecordingReadOuts;
using testing::TempTree;

// Drives a TScanThread through whole runs on small real trees. Resume() starts a run and
// waitUntilSuspended() blocks until the worker waits again; results and status texts are read only
// while no run is under way. Where a test must act in the middle of a run, a GatedOpener holds the
// run at its first file opening until release(). Read-outs and openers are declared before the
// worker, so they are destroyed after it.
size_t runsRecorded(const RecordingReadOuts& r) {
    // This text appears once per run and only after hashing, so a run that ends in the checksum
    // pass is not counted.
    return static_cast<size_t>(
        std::count(r.status.begin(), r.status.end(), std::string("Построение FileTree...")));
}

// Two copies, so the checksum pass must open files.
void twoCopies(const TempTree& tree) {
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
}

TEST(ScanWorker, WaitsUntilTheFirstScanAndKeepsResultsAfterIt) {
    TempTree tree;
    twoCopies(tree);
    // The folder is given with a trailing slash, while Root() is expected to return it without
    // one.
    RecordingReadOuts readOuts(tree.root().string() + "/");
    TScanThread worker(readOuts, {.idlePriority = false});
    EXPECT_TRUE(worker.Suspended());
    // Gives a worker that started on its own time to show something before the check.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(readOuts.events.empty()) << "nothing runs before the first Scan";
    // No lists exist until a run has begun; after a run the pointers are set even if the lists are
    // empty.
    EXPECT_EQ(worker.FileList, nullptr);
    EXPECT_EQ(worker.CopyTree, nullptr);

    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_EQ(worker.Root(), tree.root().string());
    ASSERT_NE(worker.CopyTree, nullptr);
    // CopyTree counts groups, not files: the two equal files form one group. FileList is empty
    // again by the end of the run.
    EXPECT_EQ(worker.CopyTree->Count(), 1);
    EXPECT_EQ(worker.FileList->Count(), 0);
    EXPECT_FALSE(worker.LastRunFailed());
    // One group holding two files: one on the left, one on the right, 1+1=2 in total.
    EXPECT_EQ(readOuts.status.back(),
              "Количество групп дубликатов файлов: 1, количество файлов: 1+1=2 "
              "(слева+справа=общее)");
}

TEST(ScanWorker, StatusTextsOfARunComeInTheirOrder) {
    TempTree tree;
    twoCopies(tree);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    TScanThread worker(readOuts, {.idlePriority = false});
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    // Each stage's first text, in the order the stages run.
    const std::vector<std::string> stages = {"Сканирование - ",
                                             "Хеширование - ",
                                             "Построение FileTree...",
                                             "FileTree получен",
                                             "Просмотр групп: ",
                                             "Идет построение таблицы",
                                             "Количество групп дубликатов"};
    // Each search starts where the previous stage was found, so a stage that came too early is not
    // found and the test fails. Other texts may lie in between, such as one scanning text per
    // file.
    size_t at = 0;
    for (const std::string& stage : stages) {
        // Starting at the last match itself, not after it, is enough: no listed text is the
        // beginning of another, so one status cannot serve two stages.
        const auto it =
            std::find_if(readOuts.status.begin() + static_cast<long>(at), readOuts.status.end(),
                         [&](const std::string& s) { return s.rfind(stage, 0) == 0; });
        ASSERT_NE(it, readOuts.status.end()) << stage << " missing or out of order";
        at = static_cast<size_t>(it - readOuts.status.begin());
    }
}

TEST(ScanWorker, ScanDuringARunIsIgnoredAndNoneIsLost) {
    TempTree tree;
    twoCopies(tree);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    GatedOpener gate;
    // The worker gets only a pointer to the gate, so the gate must live until the worker has been
    // destroyed.
    TScanThread worker(readOuts, {.idlePriority = false, .opener = &gate});
    ASSERT_TRUE(worker.Resume());
    // From here until release() the run is surely under way, so the calls below cannot slip in
    // before it starts or after it ends.
    gate.waitForFirstOpen();
    EXPECT_FALSE(worker.Suspended());
    // A refused Resume() returns false and is not queued for later; the count of one run below
    // confirms it.
    EXPECT_FALSE(worker.Resume());
    EXPECT_FALSE(worker.Resume());
    gate.release();
    worker.waitUntilSuspended();
    EXPECT_EQ(runsRecorded(readOuts), 1u);

    // Scans given the moment the worker is about to wait are never lost.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(worker.Resume());
        worker.waitUntilSuspended();
    }
    // The gated run plus the 50 of the loop. The gate stays open once released, so the later runs
    // pass it without another release().
    EXPECT_EQ(runsRecorded(readOuts), 51u);
}

TEST(ScanWorker, FolderChangedDuringARunAffectsOnlyTheNextRun) {
    TempTree first, second;
    twoCopies(first);
    second.file("other", "x");
    RecordingReadOuts readOuts(first.root().string() + "/");
    GatedOpener gate;
    TScanThread worker(readOuts, {.idlePriority = false, .opener = &gate});
    ASSERT_TRUE(worker.Resume());
    gate.waitForFirstOpen();
    // The run has already walked the first tree by the time it opens a file, so the new folder
    // must wait for the next Resume().
    readOuts.setFolder(second.root().string() + "/");
    gate.release();
    worker.waitUntilSuspended();
    EXPECT_EQ(worker.Root(), first.root().string());
    EXPECT_EQ(worker.CopyTree->Count(), 1);
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_EQ(worker.Root(), second.root().string());
    // The second tree holds a single file, which has nothing to be grouped with; a group here
    // would be left over from the first run.
    EXPECT_EQ(worker.CopyTree->Count(), 0);
}

TEST(ScanWorker, FailureEndsTheRunClearsTheCatalogueAndTheNextRunWorks) {
    TempTree tree;
    twoCopies(tree);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    struct OnceThrowing : FileOpener {
        OpenedFile openForReading(const TFileItem& item) override {
            if (!thrown) {
                // Set before the throw, so only the first opening fails and every later one, in
                // this run or the next, goes to the real opener.
                thrown = true;
                throw std::bad_alloc();
            }
            return real.openForReading(item);
        }
        bool thrown = false;
        SystemFileOpener real;
    } opener;
    TScanThread worker(readOuts, {.idlePriority = false, .opener = &opener});
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_TRUE(worker.LastRunFailed());
    // The exception does not leave the worker's thread; its what() text ends the message.
    EXPECT_EQ(readOuts.status.back(), "Ошибка сканирования: std::bad_alloc");
    // The walk had already recorded files when the opening failed, so the lists must be emptied,
    // yet the objects themselves remain.
    EXPECT_EQ(worker.FileList->Count(), 0);
    EXPECT_EQ(worker.FileTree->Count(), 0);
    EXPECT_EQ(worker.CopyTree->Count(), 0);

    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    // The failure flag describes the latest run only, and a good run resets it.
    EXPECT_FALSE(worker.LastRunFailed());
    EXPECT_EQ(worker.CopyTree->Count(), 1);
}

TEST(ScanWorker, StopRequestEndsARunUnderWayPromptly) {
    TempTree tree;
    twoCopies(tree);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    GatedOpener gate;
    // Held by pointer so that the test can destroy the worker, and so join its thread, before it
    // reads the status texts.
    auto worker = std::make_unique<TScanThread>(
        readOuts, ScanOptions{.idlePriority = false, .opener = &gate});
    ASSERT_TRUE(worker->Resume());
    gate.waitForFirstOpen();
    // Must come before release(): otherwise the run could pass the checksum stage before the stop
    // is requested.
    worker->requestStop();
    gate.release();
    worker.reset(); // joins; a worker that ignored the stop would finish the run first
    EXPECT_EQ(runsRecorded(readOuts), 0u) << "the run stopped inside the checksum pass";
}

} // namespace
} // namespace vellicor
