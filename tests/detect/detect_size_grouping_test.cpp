// Size grouping: the groups, their order and the two status texts.
#include "detect/size_grouping.h"
#include "support/detect_helpers.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

// Groups lists of files by size and checks the tree that results, the two status texts and the
// list left behind. Files move from the list into the tree, so the list must end up empty and the
// counts on both sides must agree. A size that only one file has still makes a group, of one file.
TEST(SizeGrouping, GroupsBySizeInOrderOfFirstOccurrence) {
    struct Record {
        const char* name;
        int64_t size;
    };
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::vector<std::vector<std::string>> groups;
    };
    // Sizes cut to 32 bits would fail here: 5 and 5 + 2^32 would both become 5 and join A with B,
    // and 2^32 would become 0 and join C with D.
    const int64_t above32 = int64_t{1} << 32;
    const Case cases[] = {
        {"worked example",
         {{"A", 10}, {"B", 5}, {"C", 10}, {"D", 0}, {"E", 5}, {"F", 7}},
         {{"A", "C"}, {"B", "E"}, {"D"}, {"F"}}},
        {"no files", {}, {}},
        {"all of one size", {{"A", 3}, {"B", 3}, {"C", 3}}, {{"A", "B", "C"}}},
        {"all sizes different", {{"A", 3}, {"B", 1}, {"C", 2}}, {{"A"}, {"B"}, {"C"}}},
        {"empty files first and last",
         {{"A", 0}, {"B", 1}, {"C", 0}, {"D", 0}},
         {{"A", "C", "D"}, {"B"}}},
        {"sizes differing above 32 bits",
         {{"A", 5}, {"B", 5 + above32}, {"C", above32}, {"D", 0}, {"E", 5 + above32}},
         {{"A"}, {"B", "E"}, {"C"}, {"D"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileList list;
        for (const Record& r : c.records) list.Add(r.name, r.size);
        const int64_t countBefore = list.Count();
        TFileTree tree;
        RecordingReadOuts readOuts;
        // The index is built from the list while it is still full, since arguments are evaluated
        // before the call empties it.
        groupBySize(list, SizeIndex(list), tree, readOuts);

        EXPECT_EQ(groupNames(tree), c.groups);
        EXPECT_EQ(readOuts.status,
                  (std::vector<std::string>{"Построение FileTree...",
                                            "FileTree получен, количество групп: " +
                                                std::to_string(c.groups.size())}));
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.TotalSize(), 0);
        EXPECT_EQ(list.First(), nullptr);
        int64_t countAfter = 0;
        for (const TFileGroup* g = tree.First(); g; g = g->Next) {
            countAfter += g->Files.Count();
            // Two files of 10 bytes must total 20, so a group's running total has to follow the
            // files moved into it.
            EXPECT_EQ(g->Files.TotalSize(), g->Files.Count() * g->Files.First()->Size);
        }
        EXPECT_EQ(countAfter, countBefore);
    }
}

} // namespace
} // namespace vellicor::testing
