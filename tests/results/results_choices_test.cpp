// The user's choices on the records and what they decide: the pick of the file that stays, the
// right column listing only the copies that will be acted on, and what those copies hold.
#include "detect/keep_choice.h"
#include "results/choices.h"
#include "results/partition.h"
#include "results/results_table.h"
#include "support/detect_helpers.h"
#include "support/formed_group.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

TEST(Choices, TheUsersPickStaysAndRankingAgainRestoresTheRule) {
    TFileTree tree;
    TFileList& group = formedGroup(tree, {{"/a", 0}, {"/b", 0}, {"/c", 0}});
    TFileItem* b = group.First();
    ASSERT_EQ(b->Path, "/b");
    makeKept(group, *b);
    EXPECT_EQ(names(group), (std::vector<std::string>{"/a", "/c", "/b"}));
    rankCopyGroup(group, KeepRule::First);
    EXPECT_EQ(names(group), (std::vector<std::string>{"/b", "/c", "/a"}));
}

TEST(Choices, TheRightColumnListsOnlyTheCopiesActedOn) {
    struct Case {
        const char* name;
        std::vector<WalkRecord> walkOrder;
        TableRow row;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"nothing chosen", {{"/a", 0}, {"/b", 0}, {"/c", 0}}, {"/a", "/b;/c", 33}, "1+2=3"},
        {"one spared", {{"/a", 0}, {"/b", 0, false, true}, {"/c", 0}}, {"/a", "/c", 19}, "1+1=2"},
        {"one protected besides the kept",
         {{"/a", 0, true}, {"/b", 0, true}, {"/c", 0}},
         {"/a", "/c", 19},
         "1+1=2"},
        {"nothing left to act on",
         {{"/a", 0, true}, {"/b", 0, true}, {"/c", 0, false, true}},
         {"/a", "", 19},
         "1+0=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileTree tree;
        formedGroup(tree, c.walkOrder);
        rankCopyGroups(tree, KeepRule::First);
        RecordingReadOuts readOuts;
        fillResultsTable(tree, readOuts);
        writeSummary(tree, readOuts);
        ASSERT_EQ(readOuts.rows.size(), 2u);
        EXPECT_EQ(readOuts.rows[1], c.row);
        EXPECT_EQ(readOuts.status.back(), std::string("Количество групп дубликатов файлов: 1, "
                                                      "количество файлов: ") +
                                              c.summary + " (слева+справа=общее)");
    }
}

// The one answer to "which folder is this file in", for the menu's "never delete from this
// folder", the file manager and a plan's neighbours alike.
TEST(Choices, TheFolderOfAPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b", "/a"}, {"/b", "/"},
        {"b", "."},         {"a/b", "a"},   {"/a/b/", "/a/b"},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(folderOf(path), folder) << path;
}

struct Record {
    int64_t size;
    bool protectedFile = false, spared = false, otherNames = false;
};

// The last record of a group stays; copies below a protected folder or spared do not go, and
// one with other names makes the bytes a most.
TEST(TablePlan, CountsOnlyTheCopiesThatWillGo) {
    struct Expected {
        int64_t setsActedOn, copies, bytes;
        bool upTo;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Record>> groups;
        Expected expected;
    };
    const Case cases[] = {
        {"NoGroups", {}, {0, 0, 0, false}},
        {"APair", {{{10}, {10}}}, {1, 1, 10, false}},
        {"TheKeptFileIsNoCopy", {{{10}, {10, false, false, true}}}, {1, 1, 10, false}},
        {"ACopyWithOtherNames", {{{7, false, false, true}, {7}, {7}}}, {1, 2, 14, true}},
        {"ProtectedAndSparedStay", {{{5, true}, {5, false, true}, {5}, {5}}}, {1, 1, 5, false}},
        {"ASetWithNothingToActOn", {{{5, true}, {5}}, {{3}, {3}}}, {1, 1, 3, false}},
        {"OtherNamesOnASparedCopyDoNotCount",
         {{{4, false, true, true}, {4}, {4}}},
         {1, 1, 4, false}},
        {"TwoSets", {{{100}, {100}, {100}}, {{1}, {1}}}, {2, 3, 201, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileTree tree;
        for (const auto& group : c.groups) {
            TFileList& files = tree.AddGroup().Files;
            for (const Record& r : group) {
                TFileItem& item = files.Add("/f" + std::to_string(files.Count()), r.size);
                item.Protected = r.protectedFile;
                item.Spared = r.spared;
                item.OtherNames = r.otherNames;
            }
        }
        const TablePlan space = planOf(tree);
        EXPECT_EQ(space.setsActedOn, c.expected.setsActedOn);
        EXPECT_EQ(space.copies, c.expected.copies);
        EXPECT_EQ(space.bytes, c.expected.bytes);
        EXPECT_EQ(space.upTo, c.expected.upTo);
    }
}

} // namespace
} // namespace vellicor::testing
