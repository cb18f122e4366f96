// Choosing on the results table: which file stays, which copy is left alone, which folder is
// never deleted from, and the other ways copies can go; each shown in the table and held by
// what the copies' removal then does, on small real trees (and a btrfs image for reflinks).
#include "support/mounts.h"
#include "ui/controls/report_dialog.h"
#include "ui/start_up.h"
#include "ui_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <linux/magic.h>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

const QString Ready = QStringLiteral("Всегда готов...");
const QString Checking = QStringLiteral("Проверяется, как еще можно убрать копии...");
const QString ToTrash = QStringLiteral("Переместить копии в корзину");
const QString ToLinks = QStringLiteral("Заменить копии жёсткими ссылками");
const QString ToReflinks = QStringLiteral("Заменить копии ссылками на общие данные (reflink)");

struct Set {
    int row = 0;
    std::vector<std::string> copies; // in group order
    std::string kept;
};

// The copy groups as they stand, each with its table row.
std::vector<Set> setsOf(const TFileTree& copyTree) {
    std::vector<Set> sets;
    int row = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        Set set{++row, {}, std::string(group->Files.Last()->Path)};
        for (const TFileItem* item = group->Files.First(); item != group->Files.Last();
             item = item->Next)
            set.copies.emplace_back(item->Path);
        sets.push_back(std::move(set));
    }
    return sets;
}

std::string folderOfPath(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

QString joined(const std::vector<std::string>& paths) {
    QStringList shown;
    for (const auto& path : paths) shown << display(path);
    return shown.join(u';');
}

// The cell menu on a copy's line of its set's right cell.
QMenu* menuOnCopy(TForm1& form, const Set& set, size_t copy) {
    return rightClick(*form.StringGrid1, onLine(*form.StringGrid1, 1, set.row, int(copy)));
}

// The cell menu once the other ways have been asked about; null if no answer came in 10 s.
QMenu* answeredMenu(TForm1& form) {
    const QPoint cell = form.StringGrid1->cellRect(0, 1).center();
    QMenu* menu = nullptr;
    const bool answered = QTest::qWaitFor(
        [&] {
            menu = rightClick(*form.StringGrid1, cell);
            if (!menu || !actionTexts(*menu).contains(Checking)) return true;
            closeMenu(menu);
            return false;
        },
        10000);
    return answered ? menu : nullptr;
}

// Sets an environment variable for a test and puts it back after, failed or not.
class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const std::string& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), before_(qgetenv(name)) {
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~EnvironmentScope() {
        if (had_)
            qputenv(name_, before_);
        else
            qunsetenv(name_);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray before_;
};

bool onFileSystemThatShares(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 &&
           (fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class ChoosingTest : public QObject {
    Q_OBJECT

private slots:
    void eachChoiceShowsInTheTableAndHoldsForDeleteCopies_data();
    void eachChoiceShowsInTheTableAndHoldsForDeleteCopies();
    void aProtectedFolderStaysProtectedInTheNextScan();
    void protectingAFolderLeavesOtherSetsPicks();
    void aProtectedFolderHoldsForACopyShownThroughAViewOfAFolderInsideIt();
    void otherWaysAreOfferedOnlyWhereTheyCanWork();
    void emptyCopiesAreNotedNotRefused();
    void copiesGoToTheTrash();
    void reflinksAreOfferedOnBtrfs();
};

void ChoosingTest::eachChoiceShowsInTheTableAndHoldsForDeleteCopies_data() {
    QTest::addColumn<QString>("choice");
    QTest::newRow("keep this file") << QStringLiteral("Оставить этот файл");
    QTest::newRow("do not delete this file") << QStringLiteral("Не удалять этот файл");
    QTest::newRow("never delete from this folder")
        << QStringLiteral("Никогда не удалять из этой папки");
}

// A set of three in folders a, b and c, and a set of two in a and b; the choice is made on the
// first copy of the set of three.
void ChoosingTest::eachChoiceShowsInTheTableAndHoldsForDeleteCopies() {
    QFETCH(QString, choice);
    Tree tree;
    for (const char* name : {"a/1", "b/1", "c/1"}) tree.file(name, "the set of three");
    for (const char* name : {"a/2", "b/2"}) tree.file(name, "the set of two");
    const std::string alone = tree.file("c/alone", "no copy");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 3));
    std::vector<Set> before = setsOf(*ScanThread->CopyTree);
    if (before[0].copies.size() != 2) std::swap(before[0], before[1]);
    const Set& three = before[0];
    const Set& two = before[1];
    const std::string chosen = three.copies[0];
    const std::string other = three.copies[1];

    QMenu* menu = menuOnCopy(form, three, 0);
    QVERIFY(menu);
    QAction* act = action(*menu, choice);
    QVERIFY2(act, qPrintable(actionTexts(*menu).join(u'|')));
    act->trigger();
    closeMenu(menu);

    // What must stay once Delete copies has run, and the set of three's row meanwhile.
    std::set<std::string> stays{alone};
    QString keptCell = display(three.kept);
    std::vector<std::string> copiesCell;
    QString status = summary(2, 3);
    if (choice == QStringLiteral("Оставить этот файл")) {
        stays.insert({chosen, two.kept});
        keptCell = display(chosen);
        copiesCell = {other, three.kept};
    } else if (choice == QStringLiteral("Не удалять этот файл")) {
        stays.insert({chosen, three.kept, two.kept});
        copiesCell = {other};
        status = summary(2, 2);
    } else {
        // Every file in the chosen one's folder stays, and is the one kept in its set.
        const std::string folder = folderOfPath(chosen);
        for (const Set& set : before) {
            bool touched = false;
            for (const auto& path : set.copies)
                if (folderOfPath(path) == folder) {
                    stays.insert(path);
                    touched = true;
                }
            if (!touched) stays.insert(set.kept);
        }
        keptCell = display(chosen);
        copiesCell = {other, three.kept};
        std::sort(copiesCell.begin(), copiesCell.end()); // walk order: a, b, c here
    }
    const int row = three.row;
    QCOMPARE(form.StringGrid1->cell(0, row), keptCell);
    QStringList shownCopies = form.StringGrid1->cell(1, row).split(u';');
    QStringList expectedCopies = joined(copiesCell).split(u';');
    shownCopies.sort();
    expectedCopies.sort();
    QCOMPARE(shownCopies, expectedCopies);
    QCOMPARE(form.StringGrid1->rowHeight(row), int(copiesCell.size()) * 14 + 5);
    QCOMPARE(form.StatusBar1->text(), status);
    QCOMPARE(form.StringGrid1->cellDetails(1, row).size(), qsizetype(copiesCell.size()));
    // The files that stay by choice are named in the left cell's tooltip.
    // The set's file size and what its copies free follow the kept file's path.
    const QString freed =
        copiesCell.size() == 2 ? QStringLiteral("32 байта") : QStringLiteral("16 байт");
    QStringList keptDetails{keptCell,
                            QStringLiteral("Размер файла: 16 байт; копии освободят: ") + freed};
    if (choice == QStringLiteral("Не удалять этот файл"))
        keptDetails << QStringLiteral("Не удаляются по вашему выбору:") << display(chosen);
    QCOMPARE(form.StringGrid1->cellDetails(0, row), keptDetails);
    // The status bar's tooltip adds what the table's copies free: the set of two's 14 bytes too.
    QCOMPARE(form.StatusBar1->toolTipText(),
             status + QStringLiteral("\nКопии таблицы освободят: ") +
                 (copiesCell.size() == 2 ? QStringLiteral("46 байт") : QStringLiteral("30 байт")));

    VELLICOR_DELETE(form);
    QCOMPARE(form.StatusBar1->text(), Ready); // a copy left by choice is no copy left alone
    for (const std::string& path :
         {three.copies[0], three.copies[1], three.kept, two.copies[0], two.kept, alone})
        QVERIFY2(Tree::exists(path) == stays.contains(path), path.c_str());
}

void ChoosingTest::aProtectedFolderStaysProtectedInTheNextScan() {
    Tree tree;
    tree.file("keep/x", "pair");
    tree.file("spare/x", "pair");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    const Set set = setsOf(*ScanThread->CopyTree).front();
    QMenu* menu = rightClick(*form.StringGrid1, onLine(*form.StringGrid1, 0, 1, 0));
    action(*menu, QStringLiteral("Никогда не удалять из этой папки"))->trigger();
    closeMenu(menu);
    QCOMPARE(form.StatusBar1->text(), summary(1, 1)); // the kept file was protected: no change
    QCOMPARE(form.StringGrid1->cellDetails(1, 1), QStringList{display(set.copies[0])});

    // Scanned again, the set's other file, now in the protected folder too, is no copy.
    tree.file(folderOfPath(set.kept).substr(tree.root().size() + 1) + "/y", "pair");
    clickScan(form);
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->text(), summary(1, 1), 20000);
    QTRY_VERIFY(ScanThread->Suspended());
    QCOMPARE(form.StringGrid1->cell(1, 1), display(set.copies[0]));
    // Found from the new run's records, not from those the last look-up indexed.
    QCOMPARE(form.StringGrid1->cellDetails(1, 1), QStringList{display(set.copies[0])});
    VELLICOR_DELETE(form);
    QVERIFY(!Tree::exists(set.copies[0]));
    QVERIFY(Tree::exists(set.kept));
    QVERIFY(Tree::exists(folderOfPath(set.kept) + "/y"));

    // Gone, the protected folder fails the next scan in words instead of protecting nothing.
    std::filesystem::remove_all(folderOfPath(set.kept));
    clickScan(form);
    QCOMPARE(form.StatusBar1->text(),
             QStringLiteral("Ошибка сканирования: защищенный каталог недоступен: каталог %1 не "
                            "существует")
                 .arg(display(folderOfPath(set.kept))));
}

// A set the new protection does not touch keeps the file the user chose for it.
void ChoosingTest::protectingAFolderLeavesOtherSetsPicks() {
    Tree tree;
    tree.file("x/1", "set one");
    tree.file("y/1", "set one");
    tree.file("z/2", "set two");
    tree.file("w/2", "set two");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 2));
    std::vector<Set> sets = setsOf(*ScanThread->CopyTree);
    if (folderOfPath(sets[0].kept).ends_with("/z") || folderOfPath(sets[0].kept).ends_with("/w"))
        std::swap(sets[0], sets[1]);
    const Set& one = sets[0];
    const Set& two = sets[1];
    QMenu* menu = menuOnCopy(form, one, 0);
    action(*menu, QStringLiteral("Оставить этот файл"))->trigger();
    closeMenu(menu);
    menu = menuOnCopy(form, two, 0);
    action(*menu, QStringLiteral("Никогда не удалять из этой папки"))->trigger();
    closeMenu(menu);
    QCOMPARE(form.StringGrid1->cell(0, one.row), display(one.copies[0]));
    QCOMPARE(form.StringGrid1->cell(0, two.row), display(two.copies[0]));

    VELLICOR_DELETE(form);
    QCOMPARE(form.StatusBar1->text(), Ready);
    QVERIFY(Tree::exists(one.copies[0]) && !Tree::exists(one.kept));
    QVERIFY(Tree::exists(two.copies[0]) && !Tree::exists(two.kept));
}

// A folder protected from the table holds for a copy the table shows through a bind mount of a
// folder inside it: that copy's path does not begin with the protected folder's, its place does.
void ChoosingTest::aProtectedFolderHoldsForACopyShownThroughAViewOfAFolderInsideIt() {
    Tree tree;
    tree.file("other/a", "set one");
    tree.file("other/b", "set two!");
    tree.file("keep/a", "set one");
    tree.file("keep/sub/b", "set two!");
    std::filesystem::create_directories(tree.path("views/sub"));
    const vellicor::testing::ScopedMount view =
        vellicor::testing::bindMount(tree.path("keep/sub"), tree.path("views/sub"));
    if (!view.ok()) QSKIP("bind mounts need root and a willing kernel");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    // In this order the copy of the second set is met through the view, and keep/sub is not
    // walked again.
    openFolders(form, {display(tree.path("other")), display(tree.path("views")),
                       display(tree.path("keep"))});
    form.Button1->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->text(), summary(2, 2), 20000);
    QTRY_VERIFY(ScanThread->Suspended());
    std::vector<Set> sets = setsOf(*ScanThread->CopyTree);
    if (sets[0].copies[0] != tree.path("keep/a")) std::swap(sets[0], sets[1]);
    QCOMPARE(sets[0].copies, std::vector<std::string>{tree.path("keep/a")});
    QCOMPARE(sets[1].copies, std::vector<std::string>{tree.path("views/sub/b")});
    QMenu* menu = menuOnCopy(form, sets[0], 0);
    action(*menu, QStringLiteral("Никогда не удалять из этой папки"))->trigger();
    closeMenu(menu);

    VELLICOR_DELETE(form);
    QVERIFY2(form.StatusBar1->text().startsWith(QStringLiteral("Удалено копий: 1, оставлено: 1")),
             qPrintable(form.StatusBar1->text()));
    QVERIFY(!Tree::exists(tree.path("other/a")));
    for (const char* stays : {"keep/a", "keep/sub/b", "other/b"})
        QVERIFY2(Tree::exists(tree.path(stays)), stays);
    auto* refused = form.findChild<ReportDialog*>(QStringLiteral("RefusedCopiesDialog"));
    QVERIFY(refused);
    QVERIFY2(refused->text().contains(display(tree.path("views/sub/b")) +
                                      QStringLiteral(": копия теперь лежит в защищенном каталоге")),
             qPrintable(refused->text()));
}

// A temporary folder on ext4 or tmpfs: hard links are offered, reflinks are not; answered no,
// nothing goes; answered yes, every copy becomes a link to the file that stays.
void ChoosingTest::otherWaysAreOfferedOnlyWhereTheyCanWork() {
    Tree tree;
    for (const char* name : {"p", "q", "r"}) tree.file(name, "linked soon");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 2));
    const Set set = setsOf(*ScanThread->CopyTree).front();

    QMenu* menu = answeredMenu(form);
    QVERIFY(menu);
    const QStringList texts = actionTexts(*menu);
    QVERIFY2(texts.contains(ToLinks), qPrintable(texts.join(u'|')));
    if (!onFileSystemThatShares(tree.root()))
        QVERIFY2(!texts.contains(ToReflinks), qPrintable(texts.join(u'|')));
    action(*menu, ToLinks)->trigger();
    closeMenu(menu);
    QCOMPARE(dialogs.questions.size(), 1);
    QVERIFY2(dialogs.questions[0].endsWith(QStringLiteral("Это все копии таблицы: 2, 22 байта.")),
             qPrintable(dialogs.questions[0]));
    QVERIFY(form.StringGrid1->isVisible()); // answered no: nothing happened
    QCOMPARE(form.StatusBar1->text(), summary(1, 2));

    dialogs.answers.push_back(true);
    menu = answeredMenu(form);
    action(*menu, ToLinks)->trigger();
    closeMenu(menu);
    QTRY_VERIFY_WITH_TIMEOUT(!form.StatusBar1->text().startsWith(QStringLiteral("Замена")), 20000);
    QCOMPARE(form.StatusBar1->text(), Ready);
    QCOMPARE(form.StatusBar1->toolTipText(),
             Ready +
                 QStringLiteral("\nЗаменено жёсткими ссылками копий: 2, освобождено: 22 байта"));
    for (const auto& copy : set.copies) QCOMPARE(inodeOf(copy), inodeOf(set.kept));
    // The catalogue went with the copies: the menu offers nothing more.
    QVERIFY(!rightClick(*form.StringGrid1, form.StringGrid1->cellRect(0, 1).center()));
}

// A link of empty files saves nothing and would join two unrelated files' later edits: the
// empty copy is noted, which fails nothing and opens no list; the note waits in the status
// bar's menu beside the copies left alone.
void ChoosingTest::emptyCopiesAreNotedNotRefused() {
    Tree tree;
    for (const char* name : {"p", "q"}) tree.file(name, "linked soon");
    for (const char* name : {"e1", "e2"}) tree.file(name, "");
    ScriptedDialogs dialogs;
    dialogs.answers.push_back(true);
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 2));
    std::string empty, full;
    for (const Set& set : setsOf(*ScanThread->CopyTree))
        (set.kept.ends_with("/p") || set.kept.ends_with("/q") ? full : empty) = set.copies.at(0);

    QMenu* menu = answeredMenu(form);
    QVERIFY(menu);
    action(*menu, ToLinks)->trigger();
    closeMenu(menu);
    QTRY_VERIFY_WITH_TIMEOUT(!form.StatusBar1->text().startsWith(QStringLiteral("Замена")), 20000);
    QCOMPARE(form.StatusBar1->text(), Ready);
    QVERIFY2(form.StatusBar1->toolTipText().endsWith(
                 QStringLiteral("; не тронуты, делать нечего: 1 (список в меню строки состояния)")),
             qPrintable(form.StatusBar1->toolTipText()));
    QVERIFY(!form.findChild<ReportDialog*>(QStringLiteral("RefusedCopiesDialog")));
    QCOMPARE(inodeOf(full), inodeOf(tree.path(full.ends_with("/p") ? "q" : "p")));
    QVERIFY(inodeOf(tree.path("e1")) != inodeOf(tree.path("e2")));

    QContextMenuEvent event(QContextMenuEvent::Mouse, {10, 5},
                            form.StatusBar1->mapToGlobal(QPoint(10, 5)));
    QApplication::sendEvent(form.StatusBar1, &event);
    auto* status = form.StatusBar1->findChild<QMenu*>(QStringLiteral("StatusMenu"));
    QVERIFY(status);
    QAction* list = action(*status, QStringLiteral("Оставленные копии..."));
    QVERIFY(list && list->isEnabled());
    list->trigger();
    status->close();
    auto* report = form.findChild<ReportDialog*>(QStringLiteral("RefusedCopiesDialog"));
    QVERIFY(report);
    QCOMPARE(report->text(), QStringLiteral("Не тронуты: делать нечего (1):\n") + display(empty) +
                                 QStringLiteral(": пустой файл: ссылка ничего не сэкономит"));
}

// The home Trash on the tree's own file system: the copies' names go, their bytes wait there
// with an info file each, as any desktop's Trash expects.
void ChoosingTest::copiesGoToTheTrash() {
    Tree tree;
    for (const char* name : {"p", "q", "r"}) tree.file(name, "trashed soon");
    const std::string data = tree.path("data");
    QVERIFY(QDir().mkpath(display(data)));
    const EnvironmentScope home("XDG_DATA_HOME", data);
    ScriptedDialogs dialogs;
    dialogs.answers.push_back(true);
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 2));
    const Set set = setsOf(*ScanThread->CopyTree).front();

    QMenu* menu = answeredMenu(form);
    QVERIFY(menu);
    QAction* trash = action(*menu, ToTrash);
    QVERIFY2(trash, qPrintable(actionTexts(*menu).join(u'|')));
    trash->trigger();
    closeMenu(menu);
    QTRY_VERIFY_WITH_TIMEOUT(!form.StatusBar1->text().startsWith(QStringLiteral("Перемещение")),
                             20000);
    QCOMPARE(form.StatusBar1->text(), Ready);
    QCOMPARE(form.StatusBar1->toolTipText(),
             Ready + QStringLiteral("\nПеремещено в корзину копий: 2, освободится при очистке "
                                    "корзины байт: 24"));
    for (const auto& copy : set.copies) QVERIFY(!Tree::exists(copy));
    QVERIFY(Tree::exists(set.kept));
    QCOMPARE(QDir(display(data) + QStringLiteral("/Trash/files")).count(), 2u + 2u); // . and ..
    QCOMPARE(QDir(display(data) + QStringLiteral("/Trash/info"))
                 .entryList({QStringLiteral("*.trashinfo")}, QDir::Files)
                 .size(),
             2);
}

void ChoosingTest::reflinksAreOfferedOnBtrfs() {
    Tree tree;
    const std::string point = tree.path("btrfs");
    QVERIFY(QDir().mkpath(display(point)));
    vellicor::testing::LoopMount mount(point, "btrfs", 128);
    if (!mount.ok()) QSKIP(mount.why().c_str());
    const std::string bytes(size_t{64} * 1024, 's');
    tree.file("btrfs/one", bytes);
    tree.file("btrfs/two", bytes);
    ScriptedDialogs dialogs;
    dialogs.answers.push_back(true);
    TForm1 form(testWorker());
    form.show();
    form.resize(700, 450);
    VELLICOR_SCAN(form, dialogs, point, summary(1, 1));
    const Set set = setsOf(*ScanThread->CopyTree).front();

    QMenu* menu = answeredMenu(form);
    QVERIFY(menu);
    QVERIFY2(actionTexts(*menu).contains(ToReflinks), qPrintable(actionTexts(*menu).join(u'|')));
    action(*menu, ToReflinks)->trigger();
    closeMenu(menu);
    QTRY_VERIFY_WITH_TIMEOUT(!form.StatusBar1->text().startsWith(QStringLiteral("Замена")), 20000);
    QCOMPARE(form.StatusBar1->text(), Ready);
    QCOMPARE(form.StatusBar1->toolTipText(),
             Ready + QStringLiteral("\nЗаменено ссылками на общие данные копий: 1, теперь общие с "
                                    "оставляемыми файлами байт: 65536"));
    // Both names stay, as separate files with the same bytes.
    QVERIFY(Tree::exists(set.copies[0]) && Tree::exists(set.kept));
    QVERIFY(inodeOf(set.copies[0]) != inodeOf(set.kept));
    form.close();
}

QTEST_MAIN(ChoosingTest)
#include "choosing_test.moc"
