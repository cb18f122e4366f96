// The checksum pass: byte sums, the gauge's percentages and sequence, files it leaves unread,
// and files that cannot be read as recorded.
#include "detect/byte_sum.h"
#include "detect/checksum_pass.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

int64_t plainSum(const unsigned char* bytes, size_t size) {
    int64_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    return sum;
}

TEST(ByteSum, MatchesThePlainSumAtEveryLengthAndAlignment) {
    const std::string random = patternBytes(300, 7);
    const std::string high(300, '\xFF');
    for (const std::string* bytes : {&random, &high})
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t size = 0; size + offset <= 280; ++size) {
                const auto* start = reinterpret_cast<const unsigned char*>(bytes->data()) + offset;
                ASSERT_EQ(byteSum(start, size), plainSum(start, size))
                    << "offset " << offset << ", size " << size;
            }
}

TEST(HashedPercent, IsTheTruncatedExtendedProduct) {
    struct Case {
        int64_t hashed, total;
        bool lastFile;
        int expected;
    };
    const Case cases[] = {
        {53, 100, false, 52},
        {59, 100, false, 58},
        {1, 3, false, 33},
        {2, 3, false, 66},
        {3, 3, true, 100},
        {0, 100, false, 0},
        {100, 100, true, 100},
        {0, 0, false, 0},
        {0, 0, true, 100},
        // Sizes far beyond 32 bits keep their share.
        {int64_t{1} << 40, int64_t{1} << 41, false, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hashedPercent(c.hashed, c.total, c.lastFile), c.expected)
            << c.hashed << " of " << c.total;
}

TEST(ChecksumPass, SumsEachByteAsUnsigned) {
    for (const size_t chunk : {size_t{2}, size_t{7}, size_t{1} << 20}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        TempTree tree;
        const std::string big1 = patternBytes(1000, 3), big2 = patternBytes(1000, 4);
        TFileList list;
        TFileItem& ff = addFile(list, tree.file("ff", "\xFF"));
        TFileItem& one = addFile(list, tree.file("one", "\x01"));
        TFileItem& abc = addFile(list, tree.file("abc", "abc"));
        TFileItem& abd = addFile(list, tree.file("abd", "abd"));
        TFileItem& large1 = addFile(list, tree.file("big1", big1));
        TFileItem& large2 = addFile(list, tree.file("big2", big2));
        LoggingOpener opener;
        DetectRun run(opener, chunk);
        compareSameSizeFiles(list, SizeIndex(list), run.context);
        EXPECT_EQ(ff.CheckSum, 255);
        EXPECT_EQ(one.CheckSum, 1);
        EXPECT_EQ(abc.CheckSum, 294);
        EXPECT_EQ(abd.CheckSum, 295);
        const auto* b1 = reinterpret_cast<const unsigned char*>(big1.data());
        const auto* b2 = reinterpret_cast<const unsigned char*>(big2.data());
        EXPECT_EQ(large1.CheckSum, plainSum(b1, big1.size()));
        EXPECT_EQ(large2.CheckSum, plainSum(b2, big2.size()));
        EXPECT_TRUE(run.readOuts.unreadable.empty());
        EXPECT_EQ(list.Count(), 6); // the pass moves nothing
    }
}

TEST(ChecksumPass, GaugeAndStatusFollowEachFile) {
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        std::vector<int> progress;
    };
    const Case cases[] = {
        {"empty first", {0, 2, 2}, {0, 50, 100}},
        {"empty among others", {2, 0, 2}, {50, 50, 100}},
        {"empty last", {2, 2, 0}, {50, 100, 100}},
        {"one byte each", {1, 1, 1}, {33, 66, 100}},
        {"53 of 100", {53, 47}, {52, 100}},
        {"59 of 100", {59, 41}, {58, 100}},
        {"every file empty", {0, 0, 0}, {0, 0, 100}},
        {"one empty file", {0}, {100}},
        {"sizes alone and shared", {4, 2, 2, 8}, {25, 37, 50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        TFileList list;
        std::vector<std::string> expectedStatus;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string path =
                tree.file("f" + std::to_string(i), patternBytes(c.sizes[i], i));
            addFile(list, path);
            expectedStatus.push_back("Хеширование - " + path);
        }
        LoggingOpener opener;
        DetectRun run(opener);
        compareSameSizeFiles(list, SizeIndex(list), run.context);
        EXPECT_EQ(run.readOuts.progress, c.progress);
        EXPECT_EQ(run.readOuts.status, expectedStatus);
    }
}

TEST(ChecksumPass, EmptyListWritesNothing) {
    TFileList list;
    LoggingOpener opener;
    DetectRun run(opener);
    compareSameSizeFiles(list, SizeIndex(list), run.context);
    EXPECT_TRUE(run.readOuts.events.empty());
    EXPECT_TRUE(opener.opened.empty());
}

// Files the pass can skip keep CheckSum 0 and are never opened, yet still take their turn in
// the status text and the gauge.
TEST(ChecksumPass, NeverOpensAFileAloneInItsSizeNorAnEmptyOne) {
    TempTree tree;
    TFileList list;
    TFileItem& alone = addFile(list, tree.file("alone", "12345"));
    TFileItem& empty1 = addFile(list, tree.file("empty1", ""));
    TFileItem& pair1 = addFile(list, tree.file("pair1", "abc"));
    addFile(list, tree.file("empty2", ""));
    TFileItem& pair2 = addFile(list, tree.file("pair2", "cab"));
    LoggingOpener opener;
    DetectRun run(opener);
    compareSameSizeFiles(list, SizeIndex(list), run.context);
    std::vector<std::string> opened = opener.opened; // in inode order, whatever that is
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{tree.path("pair1"), tree.path("pair2")}));
    EXPECT_EQ(alone.CheckSum, 0);
    EXPECT_EQ(empty1.CheckSum, 0);
    EXPECT_EQ(pair1.CheckSum, 294);
    EXPECT_EQ(pair2.CheckSum, 294);
    EXPECT_EQ(run.readOuts.status.front(), "Хеширование - " + tree.path("alone"));
    EXPECT_EQ(run.readOuts.progress, (std::vector<int>{45, 45, 72, 72, 100}));
}

// A file that no longer holds what the walk recorded is marked, reported once (as left out, or
// as vanished when it is gone) and left with CheckSum 0; its twin is hashed if it was read
// beside it (a file whose only partner cannot be opened is not read at all), and the gauge
// still counts its size.
TEST(ChecksumPass, FileThatCannotBeReadAsRecordedIsMarkedAndThePassGoesOn) {
    struct Case {
        const char* name;
        std::string bytes;    // what the file holds when the pass reads it
        int64_t recordedSize; // what the walk recorded
        bool deleteIt;
        int64_t twinSum;
    };
    const int64_t abcd = 'a' + 'b' + 'c' + 'd';
    const Case cases[] = {
        {"deleted after the walk", "abcd", 4, true, 0},
        {"grew after the walk", "abcdefgh", 4, false, abcd},
        {"shrank after the walk", "ab", 4, false, abcd},
        {"shrank inside a chunk", "abc", 4, false, abcd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        TFileList list;
        const std::string changed = tree.file("changed", c.bytes);
        TFileItem& bad = list.Add(changed, c.recordedSize);
        TFileItem& good = addFile(list, tree.file("good", "abcd")); // so both are read whole
        if (c.deleteIt) std::filesystem::remove(changed);
        UncheckedOpener opener; // lets the changed size reach the reads
        DetectRun run(opener, 2);
        compareSameSizeFiles(list, SizeIndex(list), run.context);
        EXPECT_TRUE(bad.Unreadable);
        EXPECT_EQ(bad.CheckSum, 0);
        const std::vector<std::string> named{changed};
        EXPECT_EQ(run.readOuts.unreadable, c.deleteIt ? std::vector<std::string>{} : named);
        EXPECT_EQ(run.readOuts.vanished(), c.deleteIt ? named : std::vector<std::string>{});
        EXPECT_FALSE(good.Unreadable);
        EXPECT_EQ(good.CheckSum, c.twinSum);
        EXPECT_EQ(good.ContentClass, 0u) << "no partner left";
        EXPECT_EQ(run.readOuts.progress, (std::vector<int>{50, 100}));
        EXPECT_EQ(run.readOuts.status.front(), "Хеширование - " + changed);
    }
}

} // namespace
} // namespace vellicor::testing
