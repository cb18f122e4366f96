// Table fill and summary over CopyTree.
#include "detect/results_table.h"

#include "catalogue/checked.h"

namespace vellicor {

int32_t rowHeight(int64_t records, int32_t fontHeight) {
    const int64_t lines = checkedInt32(checkedSub(records, 1));
    return checkedInt32(checkedAdd(checkedMul(lines, checkedSub(3, fontHeight)), 5));
}

ResultsRow makeResultsRow(const TFileList& copyGroup, int32_t fontHeight) {
    ResultsRow row;
    const TFileItem* const last = copyGroup.Last();
    for (const TFileItem* item = copyGroup.First(); item != last; item = item->Next) {
        if (item != copyGroup.First()) row.remove += ';';
        row.remove += item->Path;
    }
    row.keep = last->Path;
    row.height = rowHeight(copyGroup.Count(), fontHeight);
    return row;
}

std::string summaryText(const TFileTree& copyTree) {
    int64_t total = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        total = checkedAdd(total, group->Files.Count());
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
