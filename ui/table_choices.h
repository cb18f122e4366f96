// The user's choices on the results after a scan run: a folder protected for the session, and
// the table's rows made again from the records, as the engine's table fill makes them, so the
// right-hand column always lists exactly the copies that will be acted on.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/scan_choices.h"
#include "ui/controls/string_grid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor::ui {

// The folder a record's path lies in; "/" for a file at the root.
std::string folderOf(std::string_view path);

// Marks every record of copyTree below folder Protected and ranks again, by rule, each set
// that gained a protected record (so a protected file stays where the set has one); sets it
// does not touch keep the file the user chose to keep. Returns how many records it marked.
// The walk enters a folder once, under one path, so its records all lie below that path.
int64_t protectBelow(TFileTree& copyTree, const std::string& folder, KeepRule rule);

// Every row of the table for copyTree: row 0 (the header) as the grid holds it, then one row
// per copy group from the engine's makeResultsRow.
GridRows resultsRows(const TFileTree& copyTree, const StringGrid& grid);

} // namespace vellicor::ui
