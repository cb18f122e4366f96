// The window as it starts: its controls and texts, their places as the window grows, the
// column widths, and the folder chooser.
#include "ui/controls/gauge.h"
#include "ui/window_read_outs.h"
#include "ui_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace vellicor::ui;
using namespace vellicor::ui::testing;

// Checks the window before a scan has run: what it shows at first, how its controls move and
// stretch, how the grid's columns share the width, and what the folder chooser leaves in the
// field. Each test makes its own TForm1 with a normal-priority worker, so no size or text carries
// over from one to the next. The layout tests show the window and wait until it is exposed before
// they measure, since the expected pixels are those of a window already laid out. The chooser
// tests need no visible window: they queue an answer in ScriptedDialogs, click Button2 and read
// the field.
class WindowStartTest : public QObject {
    Q_OBJECT

private slots:
    void startState();
    void controlsFollowTheirAnchors_data();
    void controlsFollowTheirAnchors();
    void counterStaysRightJustified();
    void panel2ResizeSplitsTheClientWidth_data();
    void panel2ResizeSplitsTheClientWidth();
    void scrollBarAloneDoesNotChangeColumns();
    void folderChooser_data();
    void folderChooser();
    void folderChooserGivesTheFolderWithoutLinks();
};

void WindowStartTest::startState() {
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Vellicor v1.0"));
    QCOMPARE(form.size(), QSize(348, 341));
    QCOMPARE(form.minimumSize(), QSize(348, 341));
    // QWIDGETSIZE_MAX is Qt's value for no maximum, so the window may grow freely but never shrink
    // below its starting size.
    QCOMPARE(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.LabeledEdit1->text(), QStringLiteral("/"));
    QVERIFY(form.LabeledEdit1->isReadOnly());
    QCOMPARE(form.LabeledEdit1->editLabel()->text(), QStringLiteral("Каталог:"));
    // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added to reach the
    // edge; the 3 is the gap between label and field.
    QCOMPARE(form.LabeledEdit1->editLabel()->geometry().bottom() + 1 + 3, form.LabeledEdit1->y());
    QCOMPARE(form.Button1->text(), QStringLiteral("Сканировать"));
    QCOMPARE(form.Button2->text(), QStringLiteral("Открыть каталог"));
    QCOMPARE(form.Button3->text(), QStringLiteral("Удалить копии"));
    QCOMPARE(form.Label2->text(), QStringLiteral("0"));
    QCOMPARE(form.Gauge1->progress(), 0);
    QVERIFY(form.Label6->text().isEmpty());
    QVERIFY(form.Label7->text().isEmpty());
    QCOMPARE(form.StatusBar1->text(), QStringLiteral("Всегда готов..."));

    StringGrid& grid = *form.StringGrid1;
    QVERIFY(grid.isVisible());
    QCOMPARE(grid.colCount(), 2);
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.fixedRows(), 1);
    // Row 0 is the fixed heading, so the current row starts at 1, the empty row below it.
    QCOMPARE(grid.row(), 1);
    QCOMPARE(grid.cell(0, 0), QStringLiteral("Оставить"));
    QCOMPARE(grid.cell(1, 0), QStringLiteral("Удалить"));
    QVERIFY(grid.cell(0, 1).isEmpty() && grid.cell(1, 1).isEmpty());
    QCOMPARE(grid.rowHeight(0), 24);
    QCOMPARE(grid.rowHeight(1), 24);
    // Shown, Panel2 has had its first resize: 327 pixels inside the grid's border.
    QCOMPARE(grid.colWidth(0), 163);
    QCOMPARE(grid.colWidth(1), 162);

    // The worker already exists when the window is up, but it waits suspended and has no tree of
    // copies until a scan makes one.
    QVERIFY(ScanThread && ScanThread->Suspended());
    QVERIFY(!ScanThread->CopyTree);
}

// Places are in the parent's coordinates, so Gauge1 and Button1 can both have y 40. A control
// either moves or stretches by the window's growth: Button1 goes from x 232 to 232 + 152 = 384,
// Button3 widens from 105 to 105 + 152 = 257, and StringGrid1 grows from 118 to 118 + 59 = 177
// high.
void WindowStartTest::controlsFollowTheirAnchors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("atStart");
    QTest::addColumn<QRect>("enlarged"); // the window 152 wider and 59 higher
    auto row = [](const char* name, QRect start, QRect enlarged) {
        QTest::newRow(name) << QString::fromLatin1(name) << start << enlarged;
    };
    row("Panel1", {0, 0, 348, 69}, {0, 0, 500, 69});
    row("LabeledEdit1", {8, 16, 331, 21}, {8, 16, 483, 21});
    row("Button1", {232, 40, 105, 22}, {384, 40, 105, 22});
    row("Button2", {8, 40, 105, 22}, {8, 40, 105, 22});
    row("Button3", {120, 40, 105, 22}, {120, 40, 257, 22});
    row("Panel2", {0, 69, 348, 272}, {0, 69, 500, 331});
    row("Gauge1", {8, 40, 331, 20}, {8, 40, 483, 20});
    row("StringGrid1", {8, 128, 331, 118}, {8, 128, 483, 177});
    row("StatusBar1", {1, 252, 346, 19}, {1, 311, 498, 19});
    // Labels are as wide as their texts; only their places and height are checked.
    row("Label1", {8, 8, 0, 13}, {8, 8, 0, 13});
    row("Label3", {8, 24, 0, 13}, {8, 24, 0, 13});
    row("Label5", {8, 64, 0, 13}, {8, 64, 0, 13});
    row("Label6", {8, 80, 0, 13}, {8, 80, 0, 13});
    row("Label7", {8, 96, 0, 13}, {8, 96, 0, 13});
    row("Label4", {8, 112, 0, 13}, {8, 112, 0, 13});
}

void WindowStartTest::controlsFollowTheirAnchors() {
    QFETCH(QString, name);
    QFETCH(QRect, atStart);
    QFETCH(QRect, enlarged);
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control);

    // An expected width of 0 marks a label, whose width depends on the font and is compared with
    // its measured text instead. A failed QCOMPARE returns from this lambda only, so the steps
    // after the call still run.
    auto check = [&](const QRect& expected) {
        const QRect actual = control->geometry();
        if (expected.width() > 0) {
            QCOMPARE(actual, expected);
        } else {
            QCOMPARE(actual.topLeft(), expected.topLeft());
            QCOMPARE(actual.height(), expected.height());
            auto* label = qobject_cast<QLabel*>(control);
            QCOMPARE(actual.width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    };
    check(atStart);
    form.resize(500, 400);
    check(enlarged);
    // Going back to the first size shows that the places depend on the window's size alone and
    // that no offset builds up over resizes.
    form.resize(348, 341);
    check(atStart);
}

void WindowStartTest::counterStaysRightJustified() {
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The gap from the counter's right edge to Panel2's; right() is the last pixel inside, hence
    // the 1. It must stay 9 when the text gets longer or shorter and when the window widens, so a
    // longer number grows to the left.
    auto rightGap = [&] { return form.Panel2->width() - (form.Label2->geometry().right() + 1); };
    QCOMPARE(rightGap(), 9);
    form.Label2->setText(QStringLiteral("1234567"));
    QCOMPARE(rightGap(), 9);
    QCOMPARE(form.Label2->width(), form.Label2->fontMetrics().horizontalAdvance("1234567"));
    form.resize(420, 341);
    QCOMPARE(rightGap(), 9);
    form.Label2->setText(QStringLiteral("8"));
    QCOMPARE(rightGap(), 9);
}

// The grid is 17 pixels narrower than the window and its border takes 4 more: 348 gives 327.
// Column 0 gets half, rounded down, and column 1 the rest less 2: 327 gives 163 and 327 - 163 - 2
// = 162, while 328 gives 164 and 162.
void WindowStartTest::panel2ResizeSplitsTheClientWidth_data() {
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("col0");
    QTest::addColumn<int>("col1");
    QTest::newRow("start") << 348 << 327 << 163 << 162;
    QTest::newRow("odd") << 349 << 328 << 164 << 162;
    QTest::newRow("wide") << 600 << 579 << 289 << 288;
}

void WindowStartTest::panel2ResizeSplitsTheClientWidth() {
    QFETCH(int, windowWidth);
    QFETCH(int, clientWidth);
    QFETCH(int, col0);
    QFETCH(int, col1);
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The "start" row asks for the width the window already has, which alone would cause no
    // resize.
    form.resize(windowWidth + 50, 341); // a different width first, so every row resizes
    form.resize(windowWidth, 341);
    QCOMPARE(form.StringGrid1->viewport()->width(), clientWidth);
    QCOMPARE(form.StringGrid1->colWidth(0), col0);
    QCOMPARE(form.StringGrid1->colWidth(1), col1);
}

void WindowStartTest::scrollBarAloneDoesNotChangeColumns() {
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    StringGrid& grid = *form.StringGrid1;
    grid.setRowCount(20); // far more than fits: the scroll bar appears
    // The scroll bar narrows the client area, yet the columns keep the widths of the last Panel2
    // resize.
    QTRY_VERIFY(grid.verticalScrollBar()->isVisible());
    QCOMPARE(grid.colWidth(0), 163);
    QCOMPARE(grid.colWidth(1), 162);

    // While hidden the grid still answers from its own new size and the scroll bar.
    grid.hide();
    form.resize(360, 341);
    const int client = grid.viewport()->width();
    // At 360 the grid would have 360 - 17 - 4 = 339 pixels inside its border; less than that means
    // the scroll bar's width was taken off even while hidden.
    QVERIFY(client < 339);
    QCOMPARE(grid.colWidth(0), client / 2);
    QCOMPARE(grid.colWidth(1), client - client / 2 - 2);
    grid.show();
    // The width the columns were split by while hidden is the one the grid has once shown.
    QCOMPARE(grid.viewport()->width(), client);
}

// The field ends in one slash: a chosen folder gets it added, the top already has it. An empty
// answer is a cancel and leaves the field as it was.
void WindowStartTest::folderChooser_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("field");
    QTest::newRow("cancel") << QString() << QStringLiteral("/");
    QTest::newRow("the top") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("a folder") << QStringLiteral("/home/ann/Photos")
                              << QStringLiteral("/home/ann/Photos/");
    QTest::newRow("cyrillic") << QStringLiteral("/tmp/Фото") << QStringLiteral("/tmp/Фото/");
}

void WindowStartTest::folderChooser() {
    QFETCH(QString, answer);
    QFETCH(QString, field);
    // Constructing this installs it as the window's dialogs and destroying it removes them, so it
    // must live through the click.
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    // Queued before the click, because the answer is taken while the click is being handled.
    dialogs.folders.push_back(answer);
    form.Button2->click();
    QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Выберите каталог...")});
    QCOMPARE(dialogs.starts, QStringList{QStringLiteral("/")});
    QCOMPARE(form.LabeledEdit1->text(), field);
}

// Delete copies follows no link on a path, so the field must name the folder as it really is.
void WindowStartTest::folderChooserGivesTheFolderWithoutLinks() {
    QTemporaryDir top;
    QVERIFY(top.isValid());
    // The temporary folder may itself lie behind a link, so the expected path is resolved first.
    const QString real = QFileInfo(top.path()).canonicalFilePath() + QStringLiteral("/real");
    QVERIFY(QDir().mkdir(real));
    QVERIFY(QFile::link(real, top.path() + QStringLiteral("/link")));
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    dialogs.folders.push_back(top.path() + QStringLiteral("/link"));
    form.Button2->click();
    QCOMPARE(form.LabeledEdit1->text(), real + u'/');
}

QTEST_MAIN(WindowStartTest)
#include "window_start_test.moc"
