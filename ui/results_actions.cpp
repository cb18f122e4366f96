// ResultsActions over the worker's CopyTree.
#include "ui/results_actions.h"

#include "detect/keep_choice.h"
#include "ui/copy_outcome.h"
#include "ui/desktop_actions.h"
#include "ui/dialogs.h"
#include "ui/space_texts.h"
#include "ui/string_grid.h"
#include "ui/table_choices.h"
#include "ui/visible_text.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <algorithm>

namespace vellicor::ui {
namespace {

// Paths bound for the clipboard are decoded with QFile::decodeName, the file-name decoding Qt
// itself uses; text shown in boxes and tooltips goes through visibleName instead. Don't swap the
// two.
QString pathText(std::string_view bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

// Only Missing has its own wording; any other refusal is reported as no program being found. With
// folder true, both wordings name folderOf(path) rather than the file.
QString desktopRefusalText(DesktopRefusal refusal, const std::string& path, bool folder) {
    if (refusal == DesktopRefusal::Missing)
        return (folder ? QStringLiteral("Папки с файлом больше нет:\n")
                       : QStringLiteral("Файла больше нет:\n")) +
               visibleName(folder ? folderOf(path) : path);
    return folder
               ? QStringLiteral("Не найдена программа, чтобы показать папку с файлом:\n") +
                     visibleName(folderOf(path))
               : QStringLiteral("Не найдена программа, чтобы открыть файл:\n") + visibleName(path);
}

// Stores pointers into the tree without owning them, so the index must be dropped before the
// groups it points to are used again after a rebuild.
TableRows::TableRows(const TFileTree& copyTree) : tree_(&copyTree) {
    groups_.reserve(static_cast<size_t>(copyTree.Count()));
    for (TFileGroup* group = copyTree.First(); group; group = group->Next) groups_.push_back(group);
}

// Row 0 is the header, hence the shift by one: with three groups, row 1 gives groups_[0], row 3
// gives groups_[2] and row 4 gives null. Testing row < 1 first keeps a negative row out of the
// unsigned cast.
TFileGroup* TableRows::group(int row) const {
    if (row < 1 || static_cast<size_t>(row) > groups_.size()) return nullptr;
    return groups_[static_cast<size_t>(row) - 1];
}

bool TableRows::matches(const TFileTree& copyTree) const {
    return tree_ == &copyTree && static_cast<int64_t>(groups_.size()) == copyTree.Count();
}

// Column 0 yields the group's last record alone; column 1 yields the records before it that pass
// actedOn, so a spared or protected file appears in neither.
std::vector<TFileItem*> cellRecords(const TableRows& rows, int row, int col) {
    TFileGroup* group = col == 0 || col == 1 ? rows.group(row) : nullptr;
    if (!group) return {};
    TFileItem* last = group->Files.Last();
    if (col == 0) return {last};
    std::vector<TFileItem*> copies;
    for (TFileItem* item = group->Files.First(); item && item != last; item = item->Next)
        if (actedOn(*item)) copies.push_back(item);
    return copies;
}

int cellLineAt(int cellTop, int y, int32_t fontHeight) {
    const int step = 3 - fontHeight;
    return std::max(0, (y - cellTop - 2) / step);
}

size_t recordAtLine(const std::vector<TFileItem*>& records, int line) {
    int64_t firstLine = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string_view path = records[i]->Path;
        firstLine += 1 + std::count(path.begin(), path.end(), ';');
        if (line < firstLine) return i;
    }
    return records.empty() ? 0 : records.size() - 1;
}

ResultsActions::ResultsActions(StringGrid* grid, ResultsHooks hooks)
    : QObject(grid), grid_(grid), hooks_(std::move(hooks)) {
    grid_->setCellDetails([this](int col, int row) { return details(col, row); });
}

// Null while the groups may not be read, or are not the grid's.
const TableRows* ResultsActions::rows() const {
    const TFileTree* table = hooks_.table();
    // The extra row is the header: three groups need a grid of four rows.
    if (!table || grid_->rowCount() != table->Count() + 1) return nullptr;
    if (!rows_ || !rows_->matches(*table)) rows_.emplace(*table);
    return &*rows_;
}

std::vector<TFileItem*> ResultsActions::recordsAt(int row, int col) const {
    const TableRows* table = rows();
    return table ? cellRecords(*table, row, col) : std::vector<TFileItem*>{};
}

// The left cell also says the set's file size and what its copies free, and names the set's
// files that stay by the user's choice (spared, or below a protected folder): they are in
// neither column.
QStringList ResultsActions::details(int col, int row) const {
    QStringList lines;
    for (const TFileItem* item : recordsAt(row, col)) lines << visibleName(item->Path);
    // Past this point a record was found, so rows() and its group below cannot be null.
    if (col != 0 || lines.isEmpty()) return lines;
    const TFileGroup* group = rows()->group(row);
    lines << setSpaceLine(group->Files);
    QStringList leftAlone;
    // Stops before the last record, which stays anyway and is already the first line.
    for (const TFileItem* item = group->Files.First(); item != group->Files.Last();
         item = item->Next)
        if (!actedOn(*item)) leftAlone << visibleName(item->Path);
    if (!leftAlone.isEmpty())
        lines << QStringLiteral("Не удаляются по вашему выбору:") << leftAlone;
    return lines;
}

QMenu* ResultsActions::cellMenu(const QPoint& at) {
    const int row = grid_->rowAt(at.y());
    const int col = grid_->colAt(at.x());
    const auto records = recordsAt(row, col);
    if (records.empty()) return nullptr;
    // Selecting the clicked row makes selectedPaths answer for the same set as the menu.
    grid_->setRow(row);
    const int line = cellLineAt(grid_->cellRect(col, row).top(), at.y(), grid_->fontHeight());
    TFileItem& item = *records[recordAtLine(records, line)];
    // Copied by value, since the record may be gone by the time a menu action runs.
    const std::string path(item.Path);

    auto* menu = new QMenu(grid_);
    menu->setObjectName(QStringLiteral("CellMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Открыть файл"),
                    [this, path] { desktopActions().openFile(path, refusalBox(path, false)); });
    menu->addAction(QStringLiteral("Открыть папку с файлом"),
                    [this, path] { desktopActions().showInFolder(path, refusalBox(path, true)); });
    menu->addAction(QStringLiteral("Копировать путь"),
                    [path] { QGuiApplication::clipboard()->setText(pathText(path)); });
    addChoices(*menu, row, item, col == 1);
    addWays(*menu);
    return menu;
}

// The desktop answers later, maybe after the window has gone: then nobody is told.
OnRefusal ResultsActions::refusalBox(const std::string& path, bool folder) const {
    // Captures a guarded window pointer and copies, not this, so a late answer never touches this
    // object.
    return [window = QPointer<QWidget>(grid_->window()), path, folder](DesktopRefusal refusal) {
        if (window) dialogs().showMessage(window, desktopRefusalText(refusal, path, folder));
    };
}

// Each choice changes the records when chosen, if the table is still the one clicked.
void ResultsActions::addChoices(QMenu& menu, int row, TFileItem& item, bool isCopy) {
    TFileGroup& group = *rows()->group(row);
    menu.addSeparator();
    // Compares addresses only, without reading the old group. The actions below must call it
    // before they use their captured group or item, which may no longer exist.
    const auto stillShown = [this, &group, row] {
        const TableRows* table = rows();
        return table && table->group(row) == &group;
    };
    // The left cell's file already stays, so only a copy is offered these two choices.
    if (isCopy) {
        menu.addAction(QStringLiteral("Оставить этот файл"), [this, stillShown, &group, &item] {
            if (!stillShown()) return;
            makeKept(group.Files, item);
            hooks_.changed();
        });
        menu.addAction(QStringLiteral("Не удалять этот файл"), [this, stillShown, &item] {
            if (!stillShown()) return;
            item.Spared = true;
            hooks_.changed();
        });
    }
    // Offered in both columns, but not for a record that is already protected. The action changes
    // no record itself; it hands the folder to the window.
    if (!item.Protected)
        menu.addAction(QStringLiteral("Никогда не удалять из этой папки"),
                       [this, stillShown, folder = folderOf(item.Path)] {
                           if (stillShown()) hooks_.protectFolder(folder);
                       });
}

// Shown only where they can work; while that is still being asked, a word says so.
void ResultsActions::addWays(QMenu& menu) {
    menu.addSeparator();
    const auto ways = hooks_.ways();
    // No value means the answer is still pending; an empty list is an answer too, and adds no
    // commands.
    if (!ways) {
        menu.addAction(QStringLiteral("Проверяется, как еще можно убрать копии..."))
            ->setEnabled(false);
        return;
    }
    for (const Way way : *ways)
        menu.addAction(wayCommand(way), [this, way] {
            // Asked again at the click, because a scan or removal may have begun while the menu
            // was open.
            if (hooks_.table()) hooks_.act(way);
        });
}

// The result is empty when the selected row is the header or the table may not be read.
QString ResultsActions::selectedPaths() const {
    QStringList lines;
    for (const int col : {0, 1})
        for (const TFileItem* item : recordsAt(grid_->row(), col)) lines << pathText(item->Path);
    return lines.join(u'\n');
}

} // namespace vellicor::ui
