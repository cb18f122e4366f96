// QAccessible interfaces for StatusBar, Gauge and StringGrid. The grid's cells are made on
// demand and kept until the grid goes, so a table of 100,000 rows costs only what is asked.
#include "ui/controls/accessibility.h"

#include "ui/controls/controls.h"
#include "ui/controls/gauge.h"
#include "ui/controls/string_grid.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QStringList>

namespace vellicor::ui {
namespace {

// Describes three widgets to Qt's accessibility framework. A factory function matches the class
// name that Qt passes and wraps the widget in an interface; the grid's interface in turn hands out
// cell interfaces, which all come from gridCell. Two row numberings meet here: the grid's own,
// which counts the fixed header rows, and the table interface's, which starts below them. child,
// childAt and gridCell use the first, while cellAt, selectedRows and selectRow use the second,
// with fixedRows as the difference. Cells point back to their table, which deletes them in its
// destructor.
class StatusBarAccessible final : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(StatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override {
        const QString text = static_cast<StatusBar*>(widget())->text();
        // The status text is also the name, so a reader that reacts to the NameChanged event from
        // announce finds the new text there.
        if (t == QAccessible::Name || t == QAccessible::Value) return text;
        return QAccessibleWidget::text(t);
    }
};

class GaugeAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(Gauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast must come before the conversion to void*: with two base classes, the value
        // interface lies at another address than the start of the object.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(gauge()->progress()) + u'%';
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return gauge()->progress(); }
    void setCurrentValue(const QVariant&) override {} // it shows progress; nobody sets it
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    Gauge* gauge() const { return static_cast<Gauge*>(widget()); }
};

class GridAccessible;

// One cell of the grid by its grid row and column; valid while the grid has that row.
class CellAccessible final : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellAccessible(GridAccessible* table, StringGrid* grid, int row, int col)
        : table_(table), grid_(grid), row_(row), col_(col) {}

    // grid_ turns null when the grid is destroyed. The row is compared on each call because a kept
    // cell outlives a shrinking grid: it turns invalid then, and valid again once the grid has
    // that row back.
    bool isValid() const override { return grid_ && row_ < grid_->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        // The grid's cellDetails, cellRect and cell take the column first, the reverse of gridCell
        // and cellAt.
        return grid_->cellDetails(col_, row_).join(u'\n');
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // cellRect is relative to the viewport, while an accessible rectangle is in screen
        // coordinates; only the corner needs mapping, as the size stays the same.
        const QRect local = grid_->cellRect(col_, row_);
        return QRect(grid_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        return header() ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = !header();
        state.selected = isSelected();
        state.readOnly = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // Selection goes by whole rows: each cell in the grid's current row counts as selected, header
    // cells excepted. isValid comes first because it guards the use of grid_.
    bool isSelected() const override { return isValid() && !header() && grid_->row() == row_; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return col_; }
    // Header cells get a negative index: with one fixed row, grid row 0 gives -1 and grid row 3
    // gives 2. indexOfChild adds fixedRows to get back to the grid row.
    int rowIndex() const override { return isValid() ? row_ - grid_->fixedRows() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    bool header() const { return isValid() && row_ < grid_->fixedRows(); }

    GridAccessible* table_;
    QPointer<StringGrid> grid_;
    int row_, col_;
};

// The grid as a table: its children are its cells row by row, the fixed (header) rows first;
// the table's rows are the grid's rows below the fixed ones.
class GridAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridAccessible(StringGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    // The cells have no QObject, so Qt cannot drop them along with one; they stay registered until
    // they are deleted here by id.
    ~GridAccessible() override {
        for (const QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    int childCount() const override { return grid()->rowCount() * grid()->colCount(); }
    QAccessibleInterface* child(int index) const override {
        // This also guards the division below: without columns childCount is 0 and every index is
        // refused. With 4 columns, index 9 is grid row 2, column 1.
        if (index < 0 || index >= childCount()) return nullptr;
        return gridCell(index / grid()->colCount(), index % grid()->colCount());
    }
    // The inverse of child: with 4 columns and one fixed row, a cell with row index 1 and column 1
    // gives (1 + 1) * 4 + 1 = 9. An interface that is not a table cell gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell =
            child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
        if (!cell) return -1;
        const int gridRow = cell->rowIndex() + grid()->fixedRows();
        return gridRow < 0 ? -1 : gridRow * grid()->colCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = grid()->rowAt(local.y());
        const int col = grid()->colAt(local.x());
        return row < 0 || col < 0 ? nullptr : gridCell(row, col);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const int gridRow = row + grid()->fixedRows();
        // The table row itself is tested against 0, so header cells cannot be reached this way;
        // with one fixed row, row 0 here is grid row 1.
        if (row < 0 || gridRow >= grid()->rowCount() || column < 0 || column >= grid()->colCount())
            return nullptr;
        return gridCell(gridRow, column);
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const int row : selectedRows())
            for (int c = 0; c < columnCount(); ++c) cells << cellAt(row, c);
        return cells;
    }
    QString columnDescription(int column) const override {
        return grid()->fixedRows() > 0 ? grid()->cell(column, 0) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return grid()->colCount(); }
    int rowCount() const override { return grid()->rowCount() - grid()->fixedRows(); }
    QList<int> selectedColumns() const override { return {}; }
    // Holds at most one row, the grid's current one, and the other row and cell selection queries
    // build on it. With one fixed row, current grid row 3 gives {2}; a current row inside the
    // header or a negative one gives an empty list.
    QList<int> selectedRows() const override {
        const int row = grid()->row() - grid()->fixedRows();
        return row >= 0 && row < rowCount() ? QList<int>{row} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    bool selectRow(int row) override {
        if (row < 0 || row >= rowCount()) return false;
        grid()->setRow(row + grid()->fixedRows());
        // The target is read back from the grid, so the scrolling follows the row that the grid
        // holds after setRow.
        grid()->scrollToRow(grid()->row());
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {} // cells read the grid live

    // Returns the same interface for the same cell on every request. The key is unique only while
    // col stays below GridColumns. The method is const because Qt's const queries call it, hence
    // the mutable cells_ and the const_cast.
    QAccessibleInterface* gridCell(int row, int col) const {
        const int key = row * GridColumns + col;
        if (const auto found = cells_.constFind(key); found != cells_.cend())
            return QAccessible::accessibleInterface(*found);
        auto* cell = new CellAccessible(const_cast<GridAccessible*>(this), grid(), row, col);
        // Registering hands the cell over to Qt's cache; only the id is kept here, for later
        // lookups and for the destructor.
        cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

private:
    StringGrid* grid() const { return static_cast<StringGrid*>(widget()); }

    mutable QHash<int, QAccessible::Id> cells_;
};

// This and the next three bodies stand below GridAccessible because they need its full definition.
QWindow* CellAccessible::window() const {
    return table_->window();
}

QAccessibleInterface* CellAccessible::parent() const {
    return table_;
}

QAccessibleInterface* CellAccessible::table() const {
    return table_;
}

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
    if (!grid_ || grid_->fixedRows() == 0 || header()) return {};
    return {table_->gridCell(0, col_)};
}

// Qt passes the class name from the meta-object, namespace included, so renaming or moving a class
// means changing its string here too; the compiler will not notice. The matched name is what makes
// each static_cast valid. On nullptr Qt goes on looking, through other factories and base classes.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("vellicor::ui::StatusBar"))
        return new StatusBarAccessible(static_cast<StatusBar*>(object));
    if (className == QLatin1String("vellicor::ui::Gauge"))
        return new GaugeAccessible(static_cast<Gauge*>(object));
    if (className == QLatin1String("vellicor::ui::StringGrid"))
        return new GridAccessible(static_cast<StringGrid*>(object));
    return nullptr;
}

} // namespace

void installAccessibility() {
    // The initialiser of a local static runs once, even with several threads, so later calls skip
    // it.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace vellicor::ui
