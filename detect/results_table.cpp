// Table fill and summary over CopyTree.
#include "detect/results_table.h"

#include "catalogue/checked.h"
#include "detect/keep_choice.h"

#include <algorithm>

namespace vellicor {

// The kept file is counted in records but takes no line. With records 3 and fontHeight -13, two
// lines of 16 pixels plus 5 give 37; a negative fontHeight thus adds to the line height.
int32_t rowHeight(int64_t records, int32_t fontHeight) {
    const int64_t lines = checkedInt32(checkedSub(records, 1));
    return checkedInt32(checkedAdd(checkedMul(lines, checkedSub(3, fontHeight)), 5));
}

// The walk stops at the last record, which is the kept file, so the group must already be ranked;
// a group of one record gives 0.
int64_t listedCopies(const TFileList& copyGroup) {
    int64_t listed = 0;
    const TFileItem* const last = copyGroup.Last();
    for (const TFileItem* item = copyGroup.First(); item != last; item = item->Next)
        if (actedOn(*item)) listed = checkedAdd(listed, 1);
    return listed;
}

// Needs a group with at least one record, because the last one is read for the left cell.
ResultsRow makeResultsRow(const TFileList& copyGroup, int32_t fontHeight) {
    ResultsRow row;
    const TFileItem* const last = copyGroup.Last();
    bool first = true;
    int64_t listed = 0;
    for (const TFileItem* item = copyGroup.First(); item != last; item = item->Next) {
        if (!actedOn(*item)) continue;
        // The separator goes before each listed path except the first, so two copies give "a;b"
        // with no trailing semicolon.
        if (!first) row.remove += ';';
        row.remove += item->Path;
        first = false;
        listed = checkedAdd(listed, 1);
    }
    row.keep = last->Path;
    // A set with nothing left to act on keeps its row (one line high, the right cell empty),
    // so that row r still stands for the r-th copy group.
    row.height = rowHeight(checkedAdd(std::max<int64_t>(listed, 1), 1), fontHeight);
    return row;
}

std::string summaryText(const TFileTree& copyTree) {
    int64_t total = 0;
    // Each group adds its listed copies plus one for the kept file. Two groups with 2 and 0 listed
    // copies make total 4, shown as 2+2=4.
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        total = checkedAdd(total, checkedAdd(listedCopies(group->Files), 1));
    const int64_t groups = copyTree.Count();
    const std::string n = std::to_string(groups);
    return "Количество групп дубликатов файлов: " + n + ", количество файлов: " + n + "+" +
           std::to_string(checkedSub(total, groups)) + "=" + std::to_string(total) +
           " (слева+справа=общее)";
}

namespace {

int32_t countGroups(const TFileTree& copyTree) {
    int32_t n = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        n = checkedAdd32(n, 1);
    return n;
}

} // namespace

void fillResultsTable(const TFileTree& copyTree, ReadOuts& readOuts) {
    readOuts.setStatusText("Идет построение таблицы дубликатов...");
    const int32_t n = countGroups(copyTree);
    readOuts.hideTable();
    // Row 0 is counted here but not written below; groups fill rows 1 to n.
    readOuts.setTableRowCount(checkedAdd32(n, 1));
    int32_t r = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        r = checkedAdd32(r, 1);
        const ResultsRow row = makeResultsRow(group->Files, readOuts.tableFontHeight());
        readOuts.setTableRow(r, row.keep, row.remove, row.height);
    }
    readOuts.showTable();
}

void writeSummary(const TFileTree& copyTree, ReadOuts& readOuts) {
    readOuts.setStatusText(summaryText(copyTree));
}

} // namespace vellicor
