// Copy grouping: which records form copy groups, in which order, with which status texts, and
// what becomes of files that cannot be read.
#include "results/find_duplicates.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

using Groups = std::vector<std::vector<std::string>>;
using Pair = std::pair<std::string, std::string>;

// One file to create: its name inside the temporary tree and its whole contents.
struct NamedFile {
    std::string name, bytes;
};

// Records enter the list in the order of `files`. The expected groups depend on that order, so
// rearranging a case's files changes its result.
void addFiles(TFileList& list, const TempTree& tree, const std::vector<NamedFile>& files) {
    for (const NamedFile& f : files) addFile(list, tree.file(f.name, f.bytes));
}

// Picks out the texts about examining size groups, in the order written; the status log also holds
// the hashing texts and the closing count. Calling rfind with position 0 tests for a prefix only.
std::vector<std::string> examiningTexts(const RecordingReadOuts& readOuts) {
    std::vector<std::string> texts;
    for (const auto& s : readOuts.status)
        if (s.rfind("Просмотр групп: ", 0) == 0) texts.push_back(s);
    return texts;
}

TEST(CopyGrouping, WorkedExample) {
    TempTree tree;
    // One size and one byte sum throughout; A, C and E hold the same bytes.
    TFileList list;
    addFiles(list, tree,
             {{"A", "abcd"}, {"B", "bacd"}, {"C", "abcd"}, {"D", "abdc"}, {"E", "abcd"}});
    TFileTree fileTree, copyTree;
    LoggingOpener opener;
    DetectRun run(opener);
    FindDuplicates(list, fileTree, copyTree, run.context);

    // The first record of a set comes last in its copy group, after the later copies in list
    // order: C and E were matched to A, giving C, E, A. Records without a copy keep their order in
    // the size group.
    EXPECT_EQ(groupNames(copyTree, tree.root()), (Groups{{"C", "E", "A"}}));
    EXPECT_EQ(groupNames(fileTree, tree.root()), (Groups{{"B", "D"}}));
    // The opening text has no closing parenthesis; the finished one follows when a copy group has
    // been formed. Of 5 records 3 moved to the copy group, so 2 are left.
    EXPECT_EQ(examiningTexts(run.readOuts),
              (std::vector<std::string>{
                  "Просмотр групп: 1/1 (размер: 4",
                  "Просмотр групп: 1/1 (размер: 4, осталось файлов: 2, найдено групп копий: 1)"}));
    std::vector<Pair> pairs;
    // B and D share A's size and sum but were told apart when read, so only copies are compared.
    for (const auto& [a, b] : {Pair{"A", "C"}, Pair{"A", "E"}}) {
        pairs.emplace_back(tree.path(a), tree.path(b));
        pairs.emplace_back("", "");
    }
    EXPECT_EQ(run.readOuts.pairs, pairs);
}

TEST(CopyGrouping, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<NamedFile> files;
        // An empty list of groups means that no group exists, while {{}} means one group with no
        // records: a size group whose files have all moved to copy groups stays in the tree,
        // empty.
        Groups copyGroups, sizeGroups;
        size_t comparisons;
        std::vector<std::string> examining; // the finished texts only
    };
    // In "two sets in one size group", A takes C and leaves 2 files, then B takes D and leaves 0,
    // so there are two finished texts and two comparisons. Three empty files need two comparisons,
    // since B and C are each compared with A. Across size groups the copy group count runs on,
    // while the first number gives the position of the size group; E, alone in its size, adds no
    // finished text.
    const Case cases[] = {
        {"a single record", {{"A", "x"}}, {}, {{"A"}}, 0, {}},
        {"two identical files",
         {{"A", "xy"}, {"B", "xy"}},
         {{"B", "A"}},
         {{}},
         1,
         {"Просмотр групп: 1/1 (размер: 2, осталось файлов: 0, найдено групп копий: 1)"}},
        {"equal sums, different bytes", {{"A", "ab"}, {"B", "ba"}}, {}, {{"A", "B"}}, 0, {}},
        {"equal sizes, different sums: never compared",
         {{"A", "aa"}, {"B", "ab"}},
         {},
         {{"A", "B"}},
         0,
         {}},
        {"first differs, the others match",
         {{"A", "abc"}, {"B", "bca"}, {"C", "bca"}},
         {{"C", "B"}},
         {{"A"}},
         1,
         {"Просмотр групп: 1/1 (размер: 3, осталось файлов: 1, найдено групп копий: 1)"}},
        {"two sets in one size group",
         {{"A", "ab"}, {"B", "ba"}, {"C", "ab"}, {"D", "ba"}},
         {{"C", "A"}, {"D", "B"}},
         {{}},
         2,
         {"Просмотр групп: 1/1 (размер: 2, осталось файлов: 2, найдено групп копий: 1)",
          "Просмотр групп: 1/1 (размер: 2, осталось файлов: 0, найдено групп копий: 2)"}},
        {"files left count earlier and later records",
         {{"A", "abc"}, {"B", "bca"}, {"C", "bca"}, {"D", "cab"}},
         {{"C", "B"}},
         {{"A", "D"}},
         1,
         {"Просмотр групп: 1/1 (размер: 3, осталось файлов: 2, найдено групп копий: 1)"}},
        {"empty files form one group",
         {{"A", ""}, {"B", ""}, {"C", ""}},
         {{"B", "C", "A"}},
         {{}},
         2,
         {"Просмотр групп: 1/1 (размер: 0, осталось файлов: 0, найдено групп копий: 1)"}},
        {"copy groups count across size groups",
         {{"A", "xy"}, {"B", "q"}, {"C", "xy"}, {"D", "q"}, {"E", "zzz"}},
         {{"C", "A"}, {"D", "B"}},
         {{}, {}, {"E"}},
         2,
         {"Просмотр групп: 1/3 (размер: 2, осталось файлов: 0, найдено групп копий: 1)",
          "Просмотр групп: 2/3 (размер: 1, осталось файлов: 0, найдено групп копий: 2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        TFileList list;
        addFiles(list, tree, c.files);
        TFileTree fileTree, copyTree;
        LoggingOpener opener;
        DetectRun run(opener, 7);
        FindDuplicates(list, fileTree, copyTree, run.context);
        EXPECT_EQ(groupNames(copyTree, tree.root()), c.copyGroups);
        EXPECT_EQ(groupNames(fileTree, tree.root()), c.sizeGroups);
        // Each comparison logs two entries, the pair and the empty pair that clears it.
        EXPECT_EQ(run.readOuts.pairs.size(), 2 * c.comparisons);
        std::vector<std::string> finished;
        // Opening texts stop after the size without a closing parenthesis, so the last character
        // tells the two kinds apart.
        for (const auto& s : examiningTexts(run.readOuts))
            if (s.back() == ')') finished.push_back(s);
        EXPECT_EQ(finished, c.examining);
        EXPECT_TRUE(run.readOuts.unreadable.empty());
    }
}

// A file that cannot be opened since the walk stays in its size group, and the others pair up
// as if it were not there.
TEST(CopyGrouping, FileFoundUnreadableStaysInItsSizeGroup) {
    // With A failing, B becomes the record that later copies are matched to, hence C, B. With only
    // two files the readable one has no partner left, so no copy group forms and both stay in the
    // size group.
    const struct Case {
        const char* name;
        std::vector<NamedFile> files;
        std::string failing;
        Groups copyGroups, sizeGroups;
    } cases[] = {
        {"a later file", {{"A", "wxyz"}, {"B", "wxyz"}, {"C", "wxyz"}}, "B", {{"C", "A"}}, {{"B"}}},
        {"the first file",
         {{"A", "wxyz"}, {"B", "wxyz"}, {"C", "wxyz"}},
         "A",
         {{"C", "B"}},
         {{"A"}}},
        {"one of two", {{"A", "wxyz"}, {"B", "wxyz"}}, "A", {}, {{"A", "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        TFileList list;
        addFiles(list, tree, c.files);
        TFileTree fileTree, copyTree;
        FailingOpener opener(tree.path(c.failing), 1);
        DetectRun run(opener);
        FindDuplicates(list, fileTree, copyTree, run.context);
        EXPECT_EQ(groupNames(copyTree, tree.root()), c.copyGroups);
        EXPECT_EQ(groupNames(fileTree, tree.root()), c.sizeGroups);
        EXPECT_EQ(run.readOuts.unreadable, std::vector<std::string>{tree.path(c.failing)});
        // The lookup goes through fileTree, so it also shows that the marked record was not moved
        // to the copy tree.
        EXPECT_TRUE(findRecord(fileTree, tree.path(c.failing))->Unreadable);
        // The failing file must not appear on either side of a shown comparison, so it was set
        // aside before the comparing began.
        for (const auto& [first, second] : run.readOuts.pairs) {
            EXPECT_NE(first, tree.path(c.failing));
            EXPECT_NE(second, tree.path(c.failing));
        }
        // The count of copy groups is the last status text, which shows that the run reached its
        // end in spite of the failed open.
        EXPECT_EQ(run.readOuts.status.back().rfind("Количество групп дубликатов файлов: ", 0), 0u);
    }
}

} // namespace
} // namespace vellicor::testing
