// The window's side of the read-outs: the worker's writes, coalesced and shown on the window's
// thread.
//
// A write stores the latest value of its read-out under the mutex and marks it changed; a
// write that finds no delivery pending posts exactly one queued call, and the window's thread
// then applies every read-out changed since the last delivery. Events are bounded by how often
// the window's thread gets to run, not by the number of writes, and the last value always
// arrives. The table's rows are gathered as they come, in the grid's own form, and handed over
// whole at showTable, so the grid never shows half a table: the window's thread only swaps the
// rows into the grid, and the grid's previous rows go back to be freed on the worker's thread.
// Reads (the folder text, the status text, the font height) answer from copies kept here, never
// from a widget. A failed run's failure is kept rather than shown in English, for the window
// to word.
#pragma once

#include "readouts/read_outs.h"
#include "ui/controls/string_grid.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace vellicor::ui {

class Gauge;
class Label;
class StatusBar;

// The controls the read-outs are shown in.
struct ReadOutTargets {
    StatusBar* status;
    Label* filesFound;
    Gauge* progress;
    Label* comparedFirst;
    Label* comparedSecond;
    StringGrid* table;
};

class WindowReadOuts final : public QObject, public ReadOuts {
public:
    // The least time between two deliveries: a frame at 60 per second.
    static constexpr int FrameMs = 16;

    // Lives on the window's thread, like the targets.
    explicit WindowReadOuts(const ReadOutTargets& targets);

    // Worker side.
    std::string folderText() override;
    void setStatusText(std::string_view text) override;
    void runFailed(const std::exception_ptr& failure, std::string_view what) override;
    std::string statusText() override;
    void setFilesFound(std::string_view text) override;
    void setProgress(int percent) override;
    void setComparedPair(std::string_view first, std::string_view second) override;
    void hideTable() override;
    void showTable() override;
    void setTableRowCount(int32_t rows) override;
    void setTableRow(int32_t row, std::string_view keep, std::string_view remove,
                     int32_t height) override;
    int32_t tableFontHeight() override { return fontHeight_.load(std::memory_order_relaxed); }
    void leftOut(const LeftOut& entry) override;
    void note(const Note& note) override;

    // What the last scan run left out and passed over; read once it has ended.
    std::vector<LeftOut> leftOutEntries() const;
    std::vector<Note> notes() const;
    // Forgets both, for a run that ends before the worker reads the folder.
    void clearRunReports();
    // What the last scan run failed with, once it has ended; null when it did not fail.
    std::exception_ptr runFailure() const;

    // Window side.
    void setFolderText(const QString& text);
    void setTableFontHeight(int32_t height) { fontHeight_.store(height); }
    // The window writes the status text itself; the copy the worker reads follows it.
    void showStatusText(const QString& text);
    // Applies now whatever the worker changed since the last delivery, so that the window's own
    // writes that follow are not overwritten by an older delivery still queued.
    void deliverPending();

    // For tests: queued calls posted and deliveries that found something to apply.
    uint64_t postedCalls() const { return posted_.load(); }
    uint64_t deliveries() const { return deliveries_; }
    // For measuring: queued calls posted and not yet run, now and at most since creation.
    int64_t pendingDeliveries() const { return pendingDeliveries_.load(); }
    int64_t peakPendingDeliveries() const { return peakPendingDeliveries_.load(); }

private:
    enum Change : unsigned {
        Status = 1,
        FilesFound = 2,
        Progress = 4,
        ComparedPair = 8,
        TableRows = 16,
        TableVisible = 32,
    };

    struct Table {
        int32_t rowCount = -1; // -1: the run set no row count
        GridRows rows;         // at least one row once the run set a count
        std::vector<bool> written;
        // The rows the run did not write (the header): they keep what the grid shows there.
        std::vector<int> unwritten;
    };
    // What one delivery applies: only the read-outs marked in changes.
    struct Delivery {
        unsigned changes = 0;
        std::string status, filesFound, comparedFirst, comparedSecond;
        int progress = 0;
        bool tableVisible = false;
        Table table;
    };

    // Marks a change with the lock held; returns whether this write must post the delivery.
    bool markChanged(Change change);
    void post();
    void deliverWithinFrame();
    void apply(Delivery& delivery);
    void applyTable(Table& table);

    const ReadOutTargets targets_;
    QTimer frame_;                // the rest of a frame, for a delivery that came early
    QElapsedTimer sinceDelivery_; // window's thread only
    uint64_t deliveries_ = 0;     // window's thread only
    std::atomic<int32_t> fontHeight_{-11};
    std::atomic<uint64_t> posted_{0};
    std::atomic<int64_t> pendingDeliveries_{0};
    std::atomic<int64_t> peakPendingDeliveries_{0};

    mutable std::mutex mutex_;
    std::vector<LeftOut> leftOut_; // of the run under way or the last one
    std::vector<Note> notes_;
    std::exception_ptr failure_; // of the run under way or the last one
    bool deliveryPending_ = false;
    unsigned changes_ = 0;
    std::string folder_;
    std::string status_{"Всегда готов..."};
    std::string filesFound_;
    int progress_ = 0;
    std::string comparedFirst_, comparedSecond_;
    bool tableVisible_ = false;
    Table ready_;                   // the last whole table, not yet shown
    std::vector<GridRows> retired_; // rows the grid gave up, for the worker to free

    Table staging_; // the table being filled: the worker's own, touched only from its thread
};

} // namespace vellicor::ui
