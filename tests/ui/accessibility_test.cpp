// What a screen reader gets from the window through QAccessible: the status text and its
// change events, the gauge's value, the results grid as a table, the captions tied to their
// controls, and the message box named for what it says.
#include "ui/accessibility.h"
#include "ui/dialogs.h"
#include "ui/gauge.h"
#include "ui/results_actions.h"
#include "ui/table_choices.h"
#include "ui_support.h"

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// Records the window's accessibility events while it lives. (Qt hands events on to its update
// handler only while a screen reader is active, which it never is offscreen.)
struct EventLog {
    // The pointers serve only as keys: count() compares them and never follows them, so an entry
    // does no harm after its object has gone.
    std::vector<std::pair<QObject*, QAccessible::Event>> events;
    // Grows in step with events, one name for each event of whatever object or type, so last() is
    // the newest event of the whole window, not of one control.
    QStringList names; // what the event's object said when it was raised
    EventLog() {
        // The handler captures this, so the log must stay at one address for as long as it is
        // installed; that is why copying is deleted.
        installAccessibilityObserver([this](QAccessibleEvent& event) {
            events.emplace_back(event.object(), event.type());
            // The name is read at once, because the object's text may have changed again by the
            // time a test looks at the log.
            names << event.accessibleInterface()->text(QAccessible::Name);
        });
    }
    // An empty handler replaces the one that points to this log; without it the next event would
    // write into a destroyed object.
    ~EventLog() { installAccessibilityObserver({}); }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    int count(QObject* object, QAccessible::Event type) const {
        // Both object and type must match, so a value change of the gauge never counts as a name
        // change of the status bar.
        return int(std::count(events.begin(), events.end(), std::pair{object, type}));
    }
};

QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Whether one of the control's label relations leads to an object whose name is exactly caption,
// colon included. A control without such a relation gives false.
bool labelledBy(QAccessibleInterface* control, const QString& caption) {
    for (const auto& [other, relation] : control->relations(QAccessible::Label))
        if (other->text(QAccessible::Name) == caption) return true;
    return false;
}

} // namespace

// Qt Test runs each private slot as a test of its own. The tests that need a window build a new
// TForm1 on the worker testWorker() gives, so no test relies on what another left in a form.
class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void statusTextIsReadAndItsEndsAreAnnounced();
    void theGaugeHasItsValue();
    void theGridIsATable();
    void aLargeTableIsReadCellByCell();
    void captionsAreTiedToTheirControls();
    void theMessageBoxIsNamedForWhatItSays();
    void theQuestionIsNamedAndNoIsItsDefault();
};

void AccessibilityTest::statusTextIsReadAndItsEndsAreAnnounced() {
    Tree tree;
    // Twenty files hold "even" and twenty "odd": two sets, each keeping one file, so 19 + 19 = 38
    // copies, as summary(2, 38) expects.
    for (int i = 0; i < 40; ++i) tree.file("f" + std::to_string(i), i % 2 ? "odd" : "even");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    // Made after show(), so that events raised while the window appears are not counted. The
    // counts below add up over the whole test: 1 after the scan, 2 after the deletion, 3 after the
    // error.
    EventLog log;
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 38));
    QAccessibleInterface* status = accessible(form.StatusBar1);
    QVERIFY(status);
    QCOMPARE(status->role(), QAccessible::StatusBar);
    QCOMPARE(status->text(QAccessible::Name), summary(2, 38));
    // One announcement for the summary, none for the run's many step texts.
    QTRY_COMPARE(log.count(form.StatusBar1, QAccessible::NameChanged), 1);
    QCOMPARE(log.names.last(), summary(2, 38));

    VELLICOR_DELETE(form);
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Всегда готов..."));
    QCOMPARE(log.count(form.StatusBar1, QAccessible::NameChanged), 2);

    // A path that was never made in the tree, so the scan must fail. Only the start of the message
    // is compared, not the details after it.
    form.LabeledEdit1->setText(display(tree.path("missing")) + u'/');
    clickScan(form);
    QVERIFY(status->text(QAccessible::Name).startsWith(QStringLiteral("Ошибка сканирования: ")));
    QCOMPARE(log.count(form.StatusBar1, QAccessible::NameChanged), 3);
}

void AccessibilityTest::theGaugeHasItsValue() {
    TForm1 form(testWorker());
    EventLog log;
    form.Gauge1->setProgress(42);
    QAccessibleInterface* gauge = accessible(form.Gauge1);
    QCOMPARE(gauge->role(), QAccessible::ProgressBar);
    QVERIFY(gauge->valueInterface());
    QCOMPARE(gauge->valueInterface()->currentValue().toInt(), 42);
    QCOMPARE(gauge->valueInterface()->maximumValue().toInt(), 100);
    QCOMPARE(gauge->text(QAccessible::Value), QStringLiteral("42%"));
    QCOMPARE(gauge->text(QAccessible::Name), QStringLiteral("Подсчет контрольных сумм"));
    QCOMPARE(log.count(form.Gauge1, QAccessible::ValueChanged), 1);
    // The count stays at 1: a repeated value must not make a screen reader say it again.
    form.Gauge1->setProgress(42); // no change, no event
    QCOMPARE(log.count(form.Gauge1, QAccessible::ValueChanged), 1);
}

void AccessibilityTest::theGridIsATable() {
    Tree tree;
    // Two sets of different sizes: a pair of 4 bytes with one copy, and three files of 5 bytes
    // with two copies. That makes 3 copies in all, and lets the loop below tell the rows apart by
    // their number of copies.
    tree.file("a", "pair");
    tree.file("b", "pair");
    for (const char* name : {"c", "d", "e"}) tree.file(name, "three");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 3));
    QAccessibleInterface* grid = accessible(form.StringGrid1);
    QCOMPARE(grid->role(), QAccessible::Table);
    QCOMPARE(grid->text(QAccessible::Name), QStringLiteral("Найденные копии файлов"));
    QAccessibleTableInterface* table = grid->tableInterface();
    QVERIFY(table);
    // The table interface counts the sets only, while the grid's children include the header: (1 +
    // 2) rows of 2 cells make 6.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->columnDescription(0), QStringLiteral("Оставить"));
    QCOMPARE(table->columnDescription(1), QStringLiteral("Удалить"));
    QCOMPARE(grid->childCount(), 6); // the header row and two rows of two cells

    int row = 0;
    for (const TFileGroup* group = ScanThread->CopyTree->First(); group; group = group->Next) {
        QStringList copies;
        // Stops before the last record, since the last file of a group is the one that stays. It
        // reads item->Next at once, so the group must not be empty.
        for (const TFileItem* item = group->Files.First(); item->Next; item = item->Next)
            copies << display(item->Path);
        QAccessibleInterface* keep = table->cellAt(row, 0);
        QAccessibleInterface* remove = table->cellAt(row, 1);
        QCOMPARE(keep->role(), QAccessible::Cell);
        // The file that stays, then what the tooltip adds: the size, and what the copies free.
        const QString sizes = copies.size() == 1
                                  ? QStringLiteral("4 байта; копии освободят: 4 байта")
                                  : QStringLiteral("5 байт; копии освободят: 10 байт");
        QCOMPARE(keep->text(QAccessible::Name),
                 display(group->Files.Last()->Path) + QStringLiteral("\nРазмер файла: ") + sizes);
        QCOMPARE(remove->text(QAccessible::Name), copies.join(u'\n'));
        QAccessibleTableCellInterface* cell = remove->tableCellInterface();
        QCOMPARE(cell->rowIndex(), row);
        QCOMPARE(cell->columnIndex(), 1);
        QCOMPARE(cell->columnHeaderCells().value(0)->text(QAccessible::Name),
                 QStringLiteral("Удалить"));
        // Children are numbered row by row with the header first, so the right-hand cell of row 0
        // is (0 + 1) * 2 + 1 = 3, and that of row 1 is 5.
        QCOMPARE(grid->indexOfChild(remove), (row + 1) * 2 + 1);
        QCOMPARE(remove->parent(), grid);
        ++row;
    }
    // Row 1 of the table is row 2 of the grid, whose row 0 is the header; selectedRows() counts as
    // the table does again.
    QVERIFY(table->selectRow(1));
    QCOMPARE(form.StringGrid1->row(), 2);
    QCOMPARE(table->selectedRows(), QList<int>{1});
    QVERIFY(table->cellAt(1, 0)->state().selected);
    // With two sets the last row is 1, so row 2 must give null rather than a cell.
    QVERIFY(!table->cellAt(2, 0));
}

// A screen reader reads every cell of a table of 50,000 sets, each cell's text from its set's
// records.
void AccessibilityTest::aLargeTableIsReadCellByCell() {
    constexpr int Sets = 50'000;
    const auto path = [](int set, const char* name) {
        return QStringLiteral("/big/%1/%2").arg(set).arg(QLatin1String(name));
    };
    // Declared before the grid and the hooks, so it is destroyed after them: the table hook hands
    // out a pointer to it.
    TFileTree tree;
    for (int set = 0; set < Sets; ++set) {
        TFileList& files = tree.AddGroup().Files;
        // The order matters: the file added last is the one kept, so "copy" belongs in column 1
        // and "kept" in column 0.
        files.Add(path(set, "copy").toStdString(), 8);
        files.Add(path(set, "kept").toStdString(), 8);
    }
    installAccessibility();
    StringGrid grid(nullptr);
    grid.setRowCount(2);
    grid.setFixedRows(1);
    ResultsHooks hooks;
    hooks.table = [&tree] { return &tree; };
    new ResultsActions(&grid, std::move(hooks));
    GridRows rows = resultsRows(tree, grid);
    grid.swapRows(rows);

    QAccessibleTableInterface* table = accessible(&grid)->tableInterface();
    QCOMPARE(table->rowCount(), Sets);
    const QString sizes = QStringLiteral("\nРазмер файла: 8 байт; копии освободят: 8 байт");
    // Mismatches are summed, each true adding 1, so that 100,000 cells end in a single check.
    int wrong = 0;
    for (int set = 0; set < Sets; ++set) {
        wrong += table->cellAt(set, 0)->text(QAccessible::Name) != path(set, "kept") + sizes;
        wrong += table->cellAt(set, 1)->text(QAccessible::Name) != path(set, "copy");
    }
    QCOMPARE(wrong, 0);
}

void AccessibilityTest::captionsAreTiedToTheirControls() {
    TForm1 form(testWorker());
    QAccessibleInterface* folder = accessible(form.LabeledEdit1);
    // The control's own name has no colon, while the caption it is tied to keeps it.
    QCOMPARE(folder->text(QAccessible::Name), QStringLiteral("Каталог"));
    QVERIFY(labelledBy(folder, QStringLiteral("Каталог:")));
    QVERIFY(labelledBy(accessible(form.Label2), QStringLiteral("Сканирование файлов:")));
    // A label that shows a value is named by that value; its caption is reached through the
    // relation only.
    QCOMPARE(accessible(form.Label2)->text(QAccessible::Name), QStringLiteral("0"));
    QVERIFY(labelledBy(accessible(form.Gauge1), QStringLiteral("Подсчет контрольных сумм:")));
    QVERIFY(labelledBy(accessible(form.Label6), QStringLiteral("Сравниваемые файлы:")));
    QVERIFY(labelledBy(accessible(form.StringGrid1), QStringLiteral("Найденные копии файлов:")));
}

void AccessibilityTest::theMessageBoxIsNamedForWhatItSays() {
    const auto box = makeMessageBox(QStringLiteral("No duplicate found."));
    QAccessibleInterface* dialog = accessible(box.get());
    // The dialog's name is the message, although its window title is the application's name.
    QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("No duplicate found."));
    QCOMPARE(box->windowTitle(), QGuiApplication::applicationDisplayName());
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Enter on the question the other ways ask answers no: nothing goes by a stray key.
void AccessibilityTest::theQuestionIsNamedAndNoIsItsDefault() {
    const QString question = QStringLiteral("Заменить копии жёсткими ссылками? Это все копии "
                                            "таблицы: 2, 22 байта.");
    const auto box = makeQuestionBox(question);
    QCOMPARE(accessible(box.get())->text(QAccessible::Name), question);
    QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Да"));
    QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("Нет"));
    box->show();
    // The key press needs a window that is really shown, so the test waits for it first.
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // No button is focused or clicked by the test, so Return reaches whichever one the box made
    // its default.
    QTest::keyClick(box.get(), Qt::Key_Return);
    QTRY_VERIFY(!box->isVisible());
    QCOMPARE(box->result(), int(QMessageBox::No));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
