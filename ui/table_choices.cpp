// Remaking the table's rows.
#include "ui/table_choices.h"

#include "catalogue/checked.h"
#include "results/results_table.h"

namespace vellicor::ui {

// Rebuilds the whole table from the copy groups, taking only the header, the default row height
// and the font height from the grid, which stays unchanged.
GridRows resultsRows(const TFileTree& copyTree, const StringGrid& grid) {
    GridRows rows;
    // One more than the groups, for the header: 3 groups make 4 rows.
    rows.resize(static_cast<size_t>(checkedAdd(copyTree.Count(), 1)), grid.defaultRowHeight());
    for (int c = 0; c < GridColumns; ++c) rows.cell(c, 0) = grid.cellBytes(c, 0);
    rows.heights[0] = grid.rowHeight(0);
    int r = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        // Counted up before use, so the first group lands in row 1.
        r = checkedAdd32(r, 1);
        ResultsRow row = makeResultsRow(group->Files, grid.fontHeight());
        rows.cell(0, r) = std::move(row.keep);
        rows.cell(1, r) = std::move(row.remove);
        rows.heights[static_cast<size_t>(r)] = row.height;
    }
    return rows;
}

} // namespace vellicor::ui
