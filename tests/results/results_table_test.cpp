// The table fill and the summary: rows, heights, the order of the table's read-outs.
#include "catalogue/checked.h"
#include "results/results_table.h"
#include "support/detect_helpers.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

// Builds small trees of copy groups and checks how they become table rows and a summary line. The
// fill and the summary write to one recording read-out, whose event list pins the order of calls
// across both. Row text, row height and summary text are also checked directly, without a table.
// Paths are added in a deliberate order, since the last one of a group is the one kept.
void addGroup(TFileTree& tree, std::initializer_list<const char*> paths) {
    TFileList& files = tree.AddGroup().Files;
    for (const char* p : paths) files.Add(p, 1);
}

TEST(ResultsTable, OneRowPerCopyGroupThenTheSummary) {
    TFileTree copyTree;
    addGroup(copyTree, {"/d/B", "/d/A"});
    addGroup(copyTree, {"/d/x;y", "/d/C", "/d/D"}); // a ";" inside a path is not escaped
    RecordingReadOuts readOuts;
    fillResultsTable(copyTree, readOuts);
    writeSummary(copyTree, readOuts);

    EXPECT_EQ(readOuts.events,
              (std::vector<std::string>{
                  "status: Идет построение таблицы дубликатов...", "table: hide", "table: rows 3",
                  "table: row 1", "table: row 2", "table: show",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one status text
                  "status: Количество групп дубликатов файлов: 2, количество файлов: 2+3=5 "
                  "(слева+справа=общее)"}));
    // Row 0 is the header, so two groups make three rows. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(readOuts.rows.size(), 3u);
    EXPECT_EQ(readOuts.rows[1], (TableRow{"/d/A", "/d/B", 19}));
    // The height counts records, not separators: three files give 33, though the joined text holds
    // two semicolons.
    EXPECT_EQ(readOuts.rows[2], (TableRow{"/d/D", "/d/x;y;/d/C", 33}));
    EXPECT_TRUE(readOuts.tableVisible);
}

TEST(ResultsTable, SummaryCountsGroupsAndFiles) {
    // The left figure is one kept file per group and the right one is the rest: three groups of
    // three give 3+6=9.
    struct Case {
        std::vector<std::vector<const char*>> groups;
        const char* summary;
    };
    const Case cases[] = {
        {{},
         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one status text
         "Количество групп дубликатов файлов: 0, количество файлов: 0+0=0 (слева+справа=общее)"},
        {{{"a", "b"}, {"c", "d", "e"}},
         "Количество групп дубликатов файлов: 2, количество файлов: 2+3=5 (слева+справа=общее)"},
        {{{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}},
         "Количество групп дубликатов файлов: 3, количество файлов: 3+6=9 (слева+справа=общее)"},
    };
    for (const Case& c : cases) {
        TFileTree copyTree;
        for (const auto& g : c.groups) {
            TFileList& files = copyTree.AddGroup().Files;
            for (const char* p : g) files.Add(p, 1);
        }
        EXPECT_EQ(summaryText(copyTree), c.summary);
    }
}

TEST(ResultsTable, NoCopyGroupsLeavesTheHeaderRowAlone) {
    TFileTree copyTree;
    RecordingReadOuts readOuts;
    fillResultsTable(copyTree, readOuts);
    EXPECT_EQ(readOuts.rowCount, 1);
    EXPECT_EQ(readOuts.events,
              (std::vector<std::string>{"status: Идет построение таблицы дубликатов...",
                                        "table: hide", "table: rows 1", "table: show"}));
}

TEST(ResultsTable, RowOfFourRecords) {
    TFileTree copyTree;
    addGroup(copyTree, {"B", "C", "D", "A"});
    const ResultsRow row = makeResultsRow(copyTree.First()->Files, -11);
    EXPECT_EQ(row.keep, "A");
    EXPECT_EQ(row.remove, "B;C;D");
    EXPECT_EQ(row.height, 47);
}

TEST(ResultsTable, RowHeightIsCheckedArithmetic) {
    // The expected heights fit (k - 1) * (|font height| + 3) + 5: here 1 * 14 + 5 = 19, and for
    // three records at -13, 2 * 16 + 5 = 37.
    EXPECT_EQ(rowHeight(2, -11), 19);
    EXPECT_EQ(rowHeight(4, -11), 47);
    EXPECT_EQ(rowHeight(3, -13), 37);
    // k - 1 must fit 32 bits, and so must the height.
    EXPECT_THROW(rowHeight(int64_t{1} << 32, -11), RangeError);
    // Here k - 1 still fits, but 14 times it is about 15 billion, so the height is what overflows.
    EXPECT_THROW(rowHeight(int64_t{1} << 30, -11), RangeError);
}

} // namespace
} // namespace vellicor::testing
