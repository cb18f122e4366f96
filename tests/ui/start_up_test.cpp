// Start-up under a Russian locale: Qt's own translations, the FOLDER arguments, the folder
// dialog's options, and closing within half a second while a read hangs.
#include "platform/descriptor_budget.h"
#include "ui/controls/report_dialog.h"
#include "ui/desktop_actions.h"
#include "ui/dialogs.h"
#include "ui/start_up.h"
#include "ui/window_read_outs.h"
#include "ui_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <sys/resource.h>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

class StartUpTest : public QObject {
    Q_OBJECT

private slots:
    void qtSpeaksTheUsersLanguage();
    void commandLineTakesFolders_data();
    void commandLineTakesFolders();
    void severalFoldersAreScannedAsOneTree();
    void eachWindowKeepsItsOwnFolders();
    void folderDialogIsQtsOwnReadOnlyAndStartsAtTheField();
    void closesWhileAReadHangs();
    void programsStartedGetTheOpenFileLimitTheProcessStartedWith();
};

void StartUpTest::qtSpeaksTheUsersLanguage() {
    QCOMPARE(QLocale::system().language(), QLocale::Russian); // from LANG, set in main below
    const QString file =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
    if (!QFile::exists(file)) QSKIP("qt6-translations-l10n is not installed (no qtbase_ru.qm)");
    QVERIFY(loadQtTranslations(*QCoreApplication::instance(), QLocale::system()));
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    QVERIFY2(cancel != QStringLiteral("Cancel"), qPrintable(cancel));
    QFileDialog dialog;
    configureFolderDialog(dialog, QStringLiteral("Выберите каталог..."), QDir::tempPath());
    QVERIFY(QCoreApplication::translate("QFileDialog", "Look in:") != QStringLiteral("Look in:"));
}

void StartUpTest::commandLineTakesFolders_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("none") << QStringList{QStringLiteral("vellicor")} << QStringList{};
    QTest::newRow("one") << QStringList{QStringLiteral("vellicor"), QStringLiteral("/srv/Фото")}
                         << QStringList{QStringLiteral("/srv/Фото")};
    QTest::newRow("several, one like an option after --")
        << QStringList{QStringLiteral("vellicor"), QStringLiteral("/a"), QStringLiteral("--"),
                       QStringLiteral("--b")}
        << QStringList{QStringLiteral("/a"), QStringLiteral("--b")};
}

void StartUpTest::commandLineTakesFolders() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, folders);
    QCOMPARE(parseCommandLine(arguments), folders);
}

void StartUpTest::severalFoldersAreScannedAsOneTree() {
    Tree first, second, third;
    const QString link = display(first.root()) + QStringLiteral("-link");
    QVERIFY(QFile::link(display(first.root()), link));
    // One pair across the first two FOLDERs, one within the second; the third holds a copy of
    // the first pair's file, and is scanned only once the dialog has chosen it alone.
    first.file("a", "across folders");
    second.file("sub/b", "across folders");
    second.file("c", "within one");
    second.file("d", "within one");
    third.file("e", "across folders");
    third.file("f", "only here");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    // The third FOLDER lies inside the second: walked once, where it was first met.
    const QString inside = display(second.root()) + QStringLiteral("/sub");
    form.show();
    openFolders(form, {link, display(second.root()), inside});
    QFile::remove(link);
    const QString real = realFolder(display(first.root()));
    QCOMPARE(form.LabeledEdit1->text(), real + u'/'); // the folder itself, not the link
    QCOMPARE(form.scanFolders(),
             (std::vector<std::string>{
                 QFile::encodeName(real).toStdString(),
                 QFile::encodeName(realFolder(display(second.root()))).toStdString(),
                 QFile::encodeName(realFolder(inside)).toStdString()}));
    QVERIFY(form.LabeledEdit1->toolTip().contains(realFolder(display(second.root()))));

    form.Button1->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->text(), summary(2, 2), 20000);
    QTRY_VERIFY(ScanThread->Suspended());
    QCOMPARE(ScanThread->Root(), QFile::encodeName(real).toStdString());
    QCOMPARE(form.Label2->text(), QStringLiteral("4"));
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    auto* notes = form.findChild<ReportDialog*>(QStringLiteral("LeftOutDialog"));
    QVERIFY(notes);
    QVERIFY2(notes->text().contains(realFolder(inside) +
                                    QStringLiteral(": каталог уже просмотрен внутри ") +
                                    realFolder(display(second.root()))),
             qPrintable(notes->text()));
    notes->close();

    // The folder dialog chooses one folder: the list is gone with it.
    VELLICOR_SCAN(form, dialogs, third.root(), summary(0, 0));
    QVERIFY(form.scanFolders().empty());
    QVERIFY(form.LabeledEdit1->toolTip().isEmpty());
    QCOMPARE(form.Label2->text(), QStringLiteral("2"));
}

// The FOLDERs are the window's own: a window made beside or after one that was given several
// starts with none, and the first keeps its own.
void StartUpTest::eachWindowKeepsItsOwnFolders() {
    Tree first, second;
    const QStringList folders{display(first.root()), display(second.root())};
    auto earlier = std::make_unique<TForm1>(testWorker());
    openFolders(*earlier, folders);
    QCOMPARE(earlier->scanFolders().size(), size_t{2});
    {
        TForm1 beside(testWorker());
        QVERIFY(beside.scanFolders().empty());
    }
    QCOMPARE(earlier->scanFolders().size(), size_t{2});
    earlier.reset();
    TForm1 later(testWorker());
    QVERIFY(later.scanFolders().empty());
}

void StartUpTest::folderDialogIsQtsOwnReadOnlyAndStartsAtTheField() {
    Tree tree;
    QFileDialog dialog;
    configureFolderDialog(dialog, QStringLiteral("Выберите каталог..."), display(tree.root()));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Выберите каталог..."));
    QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
    for (const auto option :
         {QFileDialog::ShowDirsOnly, QFileDialog::DontUseNativeDialog, QFileDialog::ReadOnly})
        QVERIFY(dialog.testOption(option));
    QCOMPARE(dialog.directory().absolutePath(), realFolder(display(tree.root())));

    // The window asks for the dialog at the folder in its field.
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.LabeledEdit1->setText(display(tree.root()) + u'/');
    form.Button2->click();
    QCOMPARE(dialogs.starts, QStringList{display(tree.root()) + u'/'});
}

void StartUpTest::closesWhileAReadHangs() {
    Tree tree;
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
    bool exited = false;
    {
        HeldScan held(tree.root()); // its read never returns until released
        held.form.setExitAction([&] { exited = true; });
        QTRY_VERIFY(held.gate.entered());
        QVERIFY(held.form.close());
        QVERIFY2(exited, "the process would have waited for the hanging read");
        held.gate.release(); // so that the worker can end with the test
    }
}

// The engine raises the soft limit of open files to the hard one; a program the window starts
// (a file manager, xdg-mime) must not inherit that.
void StartUpTest::programsStartedGetTheOpenFileLimitTheProcessStartedWith() {
    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256)
        QSKIP("the hard limit leaves no room to raise the soft one");
    rlimit start = original;
    start.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &start), 0);
    recordOriginalDescriptorLimit();
    rlimit raised = start;
    raised.rlim_cur = std::min<rlim_t>(original.rlim_max, 4096);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    QProcess child;
    child.setChildProcessModifier(restoreOriginalDescriptorLimit);
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -n")});
    QVERIFY(child.waitForFinished(10000));
    const QByteArray limit = child.readAllStandardOutput().trimmed();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &original), 0);
    QCOMPARE(limit, QByteArray("256"));
}

int main(int argc, char** argv) {
    // The user's language as a desktop session gives it, before Qt reads it.
    qputenv("LANG", "ru_RU.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANGUAGE");
    QApplication application(argc, argv);
    StartUpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "start_up_test.moc"
