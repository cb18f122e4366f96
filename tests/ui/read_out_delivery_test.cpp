// The read-outs' way from the worker's thread to the window: coalesced, at most one delivery a
// frame, never stale, and the table handed over whole.
#include "ui/controls/gauge.h"
#include "ui/controls/string_grid.h"
#include "ui/window_read_outs.h"
#include "ui_support.h"

#include <QElapsedTimer>
#include <QEvent>
#include <thread>

using namespace vellicor::ui;

namespace {

// The controls a WindowReadOuts shows its read-outs in, without a window around them.
struct Targets {
    QWidget parent;
    StatusBar* status = new StatusBar(&parent);
    Label* found = new Label(QStringLiteral("0"), &parent);
    Gauge* gauge = new Gauge(&parent);
    Label* first = new Label(QString(), &parent);
    Label* second = new Label(QString(), &parent);
    StringGrid* grid = new StringGrid(&parent);

    ReadOutTargets targets() const { return {status, found, gauge, first, second, grid}; }
};

// Counts the queued calls that reach an object.
class DeliveryCounter : public QObject {
public:
    explicit DeliveryCounter(QObject* watched) { watched->installEventFilter(this); }
    int received = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++received;
        return false;
    }
};

constexpr int Writes = 1'000'000;

void writeStatuses(vellicor::ReadOuts& readOuts) {
    for (int i = 1; i <= Writes; ++i) readOuts.setStatusText("status " + std::to_string(i));
}

} // namespace

class ReadOutDeliveryTest : public QObject {
    Q_OBJECT

private slots:
    void aMillionWritesPostOneCallAtATime();
    void atMostOneDeliveryAFrame();
    void tableArrivesWholeAtShow();
    void readsAnswerFromTheWindowsCopies();
};

void ReadOutDeliveryTest::aMillionWritesPostOneCallAtATime() {
    Targets controls;
    WindowReadOuts readOuts(controls.targets());
    DeliveryCounter counter(&readOuts);

    // The window's thread busy elsewhere: a million writes leave exactly one call queued.
    std::thread(writeStatuses, std::ref(readOuts)).join();
    QCOMPARE(readOuts.postedCalls(), uint64_t{1});
    QCOMPARE(controls.status->text(), QString());
    QCoreApplication::processEvents();
    QCOMPARE(controls.status->text(), QStringLiteral("status 1000000"));

    // The window's thread delivering all along: never more than one call in the queue.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        writeStatuses(readOuts);
        readOuts.setFilesFound("42");
        done = true;
    });
    int64_t worstBacklog = 0; // calls posted and not yet received
    while (!done) {
        QCoreApplication::processEvents();
        const auto posted = static_cast<int64_t>(readOuts.postedCalls());
        worstBacklog = std::max(worstBacklog, posted - counter.received);
    }
    writer.join();
    QTRY_COMPARE(controls.status->text(), QStringLiteral("status 1000000"));
    QCOMPARE(controls.found->text(), QStringLiteral("42"));
    QVERIFY(worstBacklog <= 1);
    QCOMPARE(readOuts.postedCalls(), uint64_t(counter.received));
}

// However fast the worker writes, the window applies its read-outs at most once a frame, and
// the last value still arrives.
void ReadOutDeliveryTest::atMostOneDeliveryAFrame() {
    Targets controls;
    WindowReadOuts readOuts(controls.targets());
    std::atomic<bool> done{false};
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread writer([&] {
        for (int i = 1; elapsed.elapsed() < 300; ++i) readOuts.setProgress(i % 100);
        readOuts.setFilesFound("done");
        done = true;
    });
    while (!done) QCoreApplication::processEvents();
    writer.join();
    QTRY_COMPARE(controls.found->text(), QStringLiteral("done"));
    const qint64 frames = elapsed.elapsed() / 16 + 1;
    QVERIFY2(readOuts.deliveries() >= 2, "the window took no delivery while the worker wrote");
    QVERIFY2(
        static_cast<qint64>(readOuts.deliveries()) <= frames,
        qPrintable(
            QStringLiteral("%1 deliveries in %2 frames").arg(readOuts.deliveries()).arg(frames)));
}

void ReadOutDeliveryTest::tableArrivesWholeAtShow() {
    Targets controls;
    controls.grid->setRowCount(2);
    controls.grid->setFixedRows(1);
    controls.grid->setCell(0, 0, QStringLiteral("Оставить"));
    controls.grid->setRowHeight(0, 30);
    WindowReadOuts readOuts(controls.targets());

    std::thread([&] {
        readOuts.hideTable();
        readOuts.setTableRowCount(3);
        readOuts.setTableRow(1, "/t/keep", "/t/copy", 19);
        readOuts.setTableRow(2, "/t/\xff-keep", "/t/a;/t/b;/t/c", 47);
    }).join();
    QCoreApplication::processEvents();
    QVERIFY(controls.grid->isHidden());
    QCOMPARE(controls.grid->rowCount(), 2); // nothing of the table before showTable

    std::thread([&] { readOuts.showTable(); }).join();
    StringGrid& grid = *controls.grid;
    QTRY_VERIFY(!grid.isHidden());
    QCOMPARE(grid.rowCount(), 3);
    QCOMPARE(grid.cell(0, 0), QStringLiteral("Оставить")); // the header is not the run's
    QCOMPARE(grid.cell(0, 1), QStringLiteral("/t/keep"));
    QCOMPARE(grid.cell(1, 1), QStringLiteral("/t/copy"));
    QCOMPARE(grid.rowHeight(1), 19);
    QCOMPARE(grid.cell(0, 2), QStringLiteral("/t/\uFFFD-keep")); // shown, not the bytes
    QCOMPARE(grid.cellBytes(0, 2), std::string("/t/\xff-keep")); // while the row keeps them
    QCOMPARE(grid.cell(1, 2), QStringLiteral("/t/a;/t/b;/t/c"));
    QCOMPARE(grid.rowHeight(2), 47);

    // The next run's table replaces every row but the header, a smaller one too.
    std::thread([&] {
        readOuts.setStatusText("Сканирование");
        readOuts.hideTable();
        readOuts.setTableRowCount(2);
        readOuts.setTableRow(1, "/u/keep", "/u/copy", 19);
        readOuts.showTable();
    }).join();
    QTRY_COMPARE(grid.cell(0, 1), QStringLiteral("/u/keep"));
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.fixedRows(), 1);
    QCOMPARE(grid.cell(0, 0), QStringLiteral("Оставить"));
    QCOMPARE(grid.rowHeight(0), 30);
    QCOMPARE(grid.cell(0, 1), QStringLiteral("/u/keep"));
    QCOMPARE(grid.cell(1, 1), QStringLiteral("/u/copy"));
}

void ReadOutDeliveryTest::readsAnswerFromTheWindowsCopies() {
    Targets controls;
    WindowReadOuts readOuts(controls.targets());
    readOuts.setFolderText(QStringLiteral("/home/ann/Фото/"));
    readOuts.setTableFontHeight(-11);
    std::string folder, status;
    int32_t fontHeight = 0;
    std::thread([&] {
        readOuts.setStatusText("Просмотр групп: 3/17");
        folder = readOuts.folderText();
        status = readOuts.statusText();
        fontHeight = readOuts.tableFontHeight();
    }).join();
    QCOMPARE(QByteArray::fromStdString(folder), QStringLiteral("/home/ann/Фото/").toUtf8());
    QCOMPARE(QString::fromStdString(status), QStringLiteral("Просмотр групп: 3/17"));
    QCOMPARE(fontHeight, -11);

    // A text the window writes itself is what the worker reads back, and a delivery of the
    // worker's older text no longer replaces it.
    readOuts.showStatusText(QStringLiteral("Всегда готов..."));
    QCOMPARE(QString::fromStdString(readOuts.statusText()), QStringLiteral("Всегда готов..."));
    QCoreApplication::processEvents();
    QCOMPARE(controls.status->text(), QStringLiteral("Всегда готов..."));
}

QTEST_MAIN(ReadOutDeliveryTest)
#include "read_out_delivery_test.moc"
