// Scan through the window: the real worker and the real read-outs over small real trees.
#include "support/failing_listing_mount.h"
#include "support/mounts.h"
#include "ui/controls/gauge.h"
#include "ui/controls/report_dialog.h"
#include "ui_support.h"

#include <QDir>
#include <set>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// The records of a copy group, the file that stays last.
std::vector<std::string> paths(const TFileList& group) {
    std::vector<std::string> out;
    for (const TFileItem* item = group.First(); item; item = item->Next)
        out.emplace_back(item->Path);
    return out;
}

} // namespace

class ScanWindowTest : public QObject {
    Q_OBJECT

private slots:
    void scanShowsTheCopyGroups();
    void noCopiesShowsTheHeaderAloneAsAnOrdinaryRow();
    void scanWhileAScanRunIsUnderWayChangesNothing();
    void closingDuringAScanRunStopsIt();
    void whatVanishedDuringTheScanIsNotedNotLeftOut();
    void aFolderSpeltAsSeveralListedNamesButForCaseFailsInWords();
};

void ScanWindowTest::scanShowsTheCopyGroups() {
    Tree tree;
    tree.file("pair/one", "two of these");
    tree.file("pair/two", "two of these");
    for (const char* name : {"four/a", "four/b", "four/c", "four/d"}) tree.file(name, "four!");
    tree.file("alone", "no copy of me");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 4));

    QCOMPARE(ScanThread->Root(), tree.root()); // the field's folder without its last "/"
    StringGrid& grid = *form.StringGrid1;
    QVERIFY(grid.isVisible());
    QCOMPARE(grid.rowCount(), 3);
    QCOMPARE(grid.fixedRows(), 1);
    QCOMPARE(grid.cell(0, 0), QStringLiteral("Оставить"));
    QCOMPARE(grid.cell(1, 0), QStringLiteral("Удалить"));
    QCOMPARE(form.Label2->text(), QStringLiteral("7"));
    QCOMPARE(form.Gauge1->progress(), 100);
    QVERIFY(form.Label6->text().isEmpty() && form.Label7->text().isEmpty());

    // Row r is the r-th copy group: the file that stays left, the copies right in group order.
    std::set<int> heights;
    int r = 0;
    for (const TFileGroup* group = ScanThread->CopyTree->First(); group; group = group->Next) {
        const auto records = paths(group->Files);
        QStringList copies;
        for (size_t i = 0; i + 1 < records.size(); ++i) copies << display(records[i]);
        ++r;
        QCOMPARE(grid.cell(0, r), display(records.back()));
        QCOMPARE(grid.cell(1, r), copies.join(u';'));
        QCOMPARE(grid.rowHeight(r), records.size() == 2 ? 19 : 47);
        heights.insert(grid.rowHeight(r));
    }
    QCOMPARE(r, 2);
    QCOMPARE(heights, (std::set<int>{19, 47}));
}

void ScanWindowTest::noCopiesShowsTheHeaderAloneAsAnOrdinaryRow() {
    Tree tree;
    tree.file("a", "one");
    tree.file("b", "two");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(0, 0));
    StringGrid& grid = *form.StringGrid1;
    QVERIFY(grid.isVisible());
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(grid.fixedRows(), 0);
    QCOMPARE(grid.row(), 0); // the header row, now the current row
    QCOMPARE(grid.cell(0, 0), QStringLiteral("Оставить"));

    // For as long as the window lives, the header stays an ordinary, selectable first row.
    tree.file("c", "one");
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.fixedRows(), 0);
    QCOMPARE(grid.cell(1, 0), QStringLiteral("Удалить"));
    QCOMPARE(grid.rowHeight(1), 19);
}

void ScanWindowTest::scanWhileAScanRunIsUnderWayChangesNothing() {
    Tree tree;
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
    HeldScan held(tree.root());
    GatedOpener& gate = held.gate;
    TForm1& form = held.form;
    QTRY_VERIFY(gate.entered());
    QTRY_VERIFY(form.StringGrid1->isHidden());

    form.Gauge1->setProgress(37);
    form.Button1->click();
    QCOMPARE(form.Gauge1->progress(), 37);
    QVERIFY(form.StringGrid1->isHidden());
    QVERIFY(!ScanThread->Suspended());
    QVERIFY(!form.checkingFolders()); // no check of its FOLDERs, whose answer would start a run

    gate.release();
    QTRY_COMPARE(form.StatusBar1->text(), summary(1, 1));
    QTRY_VERIFY(ScanThread->Suspended());
    const int opens = gate.opens();
    // A run starts only from a FOLDER check's answer on this thread: with none in hand and the
    // queue drained, a second run would have begun by now.
    QVERIFY(!form.checkingFolders());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY2(ScanThread->Suspended() && gate.opens() == opens, "the second Scan started a run");
    QVERIFY(form.StringGrid1->isVisible());
}

void ScanWindowTest::closingDuringAScanRunStopsIt() {
    Tree tree;
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
    HeldScan held(tree.root());
    GatedOpener& gate = held.gate;
    TForm1& form = held.form;
    QTRY_VERIFY(gate.entered());

    // The held open returns once the stop has been asked, while closing waits for the run.
    form.setStopAskedHook([&gate] { gate.release(); });
    bool exited = false;
    form.setExitAction([&] { exited = true; });
    QVERIFY(form.close()); // asks the run to stop and waits for it
    QVERIFY2(!exited, "a run that stops in time must not end the process");
    QVERIFY(ScanThread->Suspended());
    QVERIFY(ScanThread->LastRunFailed());
    QCOMPARE(ScanThread->CopyTree->Count(), 0); // nothing half-made is left to act on
}

// Entries another program removed while the scan ran are listed among the notes, in words;
// the summary counts nothing as left out, and the dialog lists nothing as not read.
void ScanWindowTest::whatVanishedDuringTheScanIsNotedNotLeftOut() {
    Tree tree;
    const std::string point = tree.root() + "/mnt";
    QVERIFY(QDir().mkpath(display(point)));
    const vellicor::testing::FailingListingMount mount(point);
    if (!mount.mounted()) QSKIP(mount.why().c_str());
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, point + "/ghosts", summary(0, 0));
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    auto* notes = form.findChild<ReportDialog*>(QStringLiteral("LeftOutDialog"));
    QVERIFY(notes);
    for (const char* gone : {"gone-file", "gone-folder", "gone-unknown"})
        QVERIFY2(notes->text().contains(display(point) + QStringLiteral("/ghosts/") +
                                        QString::fromLatin1(gone) +
                                        QStringLiteral(": исчез во время сканирования")),
                 qPrintable(notes->text()));
    QVERIFY2(!notes->text().contains(QStringLiteral("Не прочитаны")), qPrintable(notes->text()));
    notes->close();
}

// A disk that opens "photos" while it lists both "Photos" and "PHOTOS": which folder is meant
// cannot be told, and the scan fails before it starts, saying so.
void ScanWindowTest::aFolderSpeltAsSeveralListedNamesButForCaseFailsInWords() {
    Tree tree;
    tree.file("disk/Photos/a", "same");
    tree.file("disk/PHOTOS/a", "same");
    QVERIFY(QDir().mkpath(display(tree.path("mirror"))));
    vellicor::testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", tree.path("disk"),
                                         tree.path("mirror"), true);
    if (!mirror.ok()) QSKIP(mirror.why().c_str());
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    startScan(form, dialogs, tree.path("mirror/photos"));
    QTRY_COMPARE_WITH_TIMEOUT(
        form.StatusBar1->text(),
        QStringLiteral("Ошибка сканирования: каталог на пути %1 открывается под именем, которого "
                       "нет в списке его родителя, а в списке несколько имен, отличающихся от "
                       "него только регистром; укажите имя так, как оно записано на диске")
            .arg(display(tree.path("mirror/photos"))),
        20000);
}

QTEST_MAIN(ScanWindowTest)
#include "scan_window_test.moc"
