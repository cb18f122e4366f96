// StringGrid: geometry from running sums of row heights, painting of the rows in view.
#include "ui/controls/string_grid.h"

#include "ui/controls/visible_text.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cassert>
#include <climits>

namespace vellicor::ui {

namespace {

// Keeps a two-column table whose row positions are running sums that rowTops() builds when first
// asked and invalidateRows() discards. Hit testing, scrolling, paging and painting all read those
// sums, so a changed height or row count must reach invalidateRows() before the next reading.
// Fixed rows have the same position in the content and in the viewport; the scroll value is
// subtracted only from the rows below them. New row sets pass through fitRows(), which keeps the
// current row below the fixed ones. The scroll range is then brought up to date from the event
// queue, or at once where a method depends on it.
int clampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Restores the grid's "no paint under way" state however the paint ends.
class CanvasScope {
public:
    CanvasScope(QPainter*& slot, QPainter& painter) : slot_(slot) { slot_ = &painter; }
    ~CanvasScope() { slot_ = nullptr; }
    CanvasScope(const CanvasScope&) = delete;
    CanvasScope& operator=(const CanvasScope&) = delete;

private:
    QPainter*& slot_;
};

} // namespace

StringGrid::StringGrid(QWidget* parent) : QAbstractScrollArea(parent), colWidths_(GridColumns, 64) {
    // Matches the initial rowCount_ of 1, so the row that row_ points at exists from the start.
    rows_.resize(1, DefaultRowHeight);
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken); // the two-pixel sunken border
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setTracking(true); // the rows follow the scroll box while it is dragged
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() fills the exposed area itself, so a background fill by Qt would be wasted work.
    viewport()->setAutoFillBackground(false);
}

void StringGrid::setRowCount(int count) {
    count = std::max(1, count);
    if (count == rowCount_) return;
    // Rows that remain keep their cells and heights; only added rows get the default height and
    // empty cells.
    rows_.resize(index(count), DefaultRowHeight);
    fitRows(count);
    tellRowsChanged();
}

void StringGrid::swapRows(GridRows& rows) {
    // The check vanishes when NDEBUG is defined, so callers must meet it themselves: 3 rows need 3
    // heights and 6 cells.
    assert(rows.count() >= 1 && rows.cells.size() == rows.count() * GridColumns &&
           "whole rows, at least one");
    std::swap(rows_, rows);
    // Runs even when the count is unchanged, because the heights that came in may differ and the
    // old sums would misplace rows.
    fitRows(static_cast<int>(rows_.count()));
    tellRowsChanged();
}

void StringGrid::tellRowsChanged() {
    if (!QAccessible::isActive()) return; // nothing listens: spare the event
    QAccessibleTableModelChangeEvent reset(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&reset);
}

void StringGrid::fitRows(int count) {
    // Keeps fixedRows_ below count, which the clamp of row_ needs for its bounds to be in order.
    // With 3 fixed rows and a count of 2, one stays fixed and row_ becomes 1; with a count of 1,
    // none stays fixed and row_ becomes 0.
    if (count <= fixedRows_) fixedRows_ = count - 1;
    rowCount_ = count;
    row_ = std::clamp(row_, fixedRows_, count - 1);
    invalidateRows();
}

void StringGrid::setFixedRows(int count) {
    Q_ASSERT(count >= 0 && count < rowCount_ && "fixed rows need a row below them");
    fixedRows_ = std::clamp(count, 0, rowCount_ - 1);
    // Rows that have just become fixed can't be current, so the selection moves down to the first
    // scrolling row.
    row_ = std::max(row_, fixedRows_);
    invalidateRows();
}

void StringGrid::setRow(int row) {
    // Callers may pass a row out of range: the arrow keys hand over row_ - 1 or row_ + 1 unchecked
    // and rely on this clamp.
    row = std::clamp(row, fixedRows_, rowCount_ - 1);
    if (row == row_) return;
    row_ = row;
    viewport()->update();
}

void StringGrid::setRowHeight(int row, int height) {
    int& current = rows_.heights[index(row)];
    // Setting the same height again must stay cheap, since a real change discards the sums of the
    // whole table.
    if (current == height) return;
    current = height;
    invalidateRows();
}

void StringGrid::setColWidth(int col, int width) {
    colWidths_[index(col)] = width;
    viewport()->update();
}

QString StringGrid::cell(int col, int row) const {
    const std::string& bytes = rows_.cell(col, row);
    // The QByteArray only borrows the cell's bytes, which is enough because the decoded QString
    // holds its own text by the time it is returned.
    return QFile::decodeName(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QStringList StringGrid::cellDetails(int col, int row) const {
    QStringList details;
    if (details_) details = details_(col, row);
    return details.isEmpty() ? QStringList{cell(col, row)} : details;
}

void StringGrid::setCell(int col, int row, const QString& text) {
    setCellBytes(col, row, QFile::encodeName(text).toStdString());
}

void StringGrid::setCellBytes(int col, int row, std::string bytes) {
    rows_.cell(col, row) = std::move(bytes);
    viewport()->update();
}

int StringGrid::clientWidth() {
    // Lays out the viewport and the scroll bar now, so the answer holds even while the grid is
    // hidden (a hidden widget gets its resize only when it is shown again).
    updateScrollRange();
    // Comes after the range, because a bar shown only as needed takes width from the viewport only
    // when there is something to scroll.
    setViewportMargins(0, 0, 0, 0);
    return viewport()->width();
}

QRect StringGrid::cellRect(int col, int row) const {
    return QRect(colLeft(col), rowTopInView(row), std::max(0, colWidths_[index(col)]),
                 std::max(0, rows_.heights[index(row)]));
}

int StringGrid::rowAt(int y) const {
    const auto& tops = rowTops();
    // A y over the fixed rows is content already; below them the scroll value is added. With rows
    // of 24 plus the line, one fixed row and a scroll of 25, y 10 finds row 0, while y 30 becomes
    // 55 and finds row 2.
    const int64_t contentY = y < fixedHeight() ? y : y + int64_t{verticalScrollBar()->value()};
    if (contentY < 0) return -1;
    const auto next = std::upper_bound(tops.begin(), tops.end(), contentY);
    const auto row = static_cast<int>(next - tops.begin()) - 1;
    // The last sum is the table's total height, so a y at or past it gives rowCount_, which is no
    // row.
    return row < rowCount_ ? row : -1;
}

int StringGrid::colAt(int x) const {
    if (x < 0) return -1;
    // The line right of a column counts as part of it: with a width of 64, x 64 is still column 0
    // and x 65 is column 1.
    for (int c = 0; c < GridColumns; ++c)
        if (x < colLeft(c + 1)) return c;
    return -1;
}

void StringGrid::scrollToRow(int row) {
    if (row < fixedRows_) return;
    // A queued range update may still be waiting, and setValue() would cut the new position to the
    // old range.
    updateScrollRange();
    const auto& tops = rowTops();
    // top is the scroll that puts the row right under the fixed rows, bottom the least scroll that
    // shows its lower line. With ten rows of 25, one fixed, and a height of 100, row 6 gives 125
    // and 75, so a scroll of 0 moves to 75.
    const int64_t top = tops[index(row)] - fixedHeight();
    const int64_t bottom = tops[index(row) + 1] - clientHeight();
    const int64_t scroll = verticalScrollBar()->value();
    if (top < scroll)
        verticalScrollBar()->setValue(clampToInt(top));
    else if (bottom > scroll)
        verticalScrollBar()->setValue(clampToInt(std::min(top, bottom)));
}

const std::vector<int64_t>& StringGrid::rowTops() const {
    if (!rowTopsValid_) {
        rowTops_.resize(index(rowCount_) + 1);
        rowTops_[0] = 0;
        // Heights 24, 24 and 0 give 0, 25, 50, 51. A negative height counts as 0 and the line is
        // added regardless, so the sums strictly increase and the binary searches find one row for
        // each position.
        for (size_t r = 0; r < index(rowCount_); ++r)
            rowTops_[r + 1] = rowTops_[r] + std::max(0, rows_.heights[r]) + LineWidth;
        rowTopsValid_ = true;
    }
    return rowTops_;
}

int StringGrid::clientHeight() const {
    // Read from the frame's contents, not the viewport, whose own resize may still be pending;
    // with the horizontal bar off, no bar takes any height.
    return contentsRect().height();
}

int StringGrid::colLeft(int col) const {
    int left = 0;
    for (int c = 0; c < col; ++c) left += std::max(0, colWidths_[index(c)]) + LineWidth;
    return left;
}

int StringGrid::rowTopInView(int row) const {
    const int64_t top = rowTops()[index(row)];
    return clampToInt(row < fixedRows_ ? top : top - verticalScrollBar()->value());
}

void StringGrid::invalidateRows() {
    rowTopsValid_ = false;
    viewport()->update();
    if (rangePending_) return;
    // Rows change in bulk (a whole table at a time): the range is worked out once afterwards.
    rangePending_ = true;
    // Passing this as the context drops the call if the grid is destroyed before the event loop
    // reaches it.
    QMetaObject::invokeMethod(
        this, [this] { updateScrollRange(); }, Qt::QueuedConnection);
}

void StringGrid::updateScrollRange() {
    // Cleared on direct calls too, so the next change queues a fresh update; one still in the
    // queue merely repeats the calculation.
    rangePending_ = false;
    const int64_t total = rowTops()[index(rowCount_)];
    const int view = clientHeight();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, clampToInt(std::max<int64_t>(0, total - view)));
    bar->setPageStep(std::max(1, clampToInt(view - fixedHeight())));
    bar->setSingleStep(DefaultRowHeight);
}

void StringGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void StringGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    updateScrollRange();
}

void StringGrid::scrollContentsBy(int, int) {
    // Everything is repainted instead of shifting pixels, because the fixed rows must stay where
    // they are.
    viewport()->update();
}

// The menu key opens the context menu of the current row's first cell, where a click would.
bool StringGrid::event(QEvent* event) {
    const bool fromKeyboard =
        event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    if (!fromKeyboard || contextMenuPolicy() != Qt::CustomContextMenu)
        return QAbstractScrollArea::event(event);
    emit customContextMenuRequested(cellRect(0, row_).topLeft() + QPoint(2, 2));
    return true;
}

bool StringGrid::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    showCellToolTip(help->pos(), help->globalPos());
    return true;
}

void StringGrid::showCellToolTip(const QPoint& at, const QPoint& global) {
    const int row = rowAt(at.y());
    const int col = colAt(at.x());
    // The order matters: cellBytes() does no bounds check, so the -1 results have to be ruled out
    // first.
    if (row < 0 || col < 0 || cellBytes(col, row).empty()) {
        QToolTip::hideText();
        return;
    }
    // The cell's rectangle makes Qt hide the tip once the pointer leaves that cell.
    QToolTip::showText(global, plainToolTip(cellDetails(col, row).join(u'\n')), viewport(),
                       cellRect(col, row));
}

void StringGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // Declared after the painter and so destroyed before it, which means canvas() never points at
    // a dead painter.
    const CanvasScope scope(canvas_, painter);
    const QRect area = event->rect();
    painter.fillRect(area, palette().base());
    painter.setFont(font());

    const auto& tops = rowTops();
    const int fixedBottom = clampToInt(std::min<int64_t>(fixedHeight(), clientHeight()));
    const QRect view = viewport()->rect();
    if (rowCount_ > fixedRows_) {
        const int64_t scroll = verticalScrollBar()->value();
        auto rowAtContent = [&](int64_t y) {
            const auto next = std::upper_bound(tops.begin(), tops.end(), y);
            return std::min(rowCount_ - 1, static_cast<int>(next - tops.begin()) - 1);
        };
        // With rows of 25, one fixed, a scroll of 30 and a height of 100, the content from 55 to
        // 129 is in view, so rows 2 to 5 are painted.
        const int first = std::max(fixedRows_, rowAtContent(scroll + fixedHeight()));
        const int last = rowAtContent(scroll + view.height() - 1);
        // The clip starts below the fixed rows, since the first row may be partly scrolled under
        // them: row 2 in that case begins at y 20, above the edge at 25.
        paintBand(painter, first, last, QRect(0, fixedBottom, view.width(), view.height()) & area);
    }
    if (fixedRows_ > 0)
        paintBand(painter, 0, fixedRows_ - 1, QRect(0, 0, view.width(), fixedBottom) & area);
}

void StringGrid::paintBand(QPainter& painter, int firstRow, int lastRow, const QRect& clip) {
    if (clip.isEmpty()) return;
    painter.setClipRect(clip);
    // Lines and cells don't overlap, as cellRect() leaves out the line pixel below and to the
    // right of each cell.
    paintLines(painter, firstRow, lastRow);
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 0; c < GridColumns; ++c) {
            const QRect rect = cellRect(c, r);
            if (rect.intersects(clip)) paintCell(painter, c, r, rect);
        }
    }
}

void StringGrid::paintCell(QPainter& painter, int col, int row, const QRect& rect) {
    const GridDrawState state{.selected = row == row_ && row >= fixedRows_,
                              .focused = row == row_ && hasFocus(),
                              .fixed = row < fixedRows_};
    const QPalette& colours = palette();
    if (state.fixed) {
        painter.setBrush(colours.button());
        painter.setPen(colours.color(QPalette::ButtonText));
    } else if (state.selected) {
        painter.setBrush(colours.highlight());
        painter.setPen(colours.color(QPalette::HighlightedText));
    } else {
        painter.setBrush(colours.base());
        painter.setPen(colours.color(QPalette::Text));
    }
    // A connected receiver draws the whole cell, background included. Brush and pen are set anew
    // for each cell, but a font or clip it changes on the painter carries over to the next cells.
    if (isSignalConnected(QMetaMethod::fromSignal(&StringGrid::drawCell))) {
        emit drawCell(this, col, row, rect, state);
        return;
    }
    painter.fillRect(rect, painter.brush());
    // drawText() takes the baseline, hence the ascent added to the two-pixel margin.
    painter.drawText(rect.left() + 2, rect.top() + 2 + painter.fontMetrics().ascent(),
                     cell(col, row));
}

void StringGrid::paintLines(QPainter& painter, int firstRow, int lastRow) {
    int right = colLeft(GridColumns) - 1;
    // The first row decides for the whole band, because paintEvent() never mixes fixed and
    // scrolling rows in one call.
    painter.setPen(palette().color(firstRow < fixedRows_ ? QPalette::Dark : QPalette::Mid));
    for (int r = firstRow; r <= lastRow; ++r) {
        const QRect row(0, rowTopInView(r), right + 1, std::max(0, rows_.heights[index(r)]));
        // QRect::bottom() is the last pixel inside, so a row of 24 at y 0 ends at 23, its line is
        // at 24 and the next row starts at 25.
        painter.drawLine(0, row.bottom() + 1, right, row.bottom() + 1);
        for (int c = 0; c < GridColumns; ++c) {
            const int x = colLeft(c + 1) - 1;
            painter.drawLine(x, row.top(), x, row.bottom() + 1);
        }
    }
}

void StringGrid::mousePressEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint().y());
    // Also rejects the -1 of a click below the last row, as fixedRows_ is never negative.
    if (event->button() == Qt::LeftButton && row >= fixedRows_) {
        setRow(row);
        scrollToRow(row);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void StringGrid::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        return;
    }
    const int page = clientHeightForPaging();
    const auto& tops = rowTops();
    const int64_t top = tops[index(row_)];
    // A position past the end gives rowCount_ and one above the start gives row 0; setRow() brings
    // both back into range.
    auto rowAtContent = [&](int64_t y) {
        const auto next = std::upper_bound(tops.begin(), tops.end(), std::max<int64_t>(0, y));
        return static_cast<int>(next - tops.begin()) - 1;
    };
    int target;
    switch (event->key()) {
    case Qt::Key_Up:
        target = row_ - 1;
        break;
    case Qt::Key_Down:
        target = row_ + 1;
        break;
    case Qt::Key_PageUp:
        // With rows of 25 and a page of 75, going up from row 6 at 150 lands on 75, which is row
        // 3.
        target = rowAtContent(top - page);
        break;
    case Qt::Key_PageDown:
        target = rowAtContent(top + page);
        break;
    case Qt::Key_Home:
        target = fixedRows_;
        break;
    case Qt::Key_End:
        target = rowCount_ - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        // Must leave here, because target has no value for other keys.
        return;
    }
    setRow(target);
    // Uses row_, not target, which may lie outside the table before setRow() clamps it.
    scrollToRow(row_);
}

int StringGrid::clientHeightForPaging() const {
    return std::max(1, clampToInt(clientHeight() - fixedHeight()));
}

} // namespace vellicor::ui
