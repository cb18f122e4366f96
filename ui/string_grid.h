// The results table's grid: text cells in columns and rows of their own widths and heights,
// fixed rows at the top that never scroll, whole-row selection and a vertical scroll bar.
//
// Rows are found from running sums of their heights (each plus its one-pixel line), so with
// 100,000 rows a paint or a click costs a binary search, and only the rows in view are painted.
// Every cell goes through drawCell with the painter prepared for it: font, the text colour as
// its pen and the background as its brush (fixed cells, the current row, or ordinary cells).
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <vector>

namespace vellicor::ui {

struct GridDrawState {
    bool selected = false;
    bool focused = false;
    bool fixed = false;
};

class StringGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int LineWidth = 1;

    explicit StringGrid(QWidget* parent);

    int colCount() const { return colCount_; }
    int rowCount() const { return rowCount_; }
    // At least one row; a count that leaves no row below the fixed ones takes one fixed row
    // away, and fixed rows that are gone stay gone.
    void setRowCount(int count);
    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int count);

    // The current row: never a fixed one; the whole row is selected.
    int row() const { return row_; }
    void setRow(int row);

    int defaultRowHeight() const { return defaultRowHeight_; }
    int rowHeight(int row) const { return rowHeights_[index(row)]; }
    void setRowHeight(int row, int height);
    int colWidth(int col) const { return colWidths_[index(col)]; }
    void setColWidth(int col, int width);

    QString cell(int col, int row) const { return cells_[cellIndex(col, row)]; }
    void setCell(int col, int row, const QString& text);

    // The width inside the border, without the vertical scroll bar while it is shown.
    int clientWidth();
    // The cell's rectangle in the client area, as drawCell receives it.
    QRect cellRect(int col, int row) const;
    // The row under a client-area y, or -1 below the last row.
    int rowAt(int y) const;
    void scrollToRow(int row);

    // The painter of the paint under way; only valid inside drawCell.
    QPainter* canvas() const { return canvas_; }
    // The font height in the negative-for-pixels convention the row heights are computed in.
    int32_t fontHeight() const { return -font().pixelSize(); }

signals:
    void drawCell(vellicor::ui::StringGrid* sender, int col, int row, const QRect& rect,
                  vellicor::ui::GridDrawState state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    static size_t index(int i) { return static_cast<size_t>(i); }
    size_t cellIndex(int col, int row) const { return index(row) * index(colCount_) + index(col); }

    // Running sums: rowTops()[r] is the content y of row r, rowTops()[rowCount] the total.
    const std::vector<int64_t>& rowTops() const;
    int64_t fixedHeight() const { return rowTops()[index(fixedRows_)]; }
    int clientHeight() const;
    int colLeft(int col) const;
    int rowTopInView(int row) const;
    void invalidateRows();
    void updateScrollRange();
    int clientHeightForPaging() const;

    void paintBand(QPainter& painter, int firstRow, int lastRow, const QRect& clip);
    void paintCell(QPainter& painter, int col, int row, const QRect& rect);
    void paintLines(QPainter& painter, int firstRow, int lastRow);

    int colCount_ = 2;
    int rowCount_ = 1;
    int fixedRows_ = 0;
    int row_ = 0;
    int defaultRowHeight_ = 24;
    std::vector<int> colWidths_;
    std::vector<int> rowHeights_;
    std::vector<QString> cells_;
    mutable std::vector<int64_t> rowTops_;
    mutable bool rowTopsValid_ = false;
    bool rangePending_ = false;
    QPainter* canvas_ = nullptr;
};

} // namespace vellicor::ui
