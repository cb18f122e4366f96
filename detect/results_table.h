// The results table and the closing summary, as plain texts and heights for any front end.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"

#include <cstdint>
#include <string>

namespace vellicor {

struct ResultsRow {
    std::string keep;   // the file that stays: the group's last record
    std::string remove; // the paths of the copies acted on (see actedOn), in group order, ";"
    int32_t height = 0;
};

// The copies of a group that will be acted on: neither Protected nor Spared.
int64_t listedCopies(const TFileList& copyGroup);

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

} // namespace vellicor
