// ResultsActions over the worker's CopyTree.
#include "ui/results_actions.h"

#include "ui/desktop_actions.h"
#include "ui/string_grid.h"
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

} // namespace

std::vector<std::string_view> cellRecords(const TFileTree& copyTree, int row, int col) {
    if (row < 1 || col < 0 || col > 1) return {};
    const TFileGroup* group = copyTree.First();
    for (int r = 1; group && r < row; ++r) group = group->Next;
    if (!group) return {};
    const TFileItem* last = group->Files.Last();
    if (col == 0) return {last->Path};
    std::vector<std::string_view> copies;
    for (const TFileItem* item = group->Files.First(); item && item != last; item = item->Next)
        copies.push_back(item->Path);
    return copies;
}

int cellLineAt(int cellTop, int y, int32_t fontHeight) {
    const int step = 3 - fontHeight;
    return std::max(0, (y - cellTop - 2) / step);
}

size_t recordAtLine(const std::vector<std::string_view>& records, int line) {
    int64_t firstLine = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        firstLine += 1 + std::count(records[i].begin(), records[i].end(), ';');
        if (line < firstLine) return i;
    }
    return records.empty() ? 0 : records.size() - 1;
}

ResultsActions::ResultsActions(StringGrid* grid, Table table)
    : QObject(grid), grid_(grid), table_(std::move(table)) {
    grid_->setCellDetails([this](int col, int row) { return details(col, row); });
}

std::vector<std::string_view> ResultsActions::recordsAt(int row, int col) const {
    const TFileTree* table = table_();
    if (!table || grid_->rowCount() != table->Count() + 1) return {};
    return cellRecords(*table, row, col);
}

QStringList ResultsActions::details(int col, int row) const {
    QStringList lines;
    for (const std::string_view path : recordsAt(row, col)) lines << visibleName(path);
    return lines;
}

QMenu* ResultsActions::cellMenu(const QPoint& at) {
    const int row = grid_->rowAt(at.y());
    const int col = grid_->colAt(at.x());
    const auto records = recordsAt(row, col);
    if (records.empty()) return nullptr;
    grid_->setRow(row);
    const int line = cellLineAt(grid_->cellRect(col, row).top(), at.y(), grid_->fontHeight());
    const std::string path(records[recordAtLine(records, line)]);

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
    return menu;
}

QString ResultsActions::selectedPaths() const {
    QStringList lines;
    for (const int col : {0, 1})
        for (const std::string_view path : recordsAt(grid_->row(), col)) lines << pathText(path);
    return lines.join(u'\n');
}

} // namespace vellicor::ui
