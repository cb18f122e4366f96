// Delete copies through the window, after real scan runs of small real trees.
#include "ui/controls/gauge.h"
#include "ui_support.h"

#include <unistd.h>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// The status text expected back once a deletion has left no copy behind; when some stay, the
// status counts them instead.
const QString Ready = QStringLiteral("Всегда готов...");
// What the message box says when Delete copies is clicked and no copies are listed.
const QString NoDuplicate = QStringLiteral("No duplicate found.");

// The paths are owned strings, so they can still be checked on disk after a deletion has emptied
// CopyTree.
struct Groups {
    std::vector<std::string> kept, copies;
};

// What the last scan run will delete and keep, read while the worker is suspended.
Groups groupsOf(const TFileTree& copyTree) {
    Groups groups;
    // The last file of a group is the one kept and each file before it is a copy, so a group of
    // three gives two copies and one kept path.
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        for (const TFileItem* item = group->Files.First(); item; item = item->Next)
            (item->Next ? groups.copies : groups.kept).emplace_back(item->Path);
    return groups;
}

} // namespace

// The tests set what the window says after Delete copies against what is left on disk. Which file
// of a group is kept depends on the scan's order, so they read it from CopyTree or accept either
// outcome.
class DeleteCopiesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void deletesExactlyTheCopies();
    void nothingToDeleteSaysSo_data();
    void nothingToDeleteSaysSo();
    void aKeptFileGoneSinceTheScanSavesItsCopies();
    void aFolderSwappedForALinkIsNotFollowed();
    void aNameThatIsNotUtf8IsDeletedByItsOwnBytes();
    void doesNothingWhileAScanRunIsUnderWay();
};

void DeleteCopiesWindowTest::deletesExactlyTheCopies() {
    Tree tree;
    // A group of three and a pair: two files to keep, three copies to delete.
    for (const char* name : {"c", "sub/e", "a"}) tree.file(name, "three copies");
    tree.file("x", "a pair");
    tree.file("sub/y", "a pair");
    const std::string alone = tree.file("alone", "unique");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    startScan(form, dialogs, tree.root());
    // Straight after the run, before its last read-outs have been delivered: they must not
    // come in after Delete copies and show the old table and summary again.
    ScanThread->waitUntilSuspended();
    // Read before the deletion, which leaves CopyTree empty.
    const Groups groups = groupsOf(*ScanThread->CopyTree);
    QCOMPARE(groups.kept.size(), size_t{2});
    QCOMPARE(groups.copies.size(), size_t{3});

    VELLICOR_DELETE(form);
    for (const auto& copy : groups.copies) QVERIFY2(!Tree::exists(copy), copy.c_str());
    for (const auto& kept : groups.kept) QVERIFY2(Tree::exists(kept), kept.c_str());
    QVERIFY(Tree::exists(alone));
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(form.StringGrid1->isHidden());
    QCOMPARE(form.StatusBar1->text(), Ready);
    QCOMPARE(form.Gauge1->progress(), 100); // the gauge and the counter are left as they were
    // Six files were scanned: the three, the pair and the unique one.
    QCOMPARE(form.Label2->text(), QStringLiteral("6"));
    // The heading row and one row for each of the two groups.
    QCOMPARE(form.StringGrid1->rowCount(), 3); // hidden, not erased
    // The lists are emptied as well, so a second click finds nothing to delete.
    QCOMPARE(ScanThread->FileList->Count(), 0);
    QCOMPARE(ScanThread->FileTree->Count(), 0);
    QCOMPARE(ScanThread->CopyTree->Count(), 0);
}

void DeleteCopiesWindowTest::nothingToDeleteSaysSo_data() {
    QTest::addColumn<int>("scans");
    QTest::addColumn<bool>("withCopies");
    // How many deletions succeed before the click under test.
    QTest::addColumn<int>("deletesBefore");
    QTest::newRow("before the first scan") << 0 << false << 0;
    QTest::newRow("after a scan without copies") << 1 << false << 0;
    // The pair's one copy is already gone when the tested click comes.
    QTest::newRow("a second time") << 1 << true << 1;
}

void DeleteCopiesWindowTest::nothingToDeleteSaysSo() {
    QFETCH(int, scans);
    QFETCH(bool, withCopies);
    QFETCH(int, deletesBefore);
    Tree tree;
    const std::string one = tree.file("one", "bytes");
    // Both contents are five bytes long, so without copies the files differ in their bytes and not
    // in their size.
    const std::string two = tree.file("two", withCopies ? "bytes" : "other");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    if (scans)
        VELLICOR_SCAN(form, dialogs, tree.root(), withCopies ? summary(1, 1) : summary(0, 0));
    for (int i = 0; i < deletesBefore; ++i) VELLICOR_DELETE(form);
    // Taken just before the click, since an earlier deletion may already have changed the status
    // and hidden the table.
    const QString status = form.StatusBar1->text();
    const bool tableVisible = form.StringGrid1->isVisible();

    form.Button3->click();
    QCOMPARE(dialogs.messages, QStringList{NoDuplicate});
    QCOMPARE(form.StatusBar1->text(), status);
    QCOMPARE(form.StringGrid1->isVisible(), tableVisible);
    // Adding the two bools counts the files left: one if the earlier deletion took the copy,
    // otherwise both.
    QCOMPARE(Tree::exists(one) + Tree::exists(two), withCopies ? 1 : 2);
}

void DeleteCopiesWindowTest::aKeptFileGoneSinceTheScanSavesItsCopies() {
    Tree tree;
    for (const char* name : {"p", "q", "r"}) tree.file(name, "the last copies of my data");
    tree.file("m", "another pair");
    tree.file("n", "another pair");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 3));
    const TFileGroup* three = ScanThread->CopyTree->First();
    // The order of the two groups is not assumed: if the first is not the group of three, the
    // second is.
    if (three->Files.Count() != 3) three = three->Next;
    const std::string kept(three->Files.Last()->Path);
    const std::string firstCopy(three->Files.First()->Path);
    const std::string secondCopy(three->Files.First()->Next->Path);
    // The kept file goes after the scan, so the two files listed as copies are now the last ones
    // with these bytes.
    QCOMPARE(::unlink(kept.c_str()), 0);

    VELLICOR_DELETE(form);
    QVERIFY(Tree::exists(firstCopy));
    QVERIFY(Tree::exists(secondCopy));
    QCOMPARE(Tree::exists(tree.path("m")) + Tree::exists(tree.path("n")), 1); // the other pair
    // One copy went from the pair of m and n; the two whose kept file is missing stayed.
    QVERIFY(form.StatusBar1->text().startsWith(QStringLiteral("Удалено копий: 1, оставлено: 2")));
}

void DeleteCopiesWindowTest::aFolderSwappedForALinkIsNotFollowed() {
    Tree tree, outside;
    tree.file("dir/copy", "same bytes");
    tree.file("keep", "same bytes");
    // Same name and bytes as dir/copy, so neither would give the swap away if the link were
    // followed.
    const std::string bait = outside.file("copy", "same bytes");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    const Groups groups = groupsOf(*ScanThread->CopyTree);

    // From here the scanned path dir/copy leads through the link to the bait, while the scanned
    // file itself lies in dir.moved.
    std::filesystem::rename(tree.path("dir"), tree.path("dir.moved"));
    std::filesystem::create_directory_symlink(outside.root(), tree.path("dir"));
    VELLICOR_DELETE(form);
    QVERIFY(Tree::exists(bait));
    QVERIFY(Tree::exists(tree.path("dir.moved/copy")));
    for (const auto& kept : groups.kept) QVERIFY(Tree::exists(kept));
    // The counts are the same whichever file the scan chose to keep, because one path of the pair
    // goes through the link either way.
    QVERIFY(form.StatusBar1->text().startsWith(QStringLiteral("Удалено копий: 0, оставлено: 1")));
}

void DeleteCopiesWindowTest::aNameThatIsNotUtf8IsDeletedByItsOwnBytes() {
    Tree tree;
    // A lone 0xE9 byte is not valid UTF-8, so the name cannot be shown and then encoded back to
    // the same bytes.
    const std::string latin1 = tree.file("caf\xe9", "same bytes"); // "café" in Latin-1
    const std::string keep = tree.file("keep", "same bytes");
    // What the shown name would encode back to: a different file, which must stay.
    const std::string shownName = tree.file("caf\xef\xbf\xbd", "other bytes!");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    // In a pair the first item is the copy and the last is kept.
    const bool latinIsCopy = ScanThread->CopyTree->First()->Files.First()->Path == latin1;
    // Column 1 lists the copies and column 0 the kept file.
    const int col = latinIsCopy ? 1 : 0;
    // The cell shows U+FFFD for the bad byte, which is also how shownName reads, so the shown text
    // cannot tell the two files apart.
    QCOMPARE(form.StringGrid1->cell(col, 1), display(tree.root()) + QStringLiteral("/caf\uFFFD"));

    VELLICOR_DELETE(form);
    // Exactly one of the pair goes, and the choice follows the scan.
    QCOMPARE(Tree::exists(latin1), !latinIsCopy);
    QCOMPARE(Tree::exists(keep), latinIsCopy);
    QVERIFY(Tree::exists(shownName));
}

void DeleteCopiesWindowTest::doesNothingWhileAScanRunIsUnderWay() {
    Tree tree;
    const std::string one = tree.file("one", "same bytes");
    const std::string two = tree.file("two", "same bytes");
    HeldScan held(tree.root());
    GatedOpener& gate = held.gate;
    ScriptedDialogs& dialogs = held.dialogs;
    TForm1& form = held.form;
    // Clicking before the run has reached the gate could come too early to test a click during a
    // run.
    QTRY_VERIFY(gate.entered());
    form.Button3->click();
    // The click is ignored outright: not even the message for having no duplicates appears.
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(form.StringGrid1->isHidden());

    gate.release();
    QTRY_COMPARE(form.StatusBar1->text(), summary(1, 1));
    // The summary can show before the worker is suspended, and Delete copies does nothing until
    // the run is over.
    QTRY_VERIFY(ScanThread->Suspended());
    VELLICOR_DELETE(form);
    QCOMPARE(Tree::exists(one) + Tree::exists(two), 1);
}

QTEST_MAIN(DeleteCopiesWindowTest)
#include "delete_copies_window_test.moc"
