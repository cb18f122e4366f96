// CompareFiles: its answers, the compared pair it shows, and unreadable sides.
#include "detect/compare_files.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

std::string withByteChanged(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

TEST(CompareFiles, AnswersWhetherTheBytesAreTheSame) {
    const std::string base = patternBytes(1000, 9);
    struct Case {
        const char* name;
        std::string a, b;
        Comparison expected;
    };
    const Case cases[] = {
        {"same bytes", base, base, Comparison::Identical},
        {"differ at the first byte", base, withByteChanged(base, 0), Comparison::Different},
        {"differ at a middle byte", base, withByteChanged(base, 500), Comparison::Different},
        {"differ at the last byte", base, withByteChanged(base, 999), Comparison::Different},
        {"swapped bytes, same sum", "ab", "ba", Comparison::Different},
        {"one byte the same", "\xFF", "\xFF", Comparison::Identical},
        {"exactly two chunks of 7", base.substr(0, 14), base.substr(0, 14), Comparison::Identical},
        {"two empty files", "", "", Comparison::Identical},
    };
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            TempTree tree;
            TFileList list;
            TFileItem& a = addFile(list, tree.file("a", c.a));
            TFileItem& b = addFile(list, tree.file("b", c.b));
            LoggingOpener opener;
            DetectRun run(opener, chunk);
            const CompareOutcome outcome = CompareFiles(a, b, run.context);
            EXPECT_EQ(outcome.result, c.expected);
            EXPECT_TRUE(outcome.reason.empty());
            using Pair = std::pair<std::string, std::string>;
            EXPECT_EQ(run.readOuts.pairs,
                      (std::vector<Pair>{{tree.path("a"), tree.path("b")}, {"", ""}}));
            // Nothing to read in an empty file, so it is not opened either.
            EXPECT_EQ(opener.opened.size(), c.a.empty() ? 0u : 2u);
        }
}

TEST(CompareFiles, NamesTheSideThatCannotBeRead) {
    struct Case {
        const char* name;
        std::string a, b;             // the bytes on disk when compared
        int64_t recordedA, recordedB; // the sizes the walk recorded
        bool deleteA, deleteB;
        Comparison expected;
    };
    const Case cases[] = {
        {"first vanished", "abcd", "abcd", 4, 4, true, false, Comparison::FirstUnreadable},
        {"second vanished", "abcd", "abcd", 4, 4, false, true, Comparison::SecondUnreadable},
        {"first grew", "abcdX", "abcd", 4, 4, false, false, Comparison::FirstUnreadable},
        {"second grew", "abcd", "abcdX", 4, 4, false, false, Comparison::SecondUnreadable},
        {"first shrank", "abc", "abcd", 4, 4, false, false, Comparison::FirstUnreadable},
        {"second shrank", "abcd", "ab", 4, 4, false, false, Comparison::SecondUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        TFileList list;
        TFileItem& a = list.Add(tree.file("a", c.a), c.recordedA);
        TFileItem& b = list.Add(tree.file("b", c.b), c.recordedB);
        if (c.deleteA) std::filesystem::remove(tree.path("a"));
        if (c.deleteB) std::filesystem::remove(tree.path("b"));
        UncheckedOpener opener; // lets a changed size reach the reads
        DetectRun run(opener, 2);
        const CompareOutcome outcome = CompareFiles(a, b, run.context);
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_FALSE(outcome.reason.empty());
        // The run goes on, so the pair is cleared as after any comparison.
        ASSERT_EQ(run.readOuts.pairs.size(), 2u);
        EXPECT_EQ(run.readOuts.pairs.back(), (std::pair<std::string, std::string>{"", ""}));
    }
}

// The system's opener refuses a file whose size or identity changed since the walk.
TEST(CompareFiles, SystemOpenerRefusesAFileReplacedSinceTheWalk) {
    TempTree tree;
    TFileList list;
    TFileItem& a = addFile(list, tree.file("a", "abcd"));
    TFileItem& b = addFile(list, tree.file("b", "abcd"));
    // Same name and bytes, another inode: made while the old one still exists.
    std::filesystem::rename(tree.file("b.new", "abcd"), tree.path("b"));
    SystemFileOpener opener;
    DetectRun run(opener);
    EXPECT_EQ(CompareFiles(a, b, run.context).result, Comparison::SecondUnreadable);
}

} // namespace
} // namespace vellicor::testing
