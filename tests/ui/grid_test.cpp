// The results grid: GridDrawCell's lines by pixels, giving up the fixed row, and a table of
// 100,000 rows of mixed heights.
#include "ui/controls/string_grid.h"
#include "ui_support.h"

#include <QPainter>
#include <QScrollBar>
#include <optional>

using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

bool ink(QRgb pixel) {
    return qGray(pixel) < 128;
}

// The first row, from the top, of the area with a dark pixel; and the first column.
std::optional<QPoint> inkTopLeft(const QImage& image, const QRect& area) {
    std::optional<int> top, left;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink(image.pixel(x, y))) {
                if (!top) top = y;
                if (!left || x < *left) left = x;
            }
    if (!top) return std::nullopt;
    return QPoint(*left, *top);
}

// Where the ink of text drawn at baseline (0, 0) begins, in the grid's font.
QPoint inkOffset(const QFont& font, const QString& text) {
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(10, 40), text);
    }
    return *inkTopLeft(image, image.rect()) - QPoint(10, 40);
}

QImage render(StringGrid& grid) {
    QImage image(grid.viewport()->size(), QImage::Format_RGB32);
    grid.viewport()->render(&image);
    return image;
}

} // namespace

class GridTest : public QObject {
    Q_OBJECT

private slots:
    void gridDrawCellPutsEachPathOnItsLine();
    void gridGivesUpItsFixedRowForGood();
    void aHundredThousandRowsOfMixedHeights();
};

void GridTest::gridDrawCellPutsEachPathOnItsLine() {
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(348, 400); // room below the last row
    StringGrid& grid = *form.StringGrid1;
    grid.setRowCount(4);
    grid.setCell(0, 1, QStringLiteral("A"));
    grid.setCell(1, 1, QStringLiteral("B;C;D"));
    grid.setRowHeight(1, 47);
    grid.setRowHeight(2, 19);
    grid.setCell(1, 3, QStringLiteral("E;F")); // the last row: its second line reaches below it
    grid.setRowHeight(3, 19);
    grid.setRow(2); // rows 1 and 3 in the ordinary colours: dark text on light
    QCoreApplication::processEvents();
    const QImage image = render(grid);
    QCOMPARE(grid.fontHeight(), -11);

    struct Piece {
        int col, row, line;
        QString text;
    };
    const Piece pieces[] = {
        {1, 0, 0, "Удалить"}, {0, 1, 0, "A"}, {1, 1, 0, "B"}, {1, 1, 1, "C"},
        {1, 1, 2, "D"},       {1, 3, 0, "E"}, {1, 3, 1, "F"},
    };
    for (const Piece& piece : pieces) {
        const QRect cell = grid.cellRect(piece.col, piece.row);
        const int lineTop = cell.top() + 2 + piece.line * 14; // 3 - H = 14
        // One line's height of the image at the line, across the cell's width and beyond.
        const QRect area(cell.left(), lineTop, cell.width(), 14);
        const auto found = inkTopLeft(image, area & image.rect());
        QVERIFY2(found, qPrintable(piece.text));
        const QPoint expected = QPoint(cell.left(), lineTop + QFontMetrics(grid.font()).ascent()) +
                                inkOffset(grid.font(), piece.text);
        QCOMPARE(*found, expected);
    }
    // No clipping: the second line of the last row is drawn below the row's bottom line.
    const QRect lastRow = grid.cellRect(1, 3);
    const QRect below(lastRow.left(), lastRow.bottom() + 2, lastRow.width(), 12);
    QVERIFY(image.rect().contains(below));
    QVERIFY(inkTopLeft(image, below));
}

void GridTest::gridGivesUpItsFixedRowForGood() {
    QWidget parent;
    StringGrid grid(&parent);
    grid.setRowCount(3);
    grid.setFixedRows(1);
    grid.setRow(2);
    QCOMPARE(grid.row(), 2);

    grid.setRowCount(1); // no row below the fixed one
    QCOMPARE(grid.fixedRows(), 0);
    QCOMPARE(grid.row(), 0);

    grid.setRowCount(5); // later tables: the first row is an ordinary row
    QCOMPARE(grid.fixedRows(), 0);
    grid.setRow(0);
    QCOMPARE(grid.row(), 0);

    // A grid that keeps a row below its fixed one keeps the fixed row.
    StringGrid other(&parent);
    other.setRowCount(3);
    other.setFixedRows(1);
    other.setRowCount(2);
    QCOMPARE(other.fixedRows(), 1);
    other.setRow(0);
    QCOMPARE(other.row(), 1); // a fixed row cannot be the current one
}

void GridTest::aHundredThousandRowsOfMixedHeights() {
    QWidget window;
    window.resize(400, 300);
    StringGrid grid(&window);
    grid.setGeometry(0, 0, 400, 300);
    constexpr int Rows = 100'001;
    grid.setRowCount(Rows);
    grid.setFixedRows(1);
    std::vector<int64_t> tops{0};
    for (int r = 0; r < Rows; ++r) {
        const int height = r == 0 ? 24 : 5 + 14 * (r % 7);
        grid.setRowHeight(r, height);
        tops.push_back(tops.back() + height + 1);
    }
    int painted = 0;
    connect(&grid, &StringGrid::drawCell, &grid,
            [&](StringGrid*, int, int, const QRect&, auto) { ++painted; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar& bar = *grid.verticalScrollBar();
    const int client = grid.viewport()->height();
    QCOMPARE(int64_t{bar.maximum()}, tops.back() - client);

    // Rows are found from the running sums at any scroll position, fixed row on top.
    for (const int scroll : {0, 1, 777'777, bar.maximum()}) {
        bar.setValue(scroll);
        QCOMPARE(grid.rowAt(5), 0);
        for (const int y : {25, 100, client - 1}) {
            const int64_t contentY = y + int64_t{scroll};
            const auto expected =
                std::upper_bound(tops.begin(), tops.end(), contentY) - tops.begin() - 1;
            QCOMPARE(grid.rowAt(y), int(expected));
        }
    }
    // Scrolled to the end, the last row ends at the bottom of the client area.
    QCOMPARE(grid.cellRect(0, Rows - 1).bottom() + 1 + 1, client);

    // Only the rows in view are painted: 2 columns of at most (client / 6 + 2) rows.
    painted = 0;
    render(grid);
    QVERIFY(painted > 0);
    QVERIFY2(painted <= 2 * (client / 6 + 2), qPrintable(QString::number(painted)));

    // The keyboard moves the selected row and keeps it in view.
    grid.setFocus();
    bar.setValue(0);
    QTest::keyClick(&grid, Qt::Key_End);
    QCOMPARE(grid.row(), Rows - 1);
    QCOMPARE(bar.value(), bar.maximum());
    QTest::keyClick(&grid, Qt::Key_Home);
    QCOMPARE(grid.row(), 1);
    QCOMPARE(bar.value(), 0);

    // Dragging the scroll box moves the rows before the button is let go.
    const int before = grid.rowAt(30);
    const QPoint box(bar.width() / 2, bar.width() + 4);
    QTest::mousePress(&bar, Qt::LeftButton, {}, box);
    QTest::mouseMove(&bar, box + QPoint(0, 60));
    QVERIFY(bar.value() > 0);
    QVERIFY(grid.rowAt(30) > before);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, box + QPoint(0, 60));
}

QTEST_MAIN(GridTest)
#include "grid_test.moc"
