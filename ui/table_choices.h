// The table's rows made again from the records after a choice on them (results/choices.h), as
// the engine's table fill makes them, so the right-hand column always lists exactly the copies
// that will be acted on.
#pragma once

#include "catalogue/file_list.h"
#include "ui/controls/string_grid.h"

namespace vellicor::ui {

// Every row of the table for copyTree: row 0 (the header) as the grid holds it, then one row
// per copy group from the engine's makeResultsRow.
GridRows resultsRows(const TFileTree& copyTree, const StringGrid& grid);

} // namespace vellicor::ui
