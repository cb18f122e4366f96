// What the window says at the end of a scan run and of Delete copies: files left out, failures
// in words with the counters reset, and the copies a deletion left alone, listed.
#include "catalogue/checked.h"
#include "platform/race_hook.h"
#include "readouts/run_context.h"
#include "scan/folder_walk.h"
#include "scan/run_failure.h"
#include "support/snapshot_disk.h"
#include "ui/controls/gauge.h"
#include "ui/controls/report_dialog.h"
#include "ui/window_read_outs.h"
#include "ui/wording.h"
#include "ui_support.h"

#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ios>
#include <new>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <system_error>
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

// Raises an exception, as something deep in a scan run might.
using Raise = std::function<void()>;

// A failure the worker raises inside a scan run (a read that errs in a way no file explains).
class ThrowingOpener final : public FileOpener {
public:
    explicit ThrowingOpener(Raise raise) : raise_(std::move(raise)) {}
    OpenedFile openForReading(const TFileItem&) override {
        raise_();
        return {};
    }

private:
    Raise raise_;
};

ReportDialog* report(TForm1& form, const char* name) {
    return form.findChild<ReportDialog*>(QString::fromLatin1(name));
}

// The real hand-over, held after its first copy has gone until the test releases it.
struct HeldRemoval {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, finished = false;
    bool releaseOnStop = false; // the held copy goes on once a stop has been asked

    RemoveCopies remover() {
        return [this](const TFileTree& tree, HandOverRequest request) {
            auto progress = request.progress;
            request.progress = [this, progress, stop = request.stop](int64_t done, int64_t total) {
                progress(done, total);
                if (done != 1) return;
                // Before the lock: a stop already asked runs the callback here and now.
                const std::stop_callback wake(stop, [this] {
                    std::lock_guard lock(mutex);
                    changed.notify_all();
                });
                std::unique_lock lock(mutex);
                entered = true;
                changed.notify_all();
                changed.wait(lock,
                             [&] { return released || (releaseOnStop && stop.stop_requested()); });
            };
            HandOverResult outcome = handOver(tree, request);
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
    void releaseWhenStopped() {
        std::lock_guard lock(mutex);
        releaseOnStop = true;
        changed.notify_all();
    }
};

// Strands a copy: once it stands under its private name, the kept file's bytes change (so the
// copy must go back) and a new file takes the copy's name (so it cannot).
struct Strander {
    static inline std::string copy, kept;
    static void race(RacePoint point, std::string_view path) {
        if (point != RacePoint::AfterTakeAway || path != copy) return;
        struct stat before {};
        ::stat(kept.c_str(), &before);
        const std::string other(12, 'x'); // as long as "three copies"
        const int fd = ::open(kept.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::pwrite(fd, other.data(), other.size(), 0) != ssize_t(other.size()))
            qFatal("cannot rewrite the kept file");
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ::futimens(fd, times);
        ::close(fd);
        std::ofstream(copy, std::ios::binary) << "a new file";
    }
};

// Three sets of two, each in a folder of its own, and how many of their files are left.
constexpr const char* ThreePairs[] = {"one", "two", "three"};
void makeThreePairs(const Tree& tree) {
    for (const char* pair : ThreePairs) {
        tree.file(std::string(pair) + "/a", pair);
        tree.file(std::string(pair) + "/b", pair);
    }
}
int filesLeftOfThreePairs(const Tree& tree) {
    int left = 0;
    for (const char* pair : ThreePairs)
        left += Tree::exists(tree.path(std::string(pair) + "/a")) +
                Tree::exists(tree.path(std::string(pair) + "/b"));
    return left;
}

} // namespace

Q_DECLARE_METATYPE(Raise)

class OutcomesTest : public QObject {
    Q_OBJECT

private slots:
    void leftOutFilesAreCountedAfterTheSummary();
    void aFolderThatCannotBeScannedFailsInWords_data();
    void aFolderThatCannotBeScannedFailsInWords();
    void aFolderClosedToUsFailsInWords();
    void aRunThatFailsInTheWorkerEndsTheSameWay_data();
    void aRunThatFailsInTheWorkerEndsTheSameWay();
    void failuresOnlyTheWindowCanPlaceAreWorded();
    void deleteCopiesTellsWhatWent_data();
    void deleteCopiesTellsWhatWent();
    void deleteCopiesRunsOffTheWindowsThread_data();
    void deleteCopiesRunsOffTheWindowsThread();
    void aRemovalThatFailsSaysSo();
    void whatTrashesAndStoppedRunsHoldIsNamed();
    void whatSnapshotsAndFilesDeletedWhileOpenHoldIsNamed();
    void everyReasonAndNoteHasWordsOfItsOwn();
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
    clickScan(form);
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
    clickScan(form);
    ::chmod(tree.path("closed").c_str(), 0700);
    QCOMPARE(form.StatusBar1->text(),
             Failed + QStringLiteral("каталог %1 не открывается: нет доступа")
                          .arg(display(tree.path("closed"))));
}

// The engine's own failures and system errors in words; English only for what nobody foresaw,
// after the words.
void OutcomesTest::aRunThatFailsInTheWorkerEndsTheSameWay_data() {
    QTest::addColumn<Raise>("raise");
    QTest::addColumn<QString>("reason");
    const QString unexpected = QStringLiteral("непредвиденная ошибка (%1)");
    QTest::newRow("out of memory")
        << Raise([] { throw std::bad_alloc(); }) << QStringLiteral("недостаточно памяти");
    QTest::newRow("more than a container holds")
        << Raise([] { throw std::length_error("vector::_M_default_append"); })
        << QStringLiteral("недостаточно памяти");
    QTest::newRow("an overflow") << Raise([] { throw IntegerOverflow(); })
                                 << QStringLiteral("переполнение при подсчете файлов или байтов");
    QTest::newRow("out of range") << Raise([] {
        throw RangeError();
    }) << QStringLiteral("число файлов или копий выходит за допустимые пределы");
    QTest::newRow("an errno") << Raise([] {
        throw std::system_error(EIO, std::generic_category(), "pread");
    }) << QStringLiteral("ошибка операционной системы: ошибка ввода-вывода");
    QTest::newRow("a system errno")
        << Raise([] { throw std::system_error(EMFILE, std::system_category(), "thread"); })
        << QStringLiteral("ошибка операционной системы: слишком много открытых файлов");
    QTest::newRow("an errno without words of its own")
        << Raise([] { throw std::system_error(ENOSPC, std::generic_category()); })
        << QStringLiteral("ошибка операционной системы: системная ошибка %1 (%2)")
               .arg(ENOSPC)
               .arg(QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QTest::newRow("a folder gone since the check") << Raise([] {
        throw FolderRefused("/gone/away", {FolderRefusal::NotOpened, ENOENT});
    }) << QStringLiteral("каталог /gone/away не существует");
    QTest::newRow("an error of another category") << Raise([] {
        throw std::ios_base::failure("the stream broke");
    }) << unexpected.arg(QString::fromLocal8Bit(std::ios_base::failure("the stream broke").what()));
    QTest::newRow("an unknown failure")
        << Raise([] { throw std::runtime_error("the disk went away"); })
        << unexpected.arg(QStringLiteral("the disk went away"));
}

void OutcomesTest::aRunThatFailsInTheWorkerEndsTheSameWay() {
    QFETCH(Raise, raise);
    QFETCH(QString, reason);
    Tree tree;
    tree.file("a", "same");
    tree.file("b", "same");
    ScriptedDialogs dialogs;
    ThrowingOpener opener(raise);
    TForm1 form(testWorker(&opener));
    form.show();
    form.Label2->setText(QStringLiteral("99")); // what an earlier run left
    form.Label6->setText(QStringLiteral("/old/first"));
    startScan(form, dialogs, tree.root());
    QTRY_COMPARE(form.StatusBar1->text(), Failed + reason);
    QVERIFY(ScanThread->LastRunFailed());
    QTRY_COMPARE(form.Label2->text(), QStringLiteral("0"));
    QVERIFY(form.Label6->text().isEmpty());
    QCOMPARE(form.Gauge1->progress(), 0);
    QVERIFY(form.StringGrid1->isHidden());
}

// What the worker's run rarely shows: a protected folder among the refused, a run stopped, an
// exception of no standard type; each worded by the kind the worker gives it.
void OutcomesTest::failuresOnlyTheWindowCanPlaceAreWorded() {
    const auto worded = [](const Raise& raise) {
        try {
            raise();
        } catch (...) {
            return scanFailureText(runFailureOf(std::current_exception()));
        }
        return QString();
    };
    const auto refusal = [](bool protectedFolder) {
        return [protectedFolder] {
            throw FolderRefused("/kept", {FolderRefusal::NotOpened, ENOENT}, protectedFolder);
        };
    };
    QCOMPARE(worded(refusal(true)),
             QStringLiteral("защищенный каталог недоступен: каталог /kept не существует"));
    QCOMPARE(worded(refusal(false)), QStringLiteral("каталог /kept не существует"));
    QCOMPARE(worded([] { throw ScanStopped(); }), QStringLiteral("сканирование остановлено"));
    QCOMPARE(worded([] { throw 42; }), QStringLiteral("непредвиденная ошибка"));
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
    QTest::newRow("a copy that cannot go back")
        << QStringLiteral("strand p") << QStringLiteral("Удалено копий: 0, оставлено: 2")
        << QStringList{QStringLiteral("p: содержимое копии теперь отличается от оставляемого "
                                      "файла; вернуть копию на место не удалось (ее имя занял "
                                      "другой файл), она лежит под именем ") +
                           QStringLiteral("ROOT/.vellicor-"),
                       QStringLiteral("q: оставляемый файл изменился после сканирования")};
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
    Strander::copy = p;
    Strander::kept = kept;
    if (meddle == QStringLiteral("strand p")) setRaceHook(&Strander::race);

    VELLICOR_DELETE(form);
    setRaceHook(nullptr);
    QVERIFY2(form.StatusBar1->text().startsWith(status), qPrintable(form.StatusBar1->text()));
    if (refused.isEmpty()) {
        QCOMPARE(form.StatusBar1->text(), Ready); // exactly, and only when every copy went
        QVERIFY(!Tree::exists(p) && !Tree::exists(q));
        QCOMPARE(form.StatusBar1->toolTipText(),
                 Ready + QStringLiteral("\nУдалено копий: 2, освобождено: 24 байта"));
        QVERIFY(!report(form, "RefusedCopiesDialog"));
        return;
    }
    ReportDialog* list = report(form, "RefusedCopiesDialog");
    QVERIFY(list && list->isVisible() && !list->isModal());
    const QString text = list->text();
    for (QString line : refused) {
        line.replace(QStringLiteral("p:"), name(p) + u':')
            .replace(QStringLiteral("q:"), name(q) + u':')
            .replace(QStringLiteral("ROOT"), display(tree.root()));
        QVERIFY2(text.contains(line), qPrintable(text + QStringLiteral("\n-- missing: ") + line));
    }
    QCOMPARE(text.count(u'\n'), refused.size()); // the heading and one line per copy
    QGuiApplication::clipboard()->clear();
    list->findChild<QPushButton*>(QStringLiteral("CopyReport"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

void OutcomesTest::deleteCopiesRunsOffTheWindowsThread_data() {
    QTest::addColumn<int>("signal"); // 0: the user closes the window
    QTest::newRow("the window closed") << 0;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP, a session that ends") << SIGHUP;
}

// While copies go, the window goes on running; Scan, Delete copies and the menus wait for the
// end; and closing the window lets the copy in hand finish, then stops before the next one. A
// signal that would end the process mid-copy only asks for that stop, and the window then
// closes as if its user had closed it.
void OutcomesTest::deleteCopiesRunsOffTheWindowsThread() {
    QFETCH(int, signal);
    Tree tree;
    makeThreePairs(tree);
    HeldRemoval held;
    ScriptedDialogs dialogs;
    auto form = std::make_unique<TForm1>(testWorker());
    form->setCopyRemover(held.remover());
    form->show();
    VELLICOR_SCAN(*form, dialogs, tree.root(), summary(3, 3));

    form->Button3->click();
    QTRY_VERIFY(held.hasEntered());
    QTRY_COMPARE(form->StatusBar1->text(), QStringLiteral("Удаление копий: 1 из 3..."));
    form->Button1->click();
    form->Button3->click();
    QVERIFY(ScanThread->Suspended()); // no scan run started under the removal
    QVERIFY(dialogs.messages.isEmpty());
    const QPoint cell = form->StringGrid1->cellRect(0, 1).center();
    emit form->StringGrid1->customContextMenuRequested(cell);
    emit form->StatusBar1->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!form->findChild<QMenu*>());

    if (signal != 0) {
        QCOMPARE(::kill(::getpid(), signal), 0); // caught before kill returns: the test goes on
        held.release();
        QTRY_VERIFY(!form->isVisible());
    } else {
        held.releaseWhenStopped();
        form->close(); // asks for a stop, then waits for the copy in hand
    }
    {
        std::lock_guard lock(held.mutex);
        QVERIFY(held.finished);
    }
    const int left = filesLeftOfThreePairs(tree);
    QCOMPARE(left, 5); // one copy went; the two after the stop are untouched
    // The copies the stop left are no news for a window that is gone.
    QTRY_VERIFY(!form->StatusBar1->text().startsWith(QStringLiteral("Удаление копий")));
    QVERIFY(!report(*form, "RefusedCopiesDialog"));
}

// An error raised while copies go ends the removal, not the program, and reads as a failure.
void OutcomesTest::aRemovalThatFailsSaysSo() {
    Tree tree;
    tree.file("one", "same bytes");
    tree.file("two", "same bytes");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.setCopyRemover([](const TFileTree&, const HandOverRequest&) -> HandOverResult {
        throw std::runtime_error("out of memory");
    });
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    VELLICOR_DELETE(form);
    QCOMPARE(form.StatusBar1->text(), QStringLiteral("Ошибка удаления копий: out of memory"));
    QCOMPARE(ScanThread->CopyTree->Count(), 0); // what went is unknown: nothing acts on it again
    form.Button3->click();
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("No duplicate found.")});
}

// The scan's list of what it left out and passed over (Ctrl+L), read and closed.
QString scanNotes(TForm1& form) {
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    ReportDialog* notes = report(form, "LeftOutDialog");
    if (!notes) return {};
    const QString text = notes->text();
    notes->close();
    return text;
}

// A private name a stopped run left is named in the scan's notes with the command that puts it
// back, and neither it nor a file in a Trash is deleted as a copy or kept in place of one.
void OutcomesTest::whatTrashesAndStoppedRunsHoldIsNamed() {
    Tree tree;
    const std::string hidden = tree.file("sub/.vellicor-0123456789abcdef", "a stopped run's");
    const std::string beside = tree.file("k", "a stopped run's");
    const std::string trashed = tree.file("t/.Trash-1000/files/x", "once trashed");
    const std::string outside = tree.file("x", "once trashed");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 2));

    const QString notes = scanNotes(form);
    const QString note = display(hidden) +
                         QStringLiteral(": оставлен прерванным запуском; вернуть на место: "
                                        "vellicor-cli --recover ") +
                         display(tree.path("sub"));
    QVERIFY2(notes.contains(note), qPrintable(notes));

    VELLICOR_DELETE(form);
    for (const std::string& file : {hidden, beside, trashed, outside})
        QVERIFY2(Tree::exists(file), file.c_str());
    ReportDialog* list = report(form, "RefusedCopiesDialog");
    QVERIFY(list);
    const QString text = list->text();
    const auto either = [&](const QString& one, const QString& other) {
        return text.contains(one) || text.contains(other);
    };
    QVERIFY2(either(display(hidden) + QStringLiteral(": оставлен прерванным запуском: выполните "
                                                     "vellicor-cli --recover"),
                    display(beside) + QStringLiteral(": оставляемый файл оставлен прерванным "
                                                     "запуском: выполните vellicor-cli --recover")),
             qPrintable(text));
    QVERIFY2(either(display(trashed) + QStringLiteral(": копия лежит в корзине"),
                    display(outside) + QStringLiteral(": оставляемый файл лежит в корзине: при "
                                                      "очистке корзины данные пропали бы")),
             qPrintable(text));
}

// The list of copies left alone and passed over, from the status bar's menu.
QString leftAloneList(TForm1& form) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, {10, 5},
                            form.StatusBar1->mapToGlobal(QPoint(10, 5)));
    QApplication::sendEvent(form.StatusBar1, &event);
    auto* status = form.StatusBar1->findChild<QMenu*>(QStringLiteral("StatusMenu"));
    QAction* list = status ? action(*status, QStringLiteral("Оставленные копии...")) : nullptr;
    if (!list || !list->isEnabled()) return {};
    list->trigger();
    status->close();
    ReportDialog* dialog = report(form, "RefusedCopiesDialog");
    return dialog ? dialog->text() : QString();
}

// A read-only snapshot met by the scan is named in its notes; neither its file nor a file
// deleted while open (by its hidden name) goes as a copy or stays in place of one, and the
// list of copies left alone says why.
void OutcomesTest::whatSnapshotsAndFilesDeletedWhileOpenHoldIsNamed() {
    Tree tree;
    const std::string hidden = tree.file("open/.fuse_hidden0000000200000001", "held open");
    const std::string live = tree.file("open/song", "held open");
    const std::string disk = tree.path("disk");
    std::filesystem::create_directories(disk);
    vellicor::testing::SnapshotDisk btrfs(disk);
    if (!btrfs.ok()) QSKIP(btrfs.why().c_str());
    const std::string photo = btrfs.file("home/photo", "a photo");
    QVERIFY(btrfs.snapshot("home", "home/.snapshots/1/snapshot"));
    const std::string top = btrfs.path("home/.snapshots/1/snapshot");
    const std::string kept = top + "/photo";
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(2, 2));

    const QString notes = scanNotes(form);
    const QString note = display(top) + QStringLiteral(": снимок только для чтения: его файлы "
                                                       "никогда не остаются вместо живой копии");
    QVERIFY2(notes.contains(note), qPrintable(notes));

    VELLICOR_DELETE(form);
    for (const std::string& file : {hidden, live, photo, kept})
        QVERIFY2(Tree::exists(file), file.c_str());
    const QString text = leftAloneList(form);
    const auto either = [&](const QString& one, const QString& other) {
        return text.contains(one) || text.contains(other);
    };
    QVERIFY2(either(display(hidden) + QStringLiteral(": файл удален, пока был открыт: файловая "
                                                     "система хранит его под скрытым именем, пока "
                                                     "его не закроют"),
                    display(live) + QStringLiteral(": оставляемый файл удален, пока был открыт: "
                                                   "он пропадет, как только его закроет "
                                                   "державшая его программа")),
             qPrintable(text));
    QVERIFY2(either(display(kept) + QStringLiteral(": копия лежит в снимке только для чтения"),
                    display(photo) + QStringLiteral(": оставляемый файл лежит в снимке только для "
                                                    "чтения: при удалении снимка данные пропали "
                                                    "бы")),
             qPrintable(text));
}

// Each reason a copy is left alone for, and each note of a scan, reads in words of its own:
// none falls back to the text for a reason nobody named.
void OutcomesTest::everyReasonAndNoteHasWordsOfItsOwn() {
    QSet<QString> seen;
    for (int r = int(Reason::None) + 1; r <= int(Reason::KeptDeletedWhileOpen); ++r) {
        const QString text = reasonText(Reason(r));
        QVERIFY2(text != reasonText(Reason::None), qPrintable(QString::number(r)));
        QVERIFY2(!seen.contains(text), qPrintable(text));
        seen.insert(text);
        QVERIFY2(!describe(Reason(r), 0).empty(), qPrintable(QString::number(r)));
    }
    QSet<QString> notes;
    for (int k = 0; k <= int(NoteKind::InodesRepeat); ++k) {
        const QString text = describe(Note{"/p", NoteKind(k), "/o"});
        QVERIFY2(text != QStringLiteral("/p: пропущено намеренно"), qPrintable(text));
        QVERIFY2(!notes.contains(text), qPrintable(text));
        notes.insert(text);
    }
}

QTEST_MAIN(OutcomesTest)
#include "outcomes_test.moc"
