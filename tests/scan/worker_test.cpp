// The worker's lifecycle: waiting, one run per Scan, Scans during a run, failures, stopping.
#include "scan/scan_thread.h"
#include "support/gated_opener.h"
#include "support/recording_read_outs.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

using testing::GatedOpener;
using testing::RecordingReadOuts;
using testing::TempTree;

// Counts runs by a status text that comes after the checksum pass, so a run stopped inside that
// pass counts as none. The read-outs keep their texts from one run to the next, which lets one
// count cover many runs.
size_t runsRecorded(const RecordingReadOuts& r) {
    return static_cast<size_t>(
        std::count(r.status.begin(), r.status.end(), std::string("Построение FileTree...")));
}

// A test opener over the system's, which it hands the run's FOLDERs.
struct OverRealOpener : FileOpener {
    // The derived openers pass their reads on to real, so real has to be given the same roots, and
    // told to release them, as the opener the worker was handed.
    void setRoots(const std::vector<std::string>& roots) override { real.setRoots(roots); }
    void releaseRoots() override { real.releaseRoots(); }
    SystemFileOpener real;
};

// Two copies, so the checksum pass must open files.
void twoCopies(const TempTree& tree) {
    // Equal contents make one group, hence the CopyTree count of 1 that the tests below expect
    // after a good run.
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
}

TEST(ScanWorker, WaitsUntilTheFirstScanAndKeepsResultsAfterIt) {
    TempTree tree;
    twoCopies(tree);
    // The folder is given with a trailing slash, while Root() is expected without one. The
    // read-outs stand before the worker because locals are destroyed in reverse order: the worker
    // must be gone before what it refers to.
    RecordingReadOuts readOuts(tree.root().string() + "/");
    TScanThread worker(readOuts, {.idlePriority = false});
    EXPECT_TRUE(worker.Suspended());
    worker.waitUntilIdle(1);
    EXPECT_TRUE(readOuts.events.empty()) << "nothing runs before the first Scan";
    // Both pointers are null until a run has taken place. After a run, even a failed one, they
    // point to trees and lists that may be empty.
    EXPECT_EQ(worker.FileList, nullptr);
    EXPECT_EQ(worker.CopyTree, nullptr);

    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_EQ(worker.Root(), tree.root().string());
    ASSERT_NE(worker.CopyTree, nullptr);
    EXPECT_EQ(worker.CopyTree->Count(), 1);
    // FileList is empty after a good run too, so an empty list does not tell of a failure;
    // LastRunFailed() does.
    EXPECT_EQ(worker.FileList->Count(), 0);
    EXPECT_FALSE(worker.LastRunFailed());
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
    // The search for a stage starts at the text found for the one before, so other texts may lie
    // between them. Starting on that text itself is harmless: no stage's text begins like
    // another's, so one text cannot answer for two stages.
    size_t at = 0;
    for (const std::string& stage : stages) {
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
    TScanThread worker(readOuts, {.idlePriority = false, .opener = &gate});
    ASSERT_TRUE(worker.Resume());
    gate.waitForFirstOpen();
    // The worker is now held inside its first open, so both Resume() calls surely fall within the
    // run. They return false and are not queued: three calls give the single run counted below.
    EXPECT_FALSE(worker.Suspended());
    EXPECT_FALSE(worker.Resume());
    EXPECT_FALSE(worker.Resume());
    gate.release();
    worker.waitUntilSuspended();
    EXPECT_EQ(runsRecorded(readOuts), 1u);

    // Scans given the moment the worker is about to wait are never lost.
    for (int i = 0; i < 50; ++i) {
        // The worker has just been seen suspended, so a false here would mean a Scan was refused
        // while nothing ran. The gate needs no second release, and the total comes to 1 + 50 = 51.
        ASSERT_TRUE(worker.Resume());
        worker.waitUntilSuspended();
    }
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
    // The walk is over once the first file is opened, and the run keeps the folder it started
    // with. The change shows in the second run, where the lone file "other" has no copy and the
    // count falls from 1 to 0.
    readOuts.setFolder(second.root().string() + "/");
    gate.release();
    worker.waitUntilSuspended();
    EXPECT_EQ(worker.Root(), first.root().string());
    EXPECT_EQ(worker.CopyTree->Count(), 1);
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_EQ(worker.Root(), second.root().string());
    EXPECT_EQ(worker.CopyTree->Count(), 0);
}

TEST(ScanWorker, FailureEndsTheRunClearsTheCatalogueAndTheNextRunWorks) {
    TempTree tree;
    twoCopies(tree);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    struct OnceThrowing : OverRealOpener {
        OpenedFile openForReading(const TFileItem& item) override {
            if (!thrown) {
                // Set before the throw, so the next open, in the second run, goes through to the
                // real opener.
                thrown = true;
                throw std::bad_alloc();
            }
            return real.openForReading(item);
        }
        bool thrown = false;
    } opener;
    TScanThread worker(readOuts, {.idlePriority = false, .opener = &opener});
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_TRUE(worker.LastRunFailed());
    // The text is a fixed prefix followed by what the exception says of itself.
    EXPECT_EQ(readOuts.status.back(), "Ошибка сканирования: std::bad_alloc");
    EXPECT_EQ(worker.FileList->Count(), 0);
    EXPECT_EQ(worker.FileTree->Count(), 0);
    EXPECT_EQ(worker.CopyTree->Count(), 0);

    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    EXPECT_FALSE(worker.LastRunFailed());
    EXPECT_EQ(worker.CopyTree->Count(), 1);
}

TEST(ScanWorker, StopRequestEndsARunUnderWayPromptly) {
    TempTree tree;
    twoCopies(tree);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    GatedOpener gate;
    // Held by pointer so that the test chooses the moment of destruction, and can look at the
    // read-outs after the join.
    auto worker = std::make_unique<TScanThread>(
        readOuts, ScanOptions{.idlePriority = false, .opener = &gate});
    ASSERT_TRUE(worker->Resume());
    gate.waitForFirstOpen();
    // The stop has to come before the release. The other way round, the worker could finish the
    // run before it was asked to stop, and the count would be 1.
    worker->requestStop();
    gate.release();
    worker.reset(); // joins; a worker that ignored the stop would finish the run first
    EXPECT_EQ(runsRecorded(readOuts), 0u) << "the run stopped inside the checksum pass";
}

// The descriptors this process holds on anything below folder.
std::vector<std::string> heldBelow(const std::string& folder) {
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between the listing and this read. The error_code form turns
        // that into a skipped entry instead of an exception.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The slash keeps out neighbours that merely share the beginning of the name: for /tmp/a,
        // the target /tmp/a/x counts and /tmp/ab does not.
        if (!error && (target == folder || target.starts_with(folder + "/")))
            held.push_back(entry.path().filename().string() + " -> " + target);
    }
    return held;
}

// Done, failed or stopped: once the run has ended nothing of the tree is open, so the disk it
// lies on can be unmounted.
TEST(ScanWorker, NothingOfTheTreeIsHeldOnceARunHasEnded) {
    TempTree tree;
    twoCopies(tree);
    tree.file("sub/three", "same bytes");
    const std::string root = tree.root().string();
    RecordingReadOuts readOuts(root + "/");
    {
        TScanThread worker(readOuts, {.idlePriority = false});
        ASSERT_TRUE(worker.Resume());
        worker.waitUntilSuspended();
        ASSERT_FALSE(worker.LastRunFailed());
        // Checked while the worker still exists, so the descriptors must have been given up by the
        // end of the run and not by the destructor.
        EXPECT_EQ(heldBelow(root), std::vector<std::string>()) << "after a run that was done";
    }
    {
        struct Throwing : OverRealOpener {
            OpenedFile openForReading(const TFileItem&) override { throw std::bad_alloc(); }
        } opener;
        TScanThread worker(readOuts, {.idlePriority = false, .opener = &opener});
        ASSERT_TRUE(worker.Resume());
        worker.waitUntilSuspended();
        ASSERT_TRUE(worker.LastRunFailed());
        EXPECT_EQ(heldBelow(root), std::vector<std::string>()) << "after a run that failed";
    }
    {
        GatedOpener gate;
        auto worker = std::make_unique<TScanThread>(
            readOuts, ScanOptions{.idlePriority = false, .opener = &gate});
        ASSERT_TRUE(worker->Resume());
        gate.waitForFirstOpen();
        // Also shows that heldBelow() does see a held descriptor; without this the empty results
        // around it would prove little.
        EXPECT_FALSE(heldBelow(root).empty()) << "the FOLDER is held while the run reads";
        worker->requestStop();
        gate.release();
        worker.reset();
        EXPECT_EQ(heldBelow(root), std::vector<std::string>()) << "after a run that was stopped";
    }
}

TEST(ScanWorker, FolderThatCannotBeScannedFailsTheRunWithItsReason) {
    TempTree tree;
    twoCopies(tree);
    auto folders = [](std::vector<std::string> list) {
        ScanChoices choices;
        choices.folders = std::move(list);
        return choices;
    };
    ScanChoices missingKeepIn;
    // With folders left empty the run takes its folder from the read-outs, so the missing
    // protected folder is the sole reason to fail.
    missingKeepIn.keepIn = {tree.path("missing")};
    struct Case {
        const char* name;
        ScanChoices choices;
    };
    // In the first case a good folder stands beside the bad one: one unusable FOLDER fails the
    // whole run.
    const Case cases[] = {
        {"pseudo file system", folders({tree.root().string(), "/proc"})},
        {"missing FOLDER", folders({tree.path("missing")})},
        {"missing protected folder", missingKeepIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReadOuts readOuts(tree.root().string() + "/");
        TScanThread worker(readOuts, {.idlePriority = false});
        worker.setChoices(c.choices);
        ASSERT_TRUE(worker.Resume());
        worker.waitUntilSuspended();
        EXPECT_TRUE(worker.LastRunFailed());
        ASSERT_FALSE(readOuts.status.empty());
        EXPECT_TRUE(readOuts.status.back().starts_with("Ошибка сканирования: "))
            << readOuts.status.back();
        EXPECT_EQ(worker.CopyTree->Count(), 0);
        // Empty choices send the same worker back to the folder of the read-outs, which shows that
        // the failure does not spoil the next run.
        worker.setChoices({});
        ASSERT_TRUE(worker.Resume());
        worker.waitUntilSuspended();
        EXPECT_FALSE(worker.LastRunFailed());
        EXPECT_EQ(worker.CopyTree->Count(), 1);
    }
}

TEST(ScanWorker, SeveralFoldersWithAProtectedOneGiveMarkedCopies) {
    TempTree a, b;
    a.file("one", "same bytes");
    b.file("two", "same bytes");
    // The folders in the choices take precedence, so this path must not turn up as Root().
    RecordingReadOuts readOuts("/unused/");
    TScanThread worker(readOuts, {.idlePriority = false});
    ScanChoices choices;
    choices.folders = {a.root().string(), b.root().string()};
    // Written with a slash here and without one in folders, yet it must be matched as the same
    // folder. The checks below compare device and inode, which do not depend on spelling.
    choices.keepIn = {b.root().string() + "/"};
    worker.setChoices(choices);
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    ASSERT_FALSE(worker.LastRunFailed()) << readOuts.status.back();
    struct stat st {};
    ASSERT_EQ(::stat(b.root().c_str(), &st), 0);
    ASSERT_EQ(worker.ProtectedFolders().size(), 1u);
    EXPECT_EQ(worker.ProtectedFolders()[0].device, st.st_dev);
    EXPECT_EQ(worker.ProtectedFolders()[0].inode, st.st_ino);
    EXPECT_EQ(worker.Root(), a.root().string());
    ASSERT_EQ(worker.CopyTree->Count(), 1);
    // By this rule "one" in the first folder is unprotected and "two" in the second is protected.
    for (const TFileItem* item = worker.CopyTree->First()->Files.First(); item; item = item->Next)
        EXPECT_EQ(item->Protected, item->Path.starts_with(b.root().string() + "/")) << item->Path;
}

// Another user swaps a subfolder for a link to a folder of FIFOs outside the tree once the
// walk is over: the reads stay inside, the files are named as left out, nothing blocks.
TEST(ScanWorker, SubfolderSwappedForALinkAfterTheWalkIsNeverFollowed) {
    TempTree tree, outside;
    for (const char* name : {"f1", "f2"}) {
        tree.file(std::string("sub/") + name, "same bytes");
        // The FIFOs bear the names of the real files, so a path followed through the link would
        // find something to open. A plain open of a FIFO for reading waits for a writer, and the
        // run would hang.
        ASSERT_EQ(::mkfifo(outside.path(name).c_str(), 0666), 0);
    }
    struct Swapping : OverRealOpener {
        OpenedFile openForReading(const TFileItem& item) override {
            // The first open comes after the walk, so the recorded paths still say sub/f1 and
            // sub/f2 when the folder is swapped. call_once also makes an open on another thread
            // wait until the swap is complete.
            std::call_once(swapped, [&] {
                ::rename((root + "/sub").c_str(), (root + "/moved").c_str());
                ::symlink(elsewhere.c_str(), (root + "/sub").c_str());
            });
            return real.openForReading(item);
        }
        std::string root, elsewhere;
        std::once_flag swapped;
    } opener;
    opener.root = tree.root().string();
    opener.elsewhere = outside.root().string();
    // Non-blocking, because the good outcome is that no event comes: the read below then returns
    // -1 at once instead of waiting forever.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch, outside.root().c_str(), IN_OPEN);
    RecordingReadOuts readOuts(tree.root().string() + "/");
    TScanThread worker(readOuts, {.idlePriority = false, .opener = &opener});
    ASSERT_TRUE(worker.Resume());
    worker.waitUntilSuspended();
    char events[4096];
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "a FIFO outside the tree was opened";
    ::close(watch);
    // A file that cannot be opened is left out and the run goes on, unlike the exception from an
    // opener, which ends it. With both files left out there is nothing to group.
    EXPECT_FALSE(worker.LastRunFailed());
    EXPECT_EQ(worker.CopyTree->Count(), 0);
    ASSERT_EQ(readOuts.leftOutEntries.size(), 2u);
    for (const LeftOut& entry : readOuts.leftOutEntries)
        EXPECT_EQ(entry.problem.failure, Failure::FileNotOpened) << entry.path;
}

} // namespace
} // namespace vellicor
