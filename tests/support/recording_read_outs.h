// A ReadOuts that keeps every write in order, so tests can assert whole sequences.
#pragma once

#include "readouts/read_outs.h"

#include <mutex>
#include <string>
#include <vector>

namespace vellicor::testing {

// Defaulted equality compares both texts and the height, so a test can check a whole vector of
// rows with one comparison.
struct TableRow {
    std::string keep, remove;
    int32_t height = 0;
    bool operator==(const TableRow&) const = default;
};

// Each recording override does its work under one lock: it stores the typed value or table state,
// then appends a line to events. The typed members show what was written, while events alone shows
// the order between different kinds of write.
class RecordingReadOuts : public ReadOuts {
public:
    explicit RecordingReadOuts(std::string folder = "/") : folder_(std::move(folder)) {}

    void setFolder(std::string folder) {
        std::lock_guard lock(mutex_);
        folder_ = std::move(folder);
    }
    // Returns a copy made under the lock, so a later setFolder cannot change the text a caller
    // already holds.
    std::string folderText() override {
        std::lock_guard lock(mutex_);
        return folder_;
    }
    void setStatusText(std::string_view text) override {
        std::lock_guard lock(mutex_);
        status.emplace_back(text);
        events.push_back("status: " + std::string(text));
    }
    std::string statusText() override {
        std::lock_guard lock(mutex_);
        // Until the first setStatusText this fixed text stands in; the status list itself stays
        // empty, so tests see only real writes.
        return status.empty() ? std::string("Всегда готов...") : status.back();
    }
    void setFilesFound(std::string_view text) override {
        std::lock_guard lock(mutex_);
        filesFound.emplace_back(text);
        events.push_back("found: " + std::string(text));
    }
    void setProgress(int percent) override {
        std::lock_guard lock(mutex_);
        progress.push_back(percent);
        events.push_back("progress: " + std::to_string(percent));
    }
    void setComparedPair(std::string_view first, std::string_view second) override {
        std::lock_guard lock(mutex_);
        pairs.emplace_back(std::string(first), std::string(second));
        events.push_back("pair: " + std::string(first) + " | " + std::string(second));
    }
    void hideTable() override {
        std::lock_guard lock(mutex_);
        tableVisible = false;
        events.push_back("table: hide");
    }
    void showTable() override {
        std::lock_guard lock(mutex_);
        tableVisible = true;
        events.push_back("table: show");
    }
    void setTableRowCount(int32_t count) override {
        std::lock_guard lock(mutex_);
        rowCount = count;
        // A negative count would turn into a huge size_t, so it becomes 0 here, while rowCount and
        // the event keep the number as given. Resizing keeps earlier rows: going from 5 to 3
        // leaves the first three with their texts.
        rows.resize(static_cast<size_t>(count > 0 ? count : 0));
        events.push_back("table: rows " + std::to_string(count));
    }
    void setTableRow(int32_t row, std::string_view keep, std::string_view remove,
                     int32_t height) override {
        std::lock_guard lock(mutex_);
        // A row outside the current size is not stored but still leaves an event: with 3 rows,
        // writing row 3 changes nothing in rows and adds "table: row 3".
        if (row >= 0 && static_cast<size_t>(row) < rows.size())
            rows[static_cast<size_t>(row)] = {std::string(keep), std::string(remove), height};
        events.push_back("table: row " + std::to_string(row));
    }
    int32_t tableFontHeight() override { return -11; }
    void leftOut(const LeftOut& entry) override {
        std::lock_guard lock(mutex_);
        unreadable.emplace_back(entry.path);
        // Pushed together with unreadable, so the same index in both lists means the same entry.
        leftOutEntries.push_back(entry);
        events.push_back("left out: " + entry.path + ": " +
                         std::to_string(static_cast<int>(entry.problem.failure)));
    }
    void note(const Note& note) override {
        std::lock_guard lock(mutex_);
        notes.push_back(note);
        events.push_back("note: " + note.path);
    }

    // The paths of the notes of entries gone while the run looked at them.
    std::vector<std::string> vanished() const {
        // Reads notes without the lock, so it too must wait until the run has ended.
        std::vector<std::string> out;
        for (const Note& note : notes)
            if (note.kind == NoteKind::Vanished) out.push_back(note.path);
        return out;
    }

    // Everything below is written by the worker; read it only once the run has ended.
    std::vector<std::string> status;
    std::vector<std::string> filesFound;
    std::vector<int> progress;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> unreadable; // the paths of leftOutEntries
    std::vector<LeftOut> leftOutEntries;
    std::vector<Note> notes;
    std::vector<TableRow> rows; // index 0 is the header row, never written by a scan run
    std::vector<std::string> events;
    // Starts at 2 while rows starts empty; the two are first set together by setTableRowCount, and
    // rows written before that are not stored.
    int32_t rowCount = 2;
    bool tableVisible = true;

private:
    // Not recursive: a method holding it must not call another one that locks.
    std::mutex mutex_;
    std::string folder_;
};

} // namespace vellicor::testing
