// Protecting a folder's records and remaking the table's rows.
#include "ui/table_choices.h"

#include "catalogue/checked.h"
#include "detect/keep_choice.h"
#include "detect/results_table.h"

namespace vellicor::ui {
namespace {

// The byte after the folder must be a slash. With folder "/a/b", "/a/b/c" passes, while "/a/bc"
// and "/a/b" itself do not. The root already ends in its slash, so the test on the next byte would
// fail for "/x"; hence its own case.
bool below(std::string_view path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

} // namespace

std::string folderOf(std::string_view path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return ".";
    return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

int64_t protectBelow(TFileTree& copyTree, const std::string& folder, KeepRule rule) {
    int64_t marked = 0;
    for (TFileGroup* group = copyTree.First(); group; group = group->Next) {
        bool gained = false;
        for (TFileItem* item = group->Files.First(); item; item = item->Next) {
            // A record that is already protected is neither counted nor a reason to rank, so
            // asking twice for the same folder marks 0 the second time and leaves the order as it
            // was.
            if (item->Protected || !below(item->Path, folder)) continue;
            item->Protected = true;
            gained = true;
            marked = checkedAdd(marked, 1);
        }
        if (gained) rankCopyGroup(group->Files, rule);
    }
    return marked;
}

GridRows resultsRows(const TFileTree& copyTree, const StringGrid& grid) {
    GridRows rows;
    rows.resize(static_cast<size_t>(checkedAdd(copyTree.Count(), 1)), grid.defaultRowHeight());
    for (int c = 0; c < GridColumns; ++c) rows.cell(c, 0) = grid.cellBytes(c, 0);
    rows.heights[0] = grid.rowHeight(0);
    int r = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        // Counted up before use, so the first group lands in row 1, below the header. The rows
        // were sized from Count() plus one, so the walk must meet no more groups than Count()
        // reports.
        r = checkedAdd32(r, 1);
        ResultsRow row = makeResultsRow(group->Files, grid.fontHeight());
        rows.cell(0, r) = std::move(row.keep);
        rows.cell(1, r) = std::move(row.remove);
        rows.heights[static_cast<size_t>(r)] = row.height;
    }
    return rows;
}

} // namespace vellicor::ui
