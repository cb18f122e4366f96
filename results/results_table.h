// The results table as data, for any front end: its rows as plain texts and heights, the
// records behind each cell, and the closing summary. Row r >= 1 is the r-th copy group of
// CopyTree: its left cell the file that stays, its right cell the copies that will be acted on
// (partsOf), so the column lists exactly what the hand-over acts on.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellicor {

struct ResultsRow {
    std::string keep;   // the file that stays: the group's last record
    std::string remove; // the paths of the copies acted on (see actedOn), in group order, ";"
    int32_t height = 0;
};

// (records - 1) x (3 - fontHeight) + 5 pixels: one line per path of the right cell.
int32_t rowHeight(int64_t records, int32_t fontHeight);

// One row per copy group, always: a set whose copies are all protected or spared shows the
// kept file with an empty right cell, one line high.
ResultsRow makeResultsRow(const TFileList& copyGroup, int32_t fontHeight);

// "Количество групп дубликатов файлов: n, количество файлов: n+copies=total (слева+справа=общее)",
// counting the copies listed in the right column.
std::string summaryText(const TFileTree& copyTree);

// Writes one table row per copy group, the table hidden while it fills and shown at the end.
void fillResultsTable(const TFileTree& copyTree, ReadOuts& readOuts);

void writeSummary(const TFileTree& copyTree, ReadOuts& readOuts);

// The copy group of each row of the table for one CopyTree, made in one walk of the groups
// (a screen reader reads every cell, and a walk of the groups for each would be quadratic).
class TableRows {
public:
    explicit TableRows(const TFileTree& copyTree);
    // The group on row, or null for the header or a row past the groups.
    TFileGroup* group(int row) const;
    // Whether these are still copyTree's rows as far as can be told: the front end says when
    // the groups change, this guards against a count that moved.
    bool matches(const TFileTree& copyTree) const;

private:
    const TFileTree* tree_;
    std::vector<TFileGroup*> groups_; // groups_[r - 1] is on row r
};

// The records shown in a cell, in their lines' order; none for the header or a row past the
// groups.
std::vector<TFileItem*> cellRecords(const TableRows& rows, int row, int col);
// The record drawn on a line of its cell. The cell draws each ";"-separated piece of its text
// on a line, so a record whose name holds a ";" takes more than one line. Past the last line:
// the last record.
size_t recordAtLine(const std::vector<TFileItem*>& records, int line);

} // namespace vellicor
