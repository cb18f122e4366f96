// The window and vellicor-cli take the same FOLDERs and say the same refusals: the FOLDERs a
// user gives either one reach the worker alike, and every kind of refusal the worker reports
// has its words in both.
#include "cli/wording.h"
#include "ui/start_up.h"
#include "ui/wording.h"
#include "ui_support.h"

#include <QProcess>
#include <cerrno>
#include <cstring>
#include <mutex>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// The system's opener, with the FOLDERs the worker handed it kept for the test.
class RootsRecorder final : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem& item) override {
        return system_.openForReading(item);
    }
    void setRoots(const std::vector<std::string>& roots) override {
        {
            // The worker writes the roots while the test polls them. The lock ends with this
            // block, so it is not held during the system opener's own work.
            std::lock_guard lock(mutex_);
            roots_ = roots;
        }
        system_.setRoots(roots);
    }
    // The recorded roots stay, so the test can still read them after the run has let go of the
    // folders.
    void releaseRoots() override { system_.releaseRoots(); }
    // Returns a copy made under the lock, so the caller can walk it while the worker goes on.
    std::vector<std::string> roots() const {
        std::lock_guard lock(mutex_);
        return roots_;
    }

private:
    SystemFileOpener system_;
    // Mutable because roots() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> roots_;
};

// Takes the list by value, so the caller's own order is untouched.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

// One test gives the same FOLDERs to the window and to a vellicor-cli process and compares the
// files they list. The other needs no scan: it passes made-up refusals straight to each front
// end's wording function.
class FrontEndsAgreeTest : public QObject {
    Q_OBJECT

private slots:
    void bothTakeTheSameFolders_data();
    void bothTakeTheSameFolders();
    void refusalsAreWordedByKind();
};

void FrontEndsAgreeTest::bothTakeTheSameFolders_data() {
    QTest::addColumn<QStringList>("given");  // below the tree, as a user types them
    QTest::addColumn<QStringList>("walked"); // the FOLDERs the worker walks, below the tree
    QTest::newRow("one") << QStringList{"a"} << QStringList{"a"};
    // Trailing slashes are dropped before the walk, however many there are.
    QTest::newRow("one with its slash") << QStringList{"a/"} << QStringList{"a"};
    QTest::newRow("one with two slashes") << QStringList{"a//"} << QStringList{"a"};
    QTest::newRow("two") << QStringList{"a/", "b"} << QStringList{"a", "b"};
    QTest::newRow("two, the second with slashes")
        << QStringList{"a", "b///"} << QStringList{"a", "b"};
    // A FOLDER inside another is not merged into it: both are walked, in the order given.
    QTest::newRow("one inside the other")
        << QStringList{"b/", "b/sub/"} << QStringList{"b", "b/sub"};
}

void FrontEndsAgreeTest::bothTakeTheSameFolders() {
    QFETCH(QStringList, given);
    QFETCH(QStringList, walked);
    Tree tree;
    tree.file("a/x", "one pair");
    tree.file("a/y", "one pair");
    tree.file("b/u", "another pair");
    tree.file("b/sub/v", "another pair");
    // Given and expected FOLDERs share this prefix, so they can differ only below the tree, as
    // "a//" does from "a".
    const QString top = realFolder(display(tree.root()));
    QStringList folders, expected;
    for (const QString& folder : given) folders << top + u'/' + folder;
    for (const QString& folder : walked) expected << top + u'/' + folder;

    ScriptedDialogs dialogs;
    // Declared before the form, so it outlives the form whose worker was given its address.
    RootsRecorder opener;
    TForm1 form(testWorker(&opener));
    openFolders(form, folders);
    clickScan(form);
    // Suspended() alone is not enough, since the worker is also suspended before the run starts;
    // recorded roots show that the run has got going.
    QTRY_VERIFY_WITH_TIMEOUT(ScanThread->Suspended() && !opener.roots().empty(), 20000);
    // A failed run also ends suspended, and its lists would prove nothing.
    QVERIFY(!ScanThread->LastRunFailed());
    QStringList windowRoots, windowFiles;
    for (const std::string& root : opener.roots()) windowRoots << display(root);
    // Compares the order as well as the spelling of the roots.
    QCOMPARE(windowRoots, expected);
    // Collects the kept files along with the copies, since the command line lists both.
    for (const TFileGroup* group = ScanThread->CopyTree->First(); group; group = group->Next)
        for (const TFileItem* item = group->Files.First(); item; item = item->Next)
            windowFiles << display(item->Path);

    QProcess cli;
    // The arguments go to the process without a shell, with their slashes as typed.
    cli.start(QStringLiteral(VELLICOR_CLI), folders);
    QVERIFY(cli.waitForFinished(20000));
    // Each data row covers at least one pair, so finding duplicates still counts as success.
    QCOMPARE(cli.exitCode(), 0);
    // The listing names each file as its FOLDER's walk made it: the roots show in the paths.
    const QStringList cliFiles =
        QString::fromLocal8Bit(cli.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Two empty lists would compare equal below and hide a scan that found nothing.
    QVERIFY(!cliFiles.isEmpty());
    // The order of the listing may differ, but sorting keeps repeats, so a file listed twice by
    // only one front end fails.
    QCOMPARE(sorted(cliFiles), sorted(windowFiles));
}

// Every refusal of a FOLDER or a protected folder, as the worker or the check before a run
// reports it, in the words of each front end.
void FrontEndsAgreeTest::refusalsAreWordedByKind() {
    using Kind = RunFailureKind;
    // Taken from the C library at run time because its wording depends on the platform and locale.
    const std::string noEntry = std::strerror(ENOENT), noAccess = std::strerror(EACCES);
    struct Case {
        RunFailure refusal;
        std::string cli;
        QString window;
    };
    // Only NotOpened carries an errno; the other refusals have 0 there and are worded from their
    // kind alone. A protected folder gets its own opening words in both front ends.
    const Case cases[] = {
        {{Kind::FolderRefused, "/m", {FolderRefusal::NotOpened, ENOENT}, 0, {}},
         "cannot scan '/m': " + noEntry,
         QStringLiteral("каталог /m не существует")},
        {{Kind::FolderRefused, "/m", {FolderRefusal::NotOpened, EACCES}, 0, {}},
         "cannot scan '/m': " + noAccess,
         QStringLiteral("каталог /m не открывается: ")},
        {{Kind::FolderRefused, "/f", {FolderRefusal::NotAFolder, 0}, 0, {}},
         "cannot scan '/f': not a folder",
         QStringLiteral("/f не каталог")},
        {{Kind::FolderRefused, "/proc", {FolderRefusal::PseudoFileSystem, 0}, 0, {}},
         "cannot scan '/proc': a kernel pseudo file system, which holds no files to compare",
         QStringLiteral("/proc — виртуальная файловая система ядра, в ней нечего искать")},
        {{Kind::FolderRefused, "/l", {FolderRefusal::ThroughLink, 0}, 0, {}},
         "cannot scan '/l': its path goes through a symbolic link, and acting on copies never "
         "follows one; give the folder's real path",
         QStringLiteral("путь к каталогу /l проходит через символическую ссылку, а копии "
                        "удаляются только без ссылок на пути")},
        {{Kind::FolderRefused, "/s", {FolderRefusal::SpellingAmbiguous, 0}, 0, {}},
         "cannot scan '/s': a folder on its path opens under a spelling its parent does not "
         "list, and several entries there differ from it only in case; give the name as the "
         "disk lists it",
         QStringLiteral("каталог на пути /s открывается под именем, которого нет в списке его "
                        "родителя, а в списке несколько имен, отличающихся от него только "
                        "регистром; укажите имя так, как оно записано на диске")},
        {{Kind::ProtectedFolderRefused, "/k", {FolderRefusal::NotOpened, ENOENT}, 0, {}},
         "cannot protect '/k': " + noEntry,
         QStringLiteral("защищенный каталог недоступен: каталог /k не существует")},
        {{Kind::ProtectedFolderRefused, "/k", {FolderRefusal::PlaceUnknown, 0}, 0, {}},
         "cannot protect '/k': cannot tell where it lies (no mount table), so a view of it "
         "could not be told from another folder",
         QStringLiteral("защищенный каталог недоступен: не удалось узнать, где лежит каталог "
                        "/k (нет таблицы монтирований); без этого его вид через другое "
                        "монтирование не отличить от другого каталога")},
    };
    for (const Case& c : cases) {
        // The command line's text is compared whole, system error included.
        QCOMPARE(cli::describe(c.refusal), c.cli);
        // For EACCES the expected text is only a beginning, and the size check makes sure that
        // some reason follows the colon. ENOENT has fixed words in the window, so it is compared
        // whole like the rest.
        const QString window = scanFailureText(c.refusal);
        // The window words a system error in its own language: only the words before it here.
        if (c.refusal.verdict.error == EACCES)
            QVERIFY2(window.startsWith(c.window) && window.size() > c.window.size(),
                     qPrintable(window));
        else
            QCOMPARE(window, c.window);
    }
}

QTEST_MAIN(FrontEndsAgreeTest)
#include "front_ends_agree_test.moc"
