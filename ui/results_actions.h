// What the results table offers beyond its drawing: each cell's full paths as its tooltip and
// for screen readers, a context menu on a cell (open the file, show it in its folder, copy its
// path; keep this file instead, leave it alone, never delete from its folder; and the other
// ways copies can go), and Ctrl+C on the selected row.
//
// Paths come from the copy group's records, never from the cell's text: row r >= 1 of the
// table is the r-th group of CopyTree, its left cell the group's last record and its right
// cell the copies that will be acted on, in order; a click's line is found from its height in
// the cell. The rows' groups are indexed once per table, since a screen reader reads every
// cell and a walk of the groups for each would make that quadratic.
#pragma once

#include "catalogue/file_list.h"
#include "handover/handover.h"
#include "ui/desktop_actions.h"

#include <QObject>
#include <QPoint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace vellicor::ui {

class StringGrid;

// The copy group of each row of the table for one CopyTree, made in one walk of the groups.
class TableRows {
public:
    explicit TableRows(const TFileTree& copyTree);
    // The group on row, or null for the header or a row past the groups.
    TFileGroup* group(int row) const;
    // Whether these are still copyTree's rows as far as can be told: the window says when the
    // groups change (ResultsActions::tableChanged), this guards against a count that moved.
    bool matches(const TFileTree& copyTree) const;

private:
    const TFileTree* tree_;
    std::vector<TFileGroup*> groups_; // groups_[r - 1] is on row r
};

// The records shown in a cell, in their lines' order; none for the header or a row past the
// groups.
std::vector<TFileItem*> cellRecords(const TableRows& rows, int row, int col);
// The line of a cell that a client-area y falls on, inverse to cellLineTop; may lie past the
// last line.
int cellLineAt(int cellTop, int y, int32_t fontHeight);
// The record drawn on a line of its cell. The cell draws each ";"-separated piece of its text
// on a line, so a record whose name holds a ";" takes more than one line. Past the last line:
// the last record.
size_t recordAtLine(const std::vector<TFileItem*>& records, int line);

// The message box's words when the desktop opened nothing for "Открыть файл" (folder false)
// or "Открыть папку с файлом" (folder true): "Не найдено программы, чтобы открыть файл:\nPATH".
QString desktopRefusalText(DesktopRefusal refusal, const std::string& path, bool folder);

// What the menu needs of the window.
struct ResultsHooks {
    // The copy groups the grid shows, or null while they may not be read or changed (a scan
    // run or a removal under way) or are not the grid's.
    std::function<TFileTree*()> table;
    // The records changed (a file kept instead, a copy spared): the table must follow.
    std::function<void()> changed;
    // The user protected a record's folder for the session.
    std::function<void(const std::string& folder)> protectFolder;
    // The other ways copies can go that can work now; none yet while they are being asked.
    std::function<std::optional<std::vector<Way>>()> ways;
    std::function<void(Way)> act;
};

class ResultsActions : public QObject {
public:
    ResultsActions(StringGrid* grid, ResultsHooks hooks);

    // The menu for the cell under a client-area point, or null where there is no path; owned
    // by the grid and gone once closed. The caller pops it up.
    QMenu* cellMenu(const QPoint& at);
    // The selected row's paths, one a line: the file that stays, then its copies.
    QString selectedPaths() const;
    // The copy groups were made again or are going (a scan run, a choice, a removal): the
    // rows are indexed again at the next look-up.
    void tableChanged() { rows_.reset(); }

private:
    const TableRows* rows() const;
    std::vector<TFileItem*> recordsAt(int row, int col) const;
    QStringList details(int col, int row) const;
    void addChoices(QMenu& menu, int row, TFileItem& item, bool isCopy);
    void addWays(QMenu& menu);
    OnRefusal refusalBox(const std::string& path, bool folder) const;

    StringGrid* grid_;
    ResultsHooks hooks_;
    mutable std::optional<TableRows> rows_; // made on the first look-up after a change
};

} // namespace vellicor::ui
