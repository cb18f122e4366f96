// Table fill and summary over CopyTree, and the records behind its cells.
#include "results/results_table.h"

#include "catalogue/checked.h"
#include "results/partition.h"

#include <algorithm>

namespace vellicor {

// With fontHeight -11 a line takes 3 + 11 = 14 pixels, so 3 records give 2 x 14 + 5 = 33.
int32_t rowHeight(int64_t records, int32_t fontHeight) {
    const int64_t lines = checkedInt32(checkedSub(records, 1));
    return checkedInt32(checkedAdd(checkedMul(lines, checkedSub(3, fontHeight)), 5));
}

ResultsRow makeResultsRow(const TFileList& copyGroup, int32_t fontHeight) {
    const SetParts parts = partsOf(copyGroup);
    ResultsRow row;
    for (const TFileItem* copy : parts.copies) {
        // The separator goes before each path but the first; one at the end would add an empty
        // piece, and so an empty line, to the cell.
        if (copy != parts.copies.front()) row.remove += ';';
        row.remove += copy->Path;
    }
    // kept is null for an empty group, so copyGroup must hold at least one record.
    row.keep = parts.kept->Path;
    // A set with nothing left to act on keeps its row (one line high, the right cell empty),
    // so that row r still stands for the r-th copy group.
    const auto listed = static_cast<int64_t>(parts.copies.size());
    // The 1 added here stands for the kept file, which rowHeight takes off again: 3 listed copies
    // pass 4 and get three lines, while none or one pass 2 and get one.
    row.height = rowHeight(checkedAdd(std::max<int64_t>(listed, 1), 1), fontHeight);
    return row;
}

// Every group's file that stays, on the left, and the copies acted on, on the right.
std::string summaryText(const TFileTree& copyTree) {
    const int64_t groups = copyTree.Count();
    // Each group adds its one kept file: 2 groups with 3 copies acted on read "2+3=5". Copies left
    // alone are in neither number.
    const int64_t total = checkedAdd(groups, planOf(copyTree).copies);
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
    // One row more than there are groups: row 0 is the header, and r is raised before the first
    // group is written.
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

// Holds pointers to the tree and its groups, so both must outlive this object, and a tree whose
// groups change needs a new one.
TableRows::TableRows(const TFileTree& copyTree) : tree_(&copyTree) {
    groups_.reserve(static_cast<size_t>(copyTree.Count()));
    for (TFileGroup* group = copyTree.First(); group; group = group->Next) groups_.push_back(group);
}

TFileGroup* TableRows::group(int row) const {
    // Row 0 would pass the size test alone and then index before the start of groups_, hence the
    // separate test for row < 1.
    if (row < 1 || static_cast<size_t>(row) > groups_.size()) return nullptr;
    return groups_[static_cast<size_t>(row) - 1];
}

bool TableRows::matches(const TFileTree& copyTree) const {
    return tree_ == &copyTree && static_cast<int64_t>(groups_.size()) == copyTree.Count();
}

std::vector<TFileItem*> cellRecords(const TableRows& rows, int row, int col) {
    TFileGroup* group = col == 0 || col == 1 ? rows.group(row) : nullptr;
    if (!group) return {};
    if (col == 0) return {group->Files.Last()};
    // The same split makeResultsRow joins into the cell's text, so the record at index i is the
    // i-th path there.
    return partsOf(group->Files).copies;
}

size_t recordAtLine(const std::vector<TFileItem*>& records, int line) {
    int64_t firstLine = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string_view path = records[i]->Path;
        firstLine += 1 + std::count(path.begin(), path.end(), ';');
        if (line < firstLine) return i;
    }
    // An empty list gives 0 too, which is no valid index there, so test for emptiness before using
    // the result.
    return records.empty() ? 0 : records.size() - 1;
}

} // namespace vellicor
