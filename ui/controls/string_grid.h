// The results table's grid: text cells in columns and rows of their own widths and heights,
// fixed rows at the top that never scroll, whole-row selection and a vertical scroll bar.
//
// Rows are found from running sums of their heights (each plus its one-pixel line), so with
// 100,000 rows a paint or a click costs a binary search, and only the rows in view are painted.
// Every cell goes through drawCell with the painter prepared for it: font, the text colour as
// its pen and the background as its brush (fixed cells, the current row, or ordinary cells).
//
// Cells hold bytes: a path as the file system gave it, or UTF-8. A cell is decoded (as
// QFile::decodeName does) only when it is asked for, which painting does for the rows in view
// only, so a whole table is handed over by swapping its vectors in, whatever its size.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellicor::ui {

// The grid's two columns: the file that stays and its copies.
inline constexpr int GridColumns = 2;

// A table's rows as the grid keeps them: every cell's bytes row by row, and each row's height.
struct GridRows {
    std::vector<std::string> cells;
    std::vector<int> heights;

    size_t count() const { return heights.size(); }
    void resize(size_t rows, int height) {
        cells.resize(rows * GridColumns);
        heights.resize(rows, height);
    }
    std::string& cell(int col, int row) { return cells[at(col, row)]; }
    const std::string& cell(int col, int row) const { return cells[at(col, row)]; }

private:
    static size_t at(int col, int row) {
        return static_cast<size_t>(row) * GridColumns + static_cast<size_t>(col);
    }
};

struct GridDrawState {
    bool selected = false;
    bool focused = false;
    bool fixed = false;
};

class StringGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int LineWidth = 1;
    static constexpr int DefaultRowHeight = 24;

    explicit StringGrid(QWidget* parent);

    int colCount() const { return GridColumns; }
    int rowCount() const { return rowCount_; }
    // At least one row; a count that leaves no row below the fixed ones takes one fixed row
    // away, and fixed rows that are gone stay gone.
    void setRowCount(int count);
    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int count);

    // The current row: never a fixed one; the whole row is selected.
    int row() const { return row_; }
    void setRow(int row);

    int defaultRowHeight() const { return DefaultRowHeight; }
    int rowHeight(int row) const { return rows_.heights[index(row)]; }
    void setRowHeight(int row, int height);
    int colWidth(int col) const { return colWidths_[index(col)]; }
    void setColWidth(int col, int width);

    // The cell's text for display: bytes that are not UTF-8 show as replacement characters.
    QString cell(int col, int row) const;
    // What a cell holds in full, one entry a line: its tooltip and what a screen reader reads.
    // Without a source set, or where the source has nothing, the cell's text.
    using CellDetails = std::function<QStringList(int col, int row)>;
    void setCellDetails(CellDetails source) { details_ = std::move(source); }
    QStringList cellDetails(int col, int row) const;
    const std::string& cellBytes(int col, int row) const { return rows_.cell(col, row); }
    // Stored as the bytes QFile::encodeName gives.
    void setCell(int col, int row, const QString& text);
    void setCellBytes(int col, int row, std::string bytes);
    // Every row at once: the grid takes rows' cells and heights (at least one row; fixed rows
    // as setRowCount leaves them) and leaves its previous rows in rows, for the caller to free
    // where that costs the window nothing. No cell is decoded or copied.
    void swapRows(GridRows& rows);

    // The width inside the border, without the vertical scroll bar while it is shown.
    int clientWidth();
    // The cell's rectangle in the client area, as drawCell receives it.
    QRect cellRect(int col, int row) const;
    // The row under a client-area y, or -1 below the last row.
    int rowAt(int y) const;
    // The column under a client-area x, or -1 right of the last column.
    int colAt(int x) const;
    void scrollToRow(int row);

    // The painter of the paint under way; only valid inside drawCell.
    QPainter* canvas() const { return canvas_; }
    // The font height in the negative-for-pixels convention the row heights are computed in.
    int32_t fontHeight() const { return -font().pixelSize(); }

signals:
    void drawCell(vellicor::ui::StringGrid* sender, int col, int row, const QRect& rect,
                  vellicor::ui::GridDrawState state);
    // The standard copy keys (Ctrl+C) on the grid.
    void copyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    static size_t index(int i) { return static_cast<size_t>(i); }
    // Running sums: rowTops()[r] is the content y of row r, rowTops()[rowCount] the total.
    const std::vector<int64_t>& rowTops() const;
    int64_t fixedHeight() const { return rowTops()[index(fixedRows_)]; }
    // After the row count changed to count: fixed rows and the current row within it.
    void fitRows(int count);
    int clientHeight() const;
    int colLeft(int col) const;
    int rowTopInView(int row) const;
    void invalidateRows();
    void updateScrollRange();
    int clientHeightForPaging() const;

    void paintBand(QPainter& painter, int firstRow, int lastRow, const QRect& clip);
    void paintCell(QPainter& painter, int col, int row, const QRect& rect);
    void paintLines(QPainter& painter, int firstRow, int lastRow);
    void showCellToolTip(const QPoint& at, const QPoint& global);
    void tellRowsChanged();

    int rowCount_ = 1;
    int fixedRows_ = 0;
    int row_ = 0;
    std::vector<int> colWidths_;
    GridRows rows_;
    mutable std::vector<int64_t> rowTops_;
    mutable bool rowTopsValid_ = false;
    bool rangePending_ = false;
    QPainter* canvas_ = nullptr;
    CellDetails details_;
};

} // namespace vellicor::ui
