// Everything the window cannot show at its size is reachable: the status text and a cell's
// full paths as tooltips, names with control characters shown visibly, the context menus and
// Ctrl+C, and Enter on a focused button.
#include "ui/desktop_actions.h"
#include "ui/visible_text.h"
#include "ui_support.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QToolTip>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// Takes the desktop's place from construction to destruction: open and show requests are appended
// to two lists and nothing is launched, nor is the refusal callback called. Paths are kept as raw
// bytes, so a test can tell the real name from its displayed form. Copying is deleted because a
// copy's destructor would uninstall the instance still in use. Declare it before the form, so that
// it outlives it.
class RecordingDesktop final : public DesktopActions {
public:
    RecordingDesktop() { installDesktopActions(this); }
    ~RecordingDesktop() override { installDesktopActions(nullptr); }
    RecordingDesktop(const RecordingDesktop&) = delete;
    RecordingDesktop& operator=(const RecordingDesktop&) = delete;
    void openFile(const std::string& path, OnRefusal) override { opened.push_back(path); }
    void showInFolder(const std::string& path, OnRefusal) override { shown.push_back(path); }
    std::vector<std::string> opened, shown;
};

// Walks the group's linked list and returns its paths as stored, in list order. The file that
// stays is the last record: with four records, indexes 0 to 2 are the copies and 3 is the file
// kept. The expectations below rely on that order.
std::vector<std::string> records(const TFileGroup& group) {
    std::vector<std::string> out;
    for (const TFileItem* item = group.Files.First(); item; item = item->Next)
        out.emplace_back(item->Path);
    return out;
}

// Sends the help event straight to the widget, so no mouse has to hover and no delay has to pass.
// The point is in the target's own coordinates; the global one is derived from it.
void showToolTip(QWidget* target, QPoint at) {
    QHelpEvent event(QEvent::ToolTip, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
}

} // namespace

// The window tests build their Tree, ScriptedDialogs and TForm1 in that order, so the form is
// destroyed first, while the folder and the scripted answers still exist. What a scan found is
// read from the global ScanThread's CopyTree and compared with what the form shows.
class ReadableTest : public QObject {
    Q_OBJECT

private slots:
    void namesShowTheirControlCharacters_data();
    void namesShowTheirControlCharacters();
    void statusTextIsItsTooltipAndCanBeCopied();
    void aCellsTooltipHoldsItsFullPathsOneALine();
    void cellMenuActsOnThePathOfTheLineClicked_data();
    void cellMenuActsOnThePathOfTheLineClicked();
    void ctrlCCopiesTheSelectedRowsPaths();
    void enterOrSpaceClicksTheFocusedButton_data();
    void enterOrSpaceClicksTheFocusedButton();
};

void ReadableTest::namesShowTheirControlCharacters_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("newline") << QByteArray("a\nb") << QStringLiteral("a↵b");
    // Control characters below 0x20 map to the Unicode control pictures at 0x2400 plus their code:
    // tab 0x09 gives U+2409, carriage return 0x0d gives U+240D. Newline is the exception, shown as
    // an arrow.
    QTest::newRow("tab and carriage return")
        << QByteArray("t\tr\r") << QStringLiteral("t\u2409r\u240d");
    // Escape 0x1b follows the same sum and gives U+241B; DEL, 0x7f, lies outside that range and
    // has its own picture, U+2421.
    QTest::newRow("escape and DEL") << QByteArray("\x1b\x7f") << QStringLiteral("\u241b\u2421");
    QTest::newRow("a C1 control") << QByteArray("x\xc2\x85y") << QStringLiteral("x\\u0085y");
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("caf\xe9") << QStringLiteral("caf\\xe9");
    // c0 af is an overlong encoding of "/". It must not be decoded into a slash, which would show
    // a separator the name does not hold, so both bytes are escaped separately.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\\xc0\\xaf");
    // d0 opens a two-byte sequence whose second byte is absent at the end of the name.
    QTest::newRow("cut-off sequence") << QByteArray("\xd0") << QStringLiteral("\\xd0");
    QTest::newRow("Cyrillic and emoji")
        << QStringLiteral("Фото 📷").toUtf8() << QStringLiteral("Фото 📷");
}

void ReadableTest::namesShowTheirControlCharacters() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(visibleName(std::string_view(bytes.constData(), size_t(bytes.size()))), shown);
}

void ReadableTest::statusTextIsItsTooltipAndCanBeCopied() {
    Tree tree;
    const std::string deep(180, 'd'); // the summary alone is wider than the 500-pixel panel
    tree.file(deep + "/a", "same");
    tree.file(deep + "/b", "same");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    StatusBar& status = *form.StatusBar1;
    QVERIFY(status.fontMetrics().horizontalAdvance(status.text()) > StatusBar::PanelWidth);
    // Below the summary, what the table's copies free.
    const QString tip = summary(1, 1) + QStringLiteral("\nКопии таблицы освободят: 4 байта");
    QTRY_COMPARE(status.toolTipText(), tip); // added once the window has seen the run end
    showToolTip(&status, {10, 5});
    QTRY_VERIFY(QToolTip::isVisible());
    // The tooltip holds its text HTML-escaped, so the summary is escaped before it is looked for.
    QVERIFY(QToolTip::text().contains(summary(1, 1).toHtmlEscaped()));

    QContextMenuEvent event(QContextMenuEvent::Mouse, {10, 5}, status.mapToGlobal(QPoint(10, 5)));
    QApplication::sendEvent(&status, &event);
    // The menu is looked up after sendEvent has returned, so the handler has to open it without
    // blocking; a menu run in its own event loop would hold the test here.
    auto* menu = status.findChild<QMenu*>(QStringLiteral("StatusMenu"));
    QVERIFY(menu);
    QCOMPARE(actionTexts(*menu), (QStringList{QStringLiteral("Копировать текст"),
                                              QStringLiteral("Пропущенные файлы..."),
                                              QStringLiteral("Оставленные копии...")}));
    QVERIFY(!action(*menu, QStringLiteral("Оставленные копии..."))->isEnabled());
    action(*menu, QStringLiteral("Копировать текст"))->trigger();
    menu->close();
    // The copied text is the whole tooltip, including the line about freed bytes that the status
    // bar's own text lacks.
    QCOMPARE(QGuiApplication::clipboard()->text(), tip);
}

// Three files of the same 10 bytes make one group: one file stays and two copies go, hence 20
// bytes freed. The left cell's details are the kept path and a size line, the right cell's are the
// copies' paths.
void ReadableTest::aCellsTooltipHoldsItsFullPathsOneALine() {
    Tree tree;
    const std::string longFolder(200, 'L');
    tree.file(longFolder + "/keep", "same bytes");
    tree.file("new\nline", "same bytes");
    tree.file("third", "same bytes");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 2));
    StringGrid& grid = *form.StringGrid1;
    const auto paths = records(*ScanThread->CopyTree->First());
    for (const int col : {0, 1}) {
        QStringList expected;
        if (col == 0)
            expected << visibleName(paths.back())
                     << QStringLiteral("Размер файла: 10 байт; копии освободят: 20 байт");
        // Stops before the last record, the file that stays: with three paths i takes 0 and 1.
        // Writing i + 1 on the left avoids the unsigned wrap that size() - 1 would give for an
        // empty list.
        for (size_t i = 0; col == 1 && i + 1 < paths.size(); ++i) expected << visibleName(paths[i]);
        QCOMPARE(grid.cellDetails(col, 1), expected);
        showToolTip(grid.viewport(), grid.cellRect(col, 1).topLeft() + QPoint(3, 3));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), plainToolTip(expected.join(u'\n')));
    }
    const QString shownNewline = display(tree.root()) + QStringLiteral("/new↵line");
    // The walk order decides whether this file stays or is a copy, so either column may hold it.
    QVERIFY(grid.cellDetails(0, 1).contains(shownNewline) ||
            grid.cellDetails(1, 1).contains(shownNewline));
    // Shown visibly, acted on by its own bytes: the cell still holds the real name.
    const std::string real = tree.path("new\nline");
    QVERIFY(grid.cellBytes(0, 1).find(real) != std::string::npos ||
            grid.cellBytes(1, 1).find(real) != std::string::npos);
}

void ReadableTest::cellMenuActsOnThePathOfTheLineClicked_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("record"); // index in the group, the file that stays last
    QTest::newRow("the file that stays") << 0 << 0 << 3;
    QTest::newRow("first copy") << 1 << 0 << 0;
    // The first copy's name holds a ";": it is drawn on two lines.
    QTest::newRow("first copy, its second line") << 1 << 1 << 0;
    QTest::newRow("second copy") << 1 << 2 << 1;
    QTest::newRow("third copy") << 1 << 3 << 2;
}

void ReadableTest::cellMenuActsOnThePathOfTheLineClicked() {
    QFETCH(int, col);
    QFETCH(int, line);
    QFETCH(int, record);
    Tree tree;
    // Walk order decides which records are copies; only the first record's name has a ";".
    for (const char* name : {"a;b", "c", "d", "e"}) tree.file(name, "four of these");
    ScriptedDialogs dialogs;
    RecordingDesktop desktop;
    TForm1 form(testWorker());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(600, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 3));
    const auto paths = records(*ScanThread->CopyTree->First());
    // Folder listing order is up to the file system. Unless the name with ";" is the first record,
    // the table of lines and records above does not apply.
    if (paths.front().find(';') == std::string::npos) QSKIP("the walk did not meet a;b first");
    StringGrid& grid = *form.StringGrid1;

    QMenu* menu = rightClick(grid, onLine(grid, col, 1, line));
    QVERIFY(menu);
    QCOMPARE(actionTexts(*menu).mid(0, 3),
             (QStringList{QStringLiteral("Открыть файл"), QStringLiteral("Открыть папку с файлом"),
                          QStringLiteral("Копировать путь")}));
    const std::string& expected = paths[size_t(record)];
    action(*menu, QStringLiteral("Копировать путь"))->trigger();
    // The clipboard receives the displayed form of the path, while the open and show actions below
    // must receive its stored bytes. Comparing whole lists also proves that each action fired
    // once.
    QCOMPARE(QGuiApplication::clipboard()->text(), display(expected));
    action(*menu, QStringLiteral("Открыть файл"))->trigger();
    action(*menu, QStringLiteral("Открыть папку с файлом"))->trigger();
    closeMenu(menu);
    QCOMPARE(desktop.opened, std::vector<std::string>{expected});
    QCOMPARE(desktop.shown, std::vector<std::string>{expected});

    // The menu key opens the current row's menu, on the file that stays.
    grid.setFocus();
    // The event carries the grid's centre, yet the path expected is the current row's kept file,
    // whichever line the data row clicked before.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, grid.rect().center(),
                          grid.mapToGlobal(grid.rect().center()));
    QApplication::sendEvent(&grid, &key);
    QMenu* keyMenu = grid.findChild<QMenu*>(QStringLiteral("CellMenu"));
    QVERIFY(keyMenu);
    action(*keyMenu, QStringLiteral("Копировать путь"))->trigger();
    closeMenu(keyMenu);
    QCOMPARE(QGuiApplication::clipboard()->text(), display(paths.back()));

    // The header has no path and no menu.
    QVERIFY(!rightClick(grid, grid.cellRect(0, 0).center()) ||
            !grid.findChild<QMenu*>(QStringLiteral("CellMenu"))->isVisible());
}

// The kept file's path comes first, then the copies in group order: records 2, 0, 1 of the three.
void ReadableTest::ctrlCCopiesTheSelectedRowsPaths() {
    Tree tree;
    for (const char* name : {"x", "y", "z"}) tree.file(name, "three");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 2));
    const auto paths = records(*ScanThread->CopyTree->First());
    form.StringGrid1->setFocus();
    form.StringGrid1->setRow(1);
    // Emptied first, so that text left by an earlier test cannot pass for the result.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(form.StringGrid1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringList({display(paths[2]), display(paths[0]), display(paths[1])}).join(u'\n'));
}

// Qt reports the main Return key and the keypad's Enter as different keys, so both get a row
// beside Space: three buttons by three keys, nine rows.
void ReadableTest::enterOrSpaceClicksTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char* name : {"Button1", "Button2", "Button3"}) {
        QTest::addRow("%s, Return", name) << QString::fromLatin1(name) << int(Qt::Key_Return);
        QTest::addRow("%s, Enter", name) << QString::fromLatin1(name) << int(Qt::Key_Enter);
        QTest::addRow("%s, Space", name) << QString::fromLatin1(name) << int(Qt::Key_Space);
    }
}

void ReadableTest::enterOrSpaceClicksTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    Tree tree;
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.LabeledEdit1->setText(display(tree.root()) + u'/'); // Scan looks at an empty folder
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* target = form.findChild<QPushButton*>(button);
    target->setFocus();
    QSignalSpy clicked(target, &QPushButton::clicked);
    QTest::keyClick(target, Qt::Key(key));
    QTRY_COMPARE(clicked.count(), 1);
    // Waits for the worker to be suspended before the form and the folder go away, in case the
    // click set it to work.
    QTRY_VERIFY(ScanThread->Suspended());
}

QTEST_MAIN(ReadableTest)
#include "readable_test.moc"
