// What the window says at the end of a scan run and of Delete copies: files left out, failures
// in words with the counters reset, and the copies a deletion left alone, listed.
#include "ui/gauge.h"
#include "ui/report_dialog.h"
#include "ui/window_read_outs.h"
#include "ui_support.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QTimer>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

const QString Ready = QStringLiteral("Всегда готов...");
const QString Failed = QStringLiteral("Ошибка сканирования: ");

// Refuses to open the files whose names end in refusedSuffix, as a file closed to us would.
class RefusingOpener final : public FileOpener {
public:
    explicit RefusingOpener(std::string refusedSuffix) : suffix_(std::move(refusedSuffix)) {}
    OpenedFile openForReading(const TFileItem& item) override {
        if (item.Path.ends_with(suffix_)) return {UniqueFd(), {Failure::FileNotOpened, EACCES}};
        return real_.openForReading(item);
    }

private:
    std::string suffix_;
    SystemFileOpener real_;
};

// A failure the worker raises inside a scan run (a read that errs in a way no file explains).
class ThrowingOpener final : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem&) override {
        throw std::runtime_error("the disk went away");
    }
};

ReportDialog* report(TForm1& form, const char* name) {
    return form.findChild<ReportDialog*>(QString::fromLatin1(name));
}

// Runs removal with a scan's copy groups through a remover that waits for release.
struct HeldRemoval {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, finished = false;

    RemoveCopies remover() {
        return [this](const TFileTree& tree, const ProgressSink& progress) {
            {
                std::unique_lock lock(mutex);
                entered = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            RemovalOutcome outcome = deleteCopiesNow(tree, progress);
            std::lock_guard lock(mutex);
            finished = true;
            return outcome;
        };
    }
    bool hasEntered() {
        std::lock_guard lock(mutex);
        return entered;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

struct RemoverScope {
    explicit RemoverScope(RemoveCopies remover) { installCopyRemover(std::move(remover)); }
    ~RemoverScope() { installCopyRemover({}); }
};

} // namespace

class OutcomesTest : public QObject {
    Q_OBJECT

private slots:
    void leftOutFilesAreCountedAfterTheSummary();
    void aFolderThatCannotBeScannedFailsInWords_data();
    void aFolderThatCannotBeScannedFailsInWords();
    void aFolderClosedToUsFailsInWords();
    void aRunThatFailsInTheWorkerEndsTheSameWay();
    void deleteCopiesTellsWhatWent_data();
    void deleteCopiesTellsWhatWent();
    void deleteCopiesRunsOffTheWindowsThread();
    void aRemovalThatFailsSaysSo();
};

void OutcomesTest::leftOutFilesAreCountedAfterTheSummary() {
    Tree tree;
    tree.file("a", "same size 1");
    tree.file("b", "same size 1");
    tree.file("closed", "same size 2"); // shares its size, so it must be read
    ScriptedDialogs dialogs;
    RefusingOpener opener("closed");
    TForm1 form(testWorker(&opener));
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(),
                  summary(1, 1) + QStringLiteral("; пропущено: 1 (Ctrl+L)"));
    QVERIFY(dialogs.messages.isEmpty()); // nothing pops up after a scan
    QVERIFY(!report(form, "LeftOutDialog"));

    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    ReportDialog* list = report(form, "LeftOutDialog");
    QVERIFY(list && list->isVisible() && !list->isModal());
    QVERIFY2(list->text().contains(display(tree.path("closed")) +
                                   QStringLiteral(": не удалось открыть файл: нет доступа")),
             qPrintable(list->text()));
    QVERIFY(list->text().contains(QStringLiteral("(1):")));
    list->close();

    // The next run that leaves nothing out says nothing of it.
    ScriptedDialogs again;
    tree.file("c", "same size 1");
    ::unlink(tree.path("closed").c_str());
    VELLICOR_SCAN(form, again, tree.root(), summary(1, 2));
}

void OutcomesTest::aFolderThatCannotBeScannedFailsInWords_data() {
    QTest::addColumn<QString>("relative"); // below the tree, or an absolute path
    QTest::addColumn<QString>("reason");   // %1: the folder
    QTest::newRow("missing") << QStringLiteral("gone")
                             << QStringLiteral("каталог %1 не существует");
    QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("%1 не каталог");
    QTest::newRow("a pseudo file system")
        << QStringLiteral("/proc")
        << QStringLiteral("%1 — виртуальная файловая система ядра, в ней нечего искать");
}

void OutcomesTest::aFolderThatCannotBeScannedFailsInWords() {
    QFETCH(QString, relative);
    QFETCH(QString, reason);
    Tree tree;
    tree.file("x", "copy");
    tree.file("y", "copy");
    tree.file("file", "a file, not a folder");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    QCOMPARE(form.Label2->text(), QStringLiteral("3"));

    const QString folder =
        relative.startsWith(u'/') ? relative : display(tree.root()) + u'/' + relative;
    form.LabeledEdit1->setText(folder + u'/');
    form.Button1->click();
    QCOMPARE(form.StatusBar1->text(), Failed + reason.arg(folder));
    QCOMPARE(form.Label2->text(), QStringLiteral("0"));
    QCOMPARE(form.Gauge1->progress(), 0);
    QVERIFY(form.StringGrid1->isHidden());
    QVERIFY(ScanThread->Suspended());
    // The last run's copy groups are gone with it: nothing can act on them.
    form.Button3->click();
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("No duplicate found.")});
}

void OutcomesTest::aFolderClosedToUsFailsInWords() {
    if (::geteuid() == 0) QSKIP("root opens every folder; run as an ordinary user to see this");
    Tree tree;
    tree.file("closed/inside", "bytes");
    QCOMPARE(::chmod(tree.path("closed").c_str(), 0), 0);
    TForm1 form(testWorker());
    form.LabeledEdit1->setText(display(tree.path("closed")) + u'/');
    form.Button1->click();
    ::chmod(tree.path("closed").c_str(), 0700);
    QCOMPARE(form.StatusBar1->text(),
             Failed + QStringLiteral("каталог %1 не открывается: нет доступа")
                          .arg(display(tree.path("closed"))));
}

void OutcomesTest::aRunThatFailsInTheWorkerEndsTheSameWay() {
    Tree tree;
    tree.file("a", "same");
    tree.file("b", "same");
    ScriptedDialogs dialogs;
    ThrowingOpener opener;
    TForm1 form(testWorker(&opener));
    form.show();
    form.Label2->setText(QStringLiteral("99")); // what an earlier run left
    form.Label6->setText(QStringLiteral("/old/first"));
    startScan(form, dialogs, tree.root());
    QTRY_COMPARE(form.StatusBar1->text(), Failed + QStringLiteral("the disk went away"));
    QTRY_COMPARE(form.Label2->text(), QStringLiteral("0"));
    QVERIFY(form.Label6->text().isEmpty());
    QCOMPARE(form.Gauge1->progress(), 0);
    QVERIFY(form.StringGrid1->isHidden());
}

void OutcomesTest::deleteCopiesTellsWhatWent_data() {
    QTest::addColumn<QString>("meddle"); // what happens on disk between the scan and the delete
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("refused"); // "NAME: reason", NAME below the tree
    QTest::newRow("every copy goes") << QString() << Ready << QStringList{};
    QTest::newRow("a copy changed")
        << QStringLiteral("change p") << QStringLiteral("Удалено копий: 1, оставлено: 1")
        << QStringList{QStringLiteral("p: копия изменилась после сканирования")};
    QTest::newRow("the kept file gone")
        << QStringLiteral("remove kept") << QStringLiteral("Удалено копий: 0, оставлено: 2")
        << QStringList{QStringLiteral("p: оставляемый файл больше не существует"),
                       QStringLiteral("q: оставляемый файл больше не существует")};
}

void OutcomesTest::deleteCopiesTellsWhatWent() {
    QFETCH(QString, meddle);
    QFETCH(QString, status);
    QFETCH(QStringList, refused);
    Tree tree;
    for (const char* name : {"p", "q", "r"}) tree.file(name, "three copies");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 2));
    // Name the records p, q (copies) and the kept one after their places in the group.
    const TFileList& group = ScanThread->CopyTree->First()->Files;
    const std::string p(group.First()->Path), q(group.First()->Next->Path),
        kept(group.Last()->Path);
    auto name = [&](const std::string& path) { return display(path); };
    if (meddle == QStringLiteral("change p"))
        tree.file(p.substr(tree.root().size() + 1), "three copies, longer");
    if (meddle == QStringLiteral("remove kept")) QCOMPARE(::unlink(kept.c_str()), 0);

    VELLICOR_DELETE(form);
    QVERIFY2(form.StatusBar1->text().startsWith(status), qPrintable(form.StatusBar1->text()));
    if (refused.isEmpty()) {
        QCOMPARE(form.StatusBar1->text(), Ready); // exactly, and only when every copy went
        QVERIFY(!Tree::exists(p) && !Tree::exists(q));
        QCOMPARE(form.StatusBar1->toolTipText(),
                 Ready + QStringLiteral("\nУдалено копий: 2, освобождено байт: 24"));
        QVERIFY(!report(form, "RefusedCopiesDialog"));
        return;
    }
    ReportDialog* list = report(form, "RefusedCopiesDialog");
    QVERIFY(list && list->isVisible() && !list->isModal());
    const QString text = list->text();
    for (QString line : refused) {
        line.replace(QStringLiteral("p:"), name(p) + u':')
            .replace(QStringLiteral("q:"), name(q) + u':');
        QVERIFY2(text.contains(line), qPrintable(text + QStringLiteral("\n-- missing: ") + line));
    }
    QCOMPARE(text.count(u'\n'), refused.size()); // the heading and one line per copy
    QGuiApplication::clipboard()->clear();
    list->findChild<QPushButton*>(QStringLiteral("CopyReport"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

// While copies go, the window goes on running; Scan and Delete copies wait for the end; and
// closing the window lets the removal finish first.
void OutcomesTest::deleteCopiesRunsOffTheWindowsThread() {
    Tree tree;
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
    HeldRemoval held;
    RemoverScope scope(held.remover());
    ScriptedDialogs dialogs;
    auto form = std::make_unique<TForm1>(testWorker());
    form->show();
    VELLICOR_SCAN(*form, dialogs, tree.root(), summary(1, 1));

    form->Button3->click();
    QTRY_VERIFY(held.hasEntered());
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = true; });
    QTRY_VERIFY(loopRan);
    QCOMPARE(form->StatusBar1->text(), QStringLiteral("Удаление копий: 0 из 1..."));
    form->Button1->click();
    form->Button3->click();
    QVERIFY(ScanThread->Suspended()); // no scan run started under the removal
    QVERIFY(dialogs.messages.isEmpty());

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.release();
    });
    form->close(); // waits for the removal
    releaser.join();
    {
        std::lock_guard lock(held.mutex);
        QVERIFY(held.finished);
    }
    QCOMPARE(Tree::exists(tree.path("one")) + Tree::exists(tree.path("two")), 1);
}

// An error raised while copies go ends the removal, not the program, and reads as a failure.
void OutcomesTest::aRemovalThatFailsSaysSo() {
    Tree tree;
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
    RemoverScope scope([](const TFileTree&, const ProgressSink&) -> RemovalOutcome {
        throw std::runtime_error("out of memory");
    });
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    VELLICOR_DELETE(form);
    QCOMPARE(form.StatusBar1->text(), QStringLiteral("Ошибка удаления копий: out of memory"));
    QCOMPARE(ScanThread->CopyTree->Count(), 0); // what went is unknown: nothing acts on it again
    form.Button3->click();
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("No duplicate found.")});
}

QTEST_MAIN(OutcomesTest)
#include "outcomes_test.moc"
