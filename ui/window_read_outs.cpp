// WindowReadOuts: latest values under one mutex, one queued delivery at a time.
#include "ui/window_read_outs.h"

#include "ui/controls/controls.h"
#include "ui/controls/gauge.h"

#include <QFile>
#include <QMetaObject>

namespace vellicor::ui {

namespace {

// Paths are bytes; they are decoded for display only.
QString display(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

// The timer fires once per start and delivers what gathered while a frame was not yet over. It is
// precise because a coarse timer may be some percent off.
WindowReadOuts::WindowReadOuts(const ReadOutTargets& targets) : targets_(targets) {
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &WindowReadOuts::deliverPending);
}

// More than a getter: calling it at another time than a run's start would lose the reports of the
// last run.
std::string WindowReadOuts::folderText() {
    std::lock_guard lock(mutex_);
    // Read once as a scan run starts: what the last run left out no longer holds.
    leftOut_.clear();
    notes_.clear();
    failure_ = nullptr;
    return folder_;
}

void WindowReadOuts::runFailed(const std::exception_ptr& failure, std::string_view what) {
    (void)what; // English: the window words the failure itself when the run ends
    std::lock_guard lock(mutex_);
    failure_ = failure;
}

void WindowReadOuts::setStatusText(std::string_view text) {
    std::vector<GridRows> retired; // freed here on the worker's thread, after the lock
    bool mustPost;
    {
        std::lock_guard lock(mutex_);
        status_.assign(text);
        retired.swap(retired_);
        mustPost = markChanged(Status);
    }
    // Posted once the lock is released, so the mutex is not held while Qt queues the call; the
    // other setters do the same.
    if (mustPost) post();
}

std::string WindowReadOuts::statusText() {
    std::lock_guard lock(mutex_);
    return status_;
}

void WindowReadOuts::setFilesFound(std::string_view text) {
    bool mustPost;
    {
        std::lock_guard lock(mutex_);
        filesFound_.assign(text);
        mustPost = markChanged(FilesFound);
    }
    if (mustPost) post();
}

// Only the latest value is kept: 10, 11 and 12 set before one delivery reach the gauge as 12.
void WindowReadOuts::setProgress(int percent) {
    bool mustPost;
    {
        std::lock_guard lock(mutex_);
        progress_ = percent;
        mustPost = markChanged(Progress);
    }
    if (mustPost) post();
}

// Both names change under one lock, so a delivery cannot pair the first of one comparison with the
// second of another.
void WindowReadOuts::setComparedPair(std::string_view first, std::string_view second) {
    bool mustPost;
    {
        std::lock_guard lock(mutex_);
        comparedFirst_.assign(first);
        comparedSecond_.assign(second);
        mustPost = markChanged(ComparedPair);
    }
    if (mustPost) post();
}

void WindowReadOuts::hideTable() {
    bool mustPost;
    {
        std::lock_guard lock(mutex_);
        tableVisible_ = false;
        mustPost = markChanged(TableVisible);
    }
    if (mustPost) post();
}

// staging_ is used without the lock here, in setTableRowCount and in setTableRow, so all three
// must run on the same thread. Only the swap into ready_ needs the mutex.
void WindowReadOuts::showTable() {
    Table& table = staging_;
    table.unwritten.clear();
    // Collected in ascending order, which applyTable relies on to stop early.
    for (size_t r = 0; r < table.written.size(); ++r)
        if (!table.written[r]) table.unwritten.push_back(static_cast<int>(r));
    bool mustPost;
    {
        std::lock_guard lock(mutex_);
        std::swap(ready_, table); // a table never shown comes back, to be freed below
        tableVisible_ = true;
        // Set directly, since the markChanged call below decides about posting for both bits.
        changes_ |= TableRows;
        mustPost = markChanged(TableVisible);
    }
    table = Table{};
    if (mustPost) post();
}

void WindowReadOuts::setTableRowCount(int32_t rows) {
    // The grid has at least one row; a row the run does not write keeps the grid's.
    const auto count = static_cast<size_t>(std::max(rows, int32_t{1}));
    staging_ = Table{};
    // Keeps the number as given, while the vectors have at least one row. For 0 rows, one row is
    // allocated, setTableRow refuses row 0, and showTable lists it as unwritten, so the grid's own
    // row 0 is kept.
    staging_.rowCount = rows;
    staging_.rows.resize(count, StringGrid::DefaultRowHeight);
    staging_.written.assign(count, false);
}

void WindowReadOuts::setTableRow(int32_t row, std::string_view keep, std::string_view remove,
                                 int32_t height) {
    Table& table = staging_;
    if (row < 0 || row >= table.rowCount) return;
    table.rows.cell(0, row).assign(keep);
    table.rows.cell(1, row).assign(remove);
    table.rows.heights[static_cast<size_t>(row)] = height;
    table.written[static_cast<size_t>(row)] = true;
}

void WindowReadOuts::leftOut(const LeftOut& entry) {
    std::lock_guard lock(mutex_);
    leftOut_.push_back(entry);
}

void WindowReadOuts::note(const Note& note) {
    std::lock_guard lock(mutex_);
    notes_.push_back(note);
}

// Returns a copy, so the caller can walk it without the lock while a run adds more.
std::vector<LeftOut> WindowReadOuts::leftOutEntries() const {
    std::lock_guard lock(mutex_);
    return leftOut_;
}

std::vector<Note> WindowReadOuts::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

void WindowReadOuts::clearRunReports() {
    std::lock_guard lock(mutex_);
    leftOut_.clear();
    notes_.clear();
    failure_ = nullptr;
}

std::exception_ptr WindowReadOuts::runFailure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void WindowReadOuts::setFolderText(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    std::lock_guard lock(mutex_);
    folder_.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Sets the status bar directly, so it must run on the window's thread; status_ is updated too, for
// statusText.
void WindowReadOuts::showStatusText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    {
        std::lock_guard lock(mutex_);
        status_.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        // A delivery still pending need not set the status again.
        changes_ &= ~unsigned{Status};
    }
    targets_.status->setText(text);
}

// The caller must hold mutex_. Returns true only for the first change since the last delivery took
// its values; later changes just add their bit and travel with the delivery already on its way. Of
// three quick setters, the first posts and the other two do not.
bool WindowReadOuts::markChanged(Change change) {
    changes_ |= change;
    if (deliveryPending_) return false;
    deliveryPending_ = true;
    return true;
}

void WindowReadOuts::post() {
    posted_.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the old value, hence the 1 added to count this call as well.
    const int64_t pending = pendingDeliveries_.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t peak = peakPendingDeliveries_.load(std::memory_order_relaxed);
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends as soon as
    // another thread has stored a value at least as high.
    while (pending > peak && !peakPendingDeliveries_.compare_exchange_weak(peak, pending)) {
    }
    // Queued on this object, so it runs on this object's thread, and Qt drops it if the object is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            pendingDeliveries_.fetch_sub(1, std::memory_order_relaxed);
            deliverWithinFrame();
        },
        Qt::QueuedConnection);
}

// Keeps deliveries at least FrameMs apart. With no earlier delivery, a full frame counts as passed
// and it delivers at once; 5 ms after the last one, it waits FrameMs - 5. deliveryPending_ stays
// set during the wait, so further changes join without another post.
void WindowReadOuts::deliverWithinFrame() {
    const qint64 since = sinceDelivery_.isValid() ? sinceDelivery_.elapsed() : FrameMs;
    if (since >= FrameMs) return deliverPending();
    if (!frame_.isActive()) frame_.start(static_cast<int>(FrameMs - since));
}

void WindowReadOuts::deliverPending() {
    frame_.stop();
    // Restarted before the widgets are updated, so the time they take counts towards the frame.
    sinceDelivery_.start();
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        // Cleared in the same locked step that takes the changes. A setter that comes later then
        // posts anew; cleared after the lock, its change could be left with no delivery.
        deliveryPending_ = false;
        delivery.changes = std::exchange(changes_, 0);
        if (delivery.changes & Status) delivery.status = status_;
        if (delivery.changes & FilesFound) delivery.filesFound = filesFound_;
        if (delivery.changes & Progress) delivery.progress = progress_;
        if (delivery.changes & ComparedPair) {
            delivery.comparedFirst = comparedFirst_;
            delivery.comparedSecond = comparedSecond_;
        }
        // Moved out rather than copied, leaving ready_ empty until the next showTable.
        if (delivery.changes & TableRows) delivery.table = std::exchange(ready_, Table{});
        delivery.tableVisible = tableVisible_;
    }
    if (delivery.changes) ++deliveries_;
    // Must come after the lock is released: applyTable locks mutex_ again, and a std::mutex cannot
    // be locked twice by one thread.
    apply(delivery);
}

void WindowReadOuts::apply(Delivery& delivery) {
    const unsigned changes = delivery.changes;
    if (changes & FilesFound) targets_.filesFound->setText(display(delivery.filesFound));
    if (changes & Progress) targets_.progress->setProgress(delivery.progress);
    if (changes & ComparedPair) {
        targets_.comparedFirst->setText(display(delivery.comparedFirst));
        targets_.comparedSecond->setText(display(delivery.comparedSecond));
    }
    if (changes & Status) targets_.status->setText(display(delivery.status));
    // Rows go in before the visibility changes, so a table being shown already has its new
    // contents.
    if (changes & TableRows) applyTable(delivery.table);
    if (changes & TableVisible) targets_.table->setVisible(delivery.tableVisible);
}

void WindowReadOuts::applyTable(Table& table) {
    StringGrid& grid = *targets_.table;
    if (table.rowCount < 0) return;
    GridRows& rows = table.rows;
    for (const int r : table.unwritten) {
        // The list ascends, so the first row past the grid's end finishes it: with 2 grid rows and
        // 0, 5, 6 unwritten, only row 0 is copied.
        if (r >= grid.rowCount()) break;
        for (int c = 0; c < grid.colCount(); ++c) rows.cell(c, r) = grid.cellBytes(c, r);
        rows.heights[static_cast<size_t>(r)] = grid.rowHeight(r);
    }
    grid.swapRows(rows);
    // Freeing a large table's strings here would stall the window about as long as decoding
    // them did; the worker frees them at its next status text (a scan run begins with one).
    std::lock_guard lock(mutex_);
    retired_.push_back(std::move(rows));
}

} // namespace vellicor::ui
