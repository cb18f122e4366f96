// CompareFiles over the checksum pass's side-by-side comparison: its answers, the compared pair
// it shows, and files that no longer hold what the walk recorded.
#include "detect/checksum_pass.h"
#include "detect/compare_files.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

using Pair = std::pair<std::string, std::string>;

// XOR with a nonzero constant alters the byte whatever its value, and the length stays the same,
// so the result still shares a size with the original. The string is taken by value, so the
// caller's copy is untouched; `at` must be below its length.
std::string withByteChanged(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

// CompareFiles is handed two records and the read-outs but no opener, so the checksum pass runs
// first in each case. Every pair has equal sizes, which leaves the contents alone to decide the
// answer.
TEST(CompareFiles, AnswersWhetherTheBytesAreTheSame) {
    const std::string base = patternBytes(10000, 9);
    const struct Case {
        const char* name;
        std::string a, b;
        bool identical;
    } cases[] = {
        {"same bytes", base, base, true},
        {"differ at the first byte", base, withByteChanged(base, 0), false},
        {"differ at a middle byte", base, withByteChanged(base, 5000), false},
        {"differ at the last byte", base, withByteChanged(base, 9999), false},
        {"swapped bytes, same sum", "ab", "ba", false},
        {"one byte the same", "\xFF", "\xFF", true},
        {"exactly two chunks of 7", base.substr(0, 14), base.substr(0, 14), true},
        {"two empty files", "", "", true},
    };
    // A chunk of 1 splits at every byte. With 7, the 10000-byte files leave a last piece of 4
    // bytes, while the 14-byte ones end exactly on a chunk boundary. 1 MiB exceeds every file
    // here.
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            TempTree tree;
            TFileList list;
            TFileItem& a = addFile(list, tree.file("a", c.a));
            TFileItem& b = addFile(list, tree.file("b", c.b));
            LoggingOpener opener;
            DetectRun run(opener, chunk);
            compareSameSizeFiles(list, SizeIndex(list), run.context);
            EXPECT_EQ(CompareFiles(a, b, run.readOuts), c.identical);
            // One comparison shows the two paths and then an empty pair that clears them, whatever
            // the answer. The list covers the pass too, so the pass must show no pair of its own.
            EXPECT_EQ(run.readOuts.pairs,
                      (std::vector<Pair>{{tree.path("a"), tree.path("b")}, {"", ""}}));
        }
}

TEST(CompareFiles, FileChangedSinceTheWalkIsNeverIdentical) {
    const struct Case {
        const char* name;
        // Both recorded sizes are equal in each case, which puts the two records in one size group
        // even where the sizes on disk differ.
        std::string a, b;             // the bytes on disk when read
        int64_t recordedA, recordedB; // the sizes the walk recorded
        bool deleteB;
    } cases[] = {
        {"vanished", "abcd", "abcd", 4, 4, true},
        {"grew", "abcd", "abcdX", 4, 4, false},
        {"shrank", "abcd", "ab", 4, 4, false},
        {"grew past a page", patternBytes(5000), patternBytes(5000) + "X", 5000, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        TFileList list;
        TFileItem& a = list.Add(tree.file("a", c.a), c.recordedA);
        TFileItem& b = list.Add(tree.file("b", c.b), c.recordedB);
        // Removed only after the record was added, so the list still names a file that is gone.
        if (c.deleteB) std::filesystem::remove(tree.path("b"));
        UncheckedOpener opener; // lets a changed size reach the reads
        // At 2 bytes a chunk, the recorded 4 bytes take two chunks: "abcdX" has a byte left over
        // after them, and "ab" ends exactly where the first one does.
        DetectRun run(opener, 2);
        compareSameSizeFiles(list, SizeIndex(list), run.context);
        EXPECT_TRUE(b.Unreadable);
        EXPECT_FALSE(a.Unreadable);
        const std::vector<std::string> named{tree.path("b")};
        // A file that is gone is reported as vanished and one of another length as unreadable,
        // never as both.
        EXPECT_EQ(run.readOuts.unreadable, c.deleteB ? std::vector<std::string>{} : named);
        EXPECT_EQ(run.readOuts.vanished(), c.deleteB ? named : std::vector<std::string>{});
        EXPECT_FALSE(CompareFiles(a, b, run.readOuts));
    }
}

// The system's opener refuses a file whose identity changed since the walk.
TEST(CompareFiles, FileReplacedSinceTheWalkIsNeverIdentical) {
    TempTree tree;
    TFileList list;
    TFileItem& a = addFile(list, tree.file("a", "abcd"));
    TFileItem& b = addFile(list, tree.file("b", "abcd"));
    // Same name and bytes, another inode: made while the old one still exists.
    std::filesystem::rename(tree.file("b.new", "abcd"), tree.path("b"));
    // The real opener is needed here because the refusal comes from it. Size and bytes still match
    // the record, so only the changed identity can get b marked.
    SystemFileOpener opener;
    DetectRun run(opener);
    compareSameSizeFiles(list, SizeIndex(list), run.context);
    EXPECT_TRUE(b.Unreadable);
    EXPECT_FALSE(CompareFiles(a, b, run.readOuts));
}

} // namespace
} // namespace vellicor::testing
