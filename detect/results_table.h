// The results table and the closing summary, as plain texts and heights for any front end.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"

#include <cstdint>
#include <string>

namespace vellicor {

struct ResultsRow {
    std::string keep;   // the file that stays: the group's last record
    std::string remove; // the other records' paths in group order, joined by ";"
    int32_t height = 0;
};

// (records - 1) x (3 - fontHeight) + 5 pixels: one line per path of the right cell.
int32_t rowHeight(int64_t records, int32_t fontHeight);

ResultsRow makeResultsRow(const TFileList& copyGroup, int32_t fontHeight);

// "Количество групп дубликатов файлов: n, количество файлов: n+copies=total (слева+справа=общее)"
std::string summaryText(const TFileTree& copyTree);

// Writes one table row per copy group, the table hidden while it fills and shown at the end.
void fillResultsTable(const TFileTree& copyTree, ReadOuts& readOuts);

void writeSummary(const TFileTree& copyTree, ReadOuts& readOuts);

} // namespace vellicor
