// ResultsActions over the worker's CopyTree.
#include "ui/results_actions.h"

#include "detect/keep_choice.h"
#include "ui/copy_outcome.h"
#include "ui/desktop_actions.h"
#include "ui/string_grid.h"
#include "ui/table_choices.h"
#include "ui/visible_text.h"

#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QToolTip>
#include <algorithm>

namespace vellicor::ui {
namespace {

QString pathText(std::string_view bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

TFileGroup* groupAt(const TFileTree& copyTree, int row) {
    if (row < 1) return nullptr;
    TFileGroup* group = copyTree.First();
    for (int r = 1; group && r < row; ++r) group = group->Next;
    return group;
}

} // namespace

std::vector<TFileItem*> cellRecords(const TFileTree& copyTree, int row, int col) {
    TFileGroup* group = col == 0 || col == 1 ? groupAt(copyTree, row) : nullptr;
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

std::vector<TFileItem*> ResultsActions::recordsAt(int row, int col) const {
    const TFileTree* table = hooks_.table();
    if (!table || grid_->rowCount() != table->Count() + 1) return {};
    return cellRecords(*table, row, col);
}

// The left cell also names the set's files that stay by the user's choice (spared, or below a
// protected folder): they are in neither column.
QStringList ResultsActions::details(int col, int row) const {
    QStringList lines;
    for (const TFileItem* item : recordsAt(row, col)) lines << visibleName(item->Path);
    const TFileTree* table = hooks_.table();
    if (col != 0 || lines.isEmpty() || !table) return lines;
    const TFileGroup* group = groupAt(*table, row);
    QStringList leftAlone;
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
    grid_->setRow(row);
    const int line = cellLineAt(grid_->cellRect(col, row).top(), at.y(), grid_->fontHeight());
    TFileItem& item = *records[recordAtLine(records, line)];
    const std::string path(item.Path);

    auto* menu = new QMenu(grid_);
    menu->setObjectName(QStringLiteral("CellMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Открыть файл"), [path] { desktopActions().openFile(path); });
    menu->addAction(QStringLiteral("Открыть папку с файлом"), [path] {
        if (!desktopActions().showInFolder(path))
            QToolTip::showText(QCursor::pos(),
                               QStringLiteral("Нет файлового менеджера, чтобы показать папку"));
    });
    menu->addAction(QStringLiteral("Копировать путь"),
                    [path] { QGuiApplication::clipboard()->setText(pathText(path)); });
    addChoices(*menu, *groupAt(*hooks_.table(), row), item, col == 1);
    addWays(*menu);
    return menu;
}

// Each choice changes the records when chosen, if the table is still the one clicked.
void ResultsActions::addChoices(QMenu& menu, TFileGroup& group, TFileItem& item, bool isCopy) {
    menu.addSeparator();
    const auto stillShown = [this, &group] {
        const TFileTree* table = hooks_.table();
        if (!table) return false;
        for (const TFileGroup* g = table->First(); g; g = g->Next)
            if (g == &group) return true;
        return false;
    };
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
    if (!ways) {
        menu.addAction(QStringLiteral("Проверяется, как еще можно убрать копии..."))
            ->setEnabled(false);
        return;
    }
    for (const Way way : *ways)
        menu.addAction(wayCommand(way), [this, way] {
            if (hooks_.table()) hooks_.act(way);
        });
}

QString ResultsActions::selectedPaths() const {
    QStringList lines;
    for (const int col : {0, 1})
        for (const TFileItem* item : recordsAt(grid_->row(), col)) lines << pathText(item->Path);
    return lines.join(u'\n');
}

} // namespace vellicor::ui
