// Telling same-size files apart: classes are exact, and a file is read no further than needed.
#include "detect/same_content.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace vellicor {
namespace {

using testing::bytesReadByProcess;
using testing::LoggingOpener;
using testing::patternBytes;
using testing::TempTree;

// Sorts files of one size into classes of equal content and checks both the classes and what
// finding them cost. Split holds what one run needs: a test adds real temporary files to its list,
// calls run once, then reads the classes as letters, the failures and the log of opens. Some tests
// also compare the process's count of bytes read before and after the run, to show that files
// which differ are not read whole.
struct Split {
    TFileList list;
    LoggingOpener opener;
    DescriptorBudget budget{64};
    ComparisonObserver observer;
    ClassCounter classes{0};
    std::vector<UnreadableFile> failures;

    // The splitter gets pointers to the list's own items, so the classes, sums and flags it sets
    // are read back through the list. Files have to be added before this call, which walks the
    // list once.
    void run(size_t chunk = size_t{1} << 20, size_t openAtOnce = 64) {
        std::vector<TFileItem*> files;
        for (TFileItem* p = list.First(); p; p = p->Next) files.push_back(p);
        const SplitterSetup setup{opener, budget, {}, chunk, openAtOnce};
        SameContentSplitter(setup, classes, observer).split(files, failures);
    }
    std::string classes_() const { return testing::classLetters(list); }
};

// Works on its own copy, so the base text stays as it was. The position must lie inside the
// string, as it is not checked.
std::string withByte(std::string s, size_t at, char c) {
    s[at] = c;
    return s;
}

TEST(SameContent, ClassesAreExactWhereverFilesDiffer) {
    const std::string base = patternBytes(20000, 3);
    std::string swapped = base;
    std::swap(swapped[9000], swapped[9001]); // same byte sum, same first and last page
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        // One letter per file in list order: files with the same letter are alike, and a dash is a
        // file with no copy.
        std::string expected;
        size_t chunk;
    };
    const std::vector<Case> cases = {
        {"all identical", {base, base, base}, "aaa", 1 << 20},
        {"first byte differs", {base, withByte(base, 0, 'x'), base}, "a-a", 1 << 20},
        {"middle byte differs", {base, withByte(base, 10000, 'x'), base}, "a-a", 1 << 20},
        {"last byte differs", {base, withByte(base, 19999, 'x'), base}, "a-a", 1 << 20},
        {"swapped bytes", {base, swapped, base, swapped}, "abab", 1 << 20},
        {"swapped bytes, tiny chunks", {base, swapped, base, swapped}, "abab", 7},
        {"small files", {"ab", "ba", "ab", "ab"}, "a-aa", 1 << 20},
        {"no two alike", {"ab", "ba", "aa"}, "---", 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        Split split;
        for (size_t i = 0; i < c.contents.size(); ++i)
            testing::addFile(split.list, tree.file("f" + std::to_string(i), c.contents[i]));
        split.run(c.chunk);
        EXPECT_EQ(split.classes_(), c.expected);
        EXPECT_TRUE(split.failures.empty());
        for (const TFileItem* p = split.list.First(); p; p = p->Next) {
            // A file without a copy may not have been read to its end, so its sum is not checked.
            if (p->ContentClass == 0) continue;
            int64_t sum = 0;
            // The last character of the path gives the index of the contents, which holds for up
            // to ten files in a case. The bytes are taken as unsigned because a signed char would
            // add 0x80 as -128 instead of 128.
            for (unsigned char b : c.contents[static_cast<size_t>(p->Path.back() - '0')]) sum += b;
            EXPECT_EQ(p->CheckSum, sum) << p->Path;
        }
    }
}

TEST(SameContent, MoreFilesThanCanBeOpenedAtOnceStillSplitExactly) {
    TempTree tree;
    Split split;
    const std::string a = patternBytes(9000, 1);
    std::string b = a;
    std::swap(b[5000], b[5001]);
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        // The pattern a, b, a repeats, giving 100 files of one content and 50 of the other. Even
        // the 100 alone exceed the 64 that may be open at once, so a class has to be carried
        // across several rounds of opens.
        const bool isA = i % 3 != 1;
        testing::addFile(split.list, tree.file("f" + std::to_string(i), isA ? a : b));
        expected += isA ? 'a' : 'b';
    }
    split.run();
    EXPECT_EQ(split.classes_(), expected);
}

TEST(SameContent, FileThatDiffersEarlyCostsOneBlockAndOneOpen) {
    TempTree tree;
    Split split;
    const size_t size = size_t{4} << 20;
    for (unsigned seed = 1; seed <= 4; ++seed)
        testing::addFile(split.list,
                         tree.file("f" + std::to_string(seed), patternBytes(size, seed)));
    // Taken after the files are made, so that only the run's own reads are counted.
    const int64_t before = bytesReadByProcess();
    split.run();
    const int64_t read = bytesReadByProcess() - before;
    EXPECT_EQ(split.classes_(), "----");
    EXPECT_EQ(split.opener.opened.size(), 4u) << "one open per file";
    const auto block = static_cast<int64_t>(SameContentSplitter::kBlock);
    EXPECT_LE(read, 4 * block + 4096) << "one block each; the test itself reads /proc/self/io";
}

TEST(SameContent, FileThatDiffersOnlyAtTheEndIsNotReadWhole) {
    TempTree tree;
    Split split;
    const std::string base = patternBytes(size_t{4} << 20, 9);
    testing::addFile(split.list, tree.file("a", base));
    // Only the last byte is changed, so the first block is the same in both files and cannot tell
    // them apart.
    testing::addFile(split.list, tree.file("b", withByte(base, base.size() - 1, '\x01')));
    const int64_t before = bytesReadByProcess();
    split.run();
    const int64_t read = bytesReadByProcess() - before;
    EXPECT_EQ(split.classes_(), "--");
    EXPECT_EQ(split.opener.opened.size(), 2u);
    // The first block and the last page of each.
    const auto block = static_cast<int64_t>(SameContentSplitter::kBlock);
    // A block and a page for each file, plus a page for the test's own read of the counter.
    // Reading both files whole would come to 8 MiB.
    EXPECT_LE(read, 2 * (block + 4096) + 4096);
}

TEST(SameContent, UnreadableFileIsFlaggedAndTheOthersStillPair) {
    TempTree tree;
    Split split;
    const std::string base = patternBytes(10000, 5);
    testing::addFile(split.list, tree.file("a", base));
    const std::string gone = tree.file("b", base);
    testing::addFile(split.list, gone);
    testing::addFile(split.list, tree.file("c", base));
    // Deleted only after its item is in the list, as when a file vanishes between the walk and the
    // comparison. The files before and after it must still find each other.
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    split.run();
    EXPECT_EQ(split.classes_(), "a-a");
    ASSERT_EQ(split.failures.size(), 1u);
    EXPECT_EQ(split.failures[0].item->Path, gone);
    EXPECT_TRUE(split.failures[0].item->Unreadable);
}

TEST(SameContent, EmptyFilesAreOneClassWithoutAnOpen) {
    TempTree tree;
    Split split;
    for (int i = 0; i < 3; ++i)
        testing::addFile(split.list, tree.file("e" + std::to_string(i), ""));
    split.run();
    EXPECT_EQ(split.classes_(), "aaa");
    // Files of no bytes are equal by their size alone, so the log of opens stays empty.
    EXPECT_TRUE(split.opener.opened.empty());
}

} // namespace
} // namespace vellicor
