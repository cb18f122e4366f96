// FindDuplicates as a whole: the status texts in order, files never opened, a file that
// vanished after the walk, and stop requests.
#include "results/find_duplicates.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

using Groups = std::vector<std::vector<std::string>>;

TEST(FindDuplicates, StatusTextsInOrder) {
    TempTree tree;
    TFileList list;
    const std::string a = tree.file("a", "12"), b = tree.file("sub/b", "345"),
                      c = tree.file("c", "12");
    for (const auto& p : {a, b, c}) addFile(list, p);
    TFileTree fileTree, copyTree;
    LoggingOpener opener;
    DetectRun run(opener);
    FindDuplicates(list, fileTree, copyTree, run.context);
    EXPECT_EQ(run.readOuts.status,
              (std::vector<std::string>{
                  "Хеширование - " + a, "Хеширование - " + b, "Хеширование - " + c,
                  "Построение FileTree...", "FileTree получен, количество групп: 2",
                  "Просмотр групп: 1/2 (размер: 2",
                  "Просмотр групп: 1/2 (размер: 2, осталось файлов: 0, найдено групп копий: 1)",
                  "Идет построение таблицы дубликатов...",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one status text
                  "Количество групп дубликатов файлов: 1, количество файлов: 1+1=2 "
                  "(слева+справа=общее)"}));
    EXPECT_EQ(run.readOuts.progress, (std::vector<int>{28, 71, 100}));
    ASSERT_EQ(run.readOuts.rows.size(), 2u);
    EXPECT_EQ(run.readOuts.rows[1], (TableRow{a, c, 19}));
}

TEST(FindDuplicates, NoFilesStillEndsWithTheSummary) {
    TFileList list;
    TFileTree fileTree, copyTree;
    LoggingOpener opener;
    DetectRun run(opener);
    FindDuplicates(list, fileTree, copyTree, run.context);
    EXPECT_EQ(
        run.readOuts.status,
        (std::vector<std::string>{"Построение FileTree...", "FileTree получен, количество групп: 0",
                                  "Идет построение таблицы дубликатов...",
                                  "Количество групп дубликатов файлов: 0, количество "
                                  "файлов: 0+0=0 (слева+справа=общее)"}));
    EXPECT_TRUE(run.readOuts.progress.empty());
}

// Every open the run makes, logged: a file alone in its size cannot have a copy, and an empty
// file has nothing to read, so neither is ever opened.
TEST(FindDuplicates, NeverOpensAFileAloneInItsSizeOrAnEmptyFile) {
    TempTree tree;
    TFileList list;
    for (const auto& [name, bytes] :
         {std::pair{"alone", "12345"}, {"empty1", ""}, {"x", "abc"}, {"empty2", ""}, {"y", "abc"}})
        addFile(list, tree.file(name, bytes));
    TFileTree fileTree, copyTree;
    LoggingOpener opener;
    DetectRun run(opener);
    FindDuplicates(list, fileTree, copyTree, run.context);
    for (const auto& path : opener.opened)
        EXPECT_TRUE(path == tree.path("x") || path == tree.path("y")) << path;
    EXPECT_EQ(opener.opened.size(), 2u); // x and y once each, held open to their last byte
    EXPECT_EQ(groupNames(copyTree, tree.root()), (Groups{{"empty2", "empty1"}, {"y", "x"}}));
}

// A file removed between the walk and the checksum pass: noted once as vanished (not left
// out), in no copy group, and the run goes on to its summary.
TEST(FindDuplicates, FileDeletedAfterTheWalk) {
    TempTree tree;
    TFileList list;
    for (const char* name : {"a", "gone", "b", "c"}) addFile(list, tree.file(name, "same"));
    std::filesystem::remove(tree.path("gone"));
    TFileTree fileTree, copyTree;
    SystemFileOpener opener;
    DetectRun run(opener);
    FindDuplicates(list, fileTree, copyTree, run.context);

    EXPECT_TRUE(run.readOuts.unreadable.empty());
    EXPECT_EQ(run.readOuts.vanished(), std::vector<std::string>{tree.path("gone")});
    EXPECT_EQ(groupNames(copyTree, tree.root()), (Groups{{"b", "c", "a"}}));
    EXPECT_EQ(groupNames(fileTree, tree.root()), (Groups{{"gone"}}));
    const TFileItem* gone = findRecord(fileTree, tree.path("gone"));
    EXPECT_TRUE(gone->Unreadable);
    EXPECT_EQ(gone->CheckSum, 0);
    EXPECT_EQ(run.readOuts.progress, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_EQ(run.readOuts.status[1], "Хеширование - " + tree.path("gone"));
    EXPECT_EQ(run.readOuts.status.back(), "Количество групп дубликатов файлов: 1, количество "
                                          "файлов: 1+2=3 (слева+справа=общее)");
    // The unreadable file is compared with nothing.
    for (const auto& [first, second] : run.readOuts.pairs) {
        EXPECT_NE(first, tree.path("gone"));
        EXPECT_NE(second, tree.path("gone"));
    }
}

// Asks the run to stop as it opens one given file.
class StoppingOpener : public LoggingOpener {
public:
    explicit StoppingOpener(std::string path) : path_(std::move(path)) {}
    std::stop_source* stop = nullptr;
    OpenedFile openForReading(const TFileItem& item) override {
        if (item.Path == path_) stop->request_stop();
        return LoggingOpener::openForReading(item);
    }

private:
    std::string path_;
};

TEST(FindDuplicates, StopRequestedBeforeTheRunOpensNothing) {
    TempTree tree;
    TFileList list;
    for (const char* name : {"a", "b"}) addFile(list, tree.file(name, "same"));
    TFileTree fileTree, copyTree;
    LoggingOpener opener;
    DetectRun run(opener);
    run.stop.request_stop();
    EXPECT_THROW(FindDuplicates(list, fileTree, copyTree, run.context), ScanStopped);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(run.readOuts.events.empty());
}

TEST(FindDuplicates, StopRequestedWhileFilesAreReadEndsBeforeTheNextRead) {
    TempTree tree;
    TFileList list;
    const std::string big = patternBytes(700, 5);
    for (const char* name : {"first", "second", "third"}) addFile(list, tree.file(name, big));
    TFileTree fileTree, copyTree;
    StoppingOpener opener(tree.path("second"));
    DetectRun run(opener, 7);
    opener.stop = &run.stop;
    EXPECT_THROW(FindDuplicates(list, fileTree, copyTree, run.context), ScanStopped);
    // Files of a size are opened in inode order; none after the one that asked to stop.
    std::vector<const TFileItem*> byInode;
    for (const TFileItem* p = list.First(); p; p = p->Next) byInode.push_back(p);
    std::sort(byInode.begin(), byInode.end(),
              [](const TFileItem* a, const TFileItem* b) { return a->Inode < b->Inode; });
    std::vector<std::string> expected;
    for (const TFileItem* p : byInode) {
        expected.emplace_back(p->Path);
        if (p->Path == tree.path("second")) break;
    }
    EXPECT_EQ(opener.opened, expected);
    EXPECT_TRUE(run.readOuts.status.empty()) << "no file was handled to its end";
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(copyTree.Count(), 0);
}

} // namespace
} // namespace vellicor::testing
