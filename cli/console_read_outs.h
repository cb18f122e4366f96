// The read-outs of vellicor-cli: a live line on stderr while it is a terminal, a warning per
// entry left out and a note per entry passed over, and the last status text when the run ends.
#pragma once

#include "readouts/read_outs.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vellicor::cli {

class ConsoleReadOuts final : public ReadOuts {
public:
    // folderText is what the worker reads as the folder field; errorFd takes every line; live
    // says whether it is a terminal the live line may overwrite.
    ConsoleReadOuts(std::string folderText, int errorFd, bool live);

    std::string folderText() override;
    void setStatusText(std::string_view text) override;
    std::string statusText() override;
    void setFilesFound(std::string_view text) override;
    void setProgress(int percent) override;
    void setComparedPair(std::string_view first, std::string_view second) override;
    void hideTable() override {}
    void showTable() override {}
    void setTableRowCount(int32_t) override {}
    void setTableRow(int32_t, std::string_view, std::string_view, int32_t) override {}
    int32_t tableFontHeight() override { return -11; } // the window's font, for the same rows
    void leftOut(const LeftOut& entry) override;
    void note(const Note& note) override;

    // Every entry the run left out so far, in the order they came.
    std::vector<LeftOut> leftOutEntries() const;

    // Writes line and a newline, clearing the live line first.
    void say(std::string_view line);

    // Clears the live line and writes the last status text on a line of its own.
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    void showIfDue(); // with mutex_ held
    void clearLine(); // with mutex_ held
    void write(std::string_view bytes);

    mutable std::mutex mutex_;
    std::vector<LeftOut> leftOut_;
    const std::string folder_;
    const int fd_;
    const bool live_;
    // The latest value of each read-out; writes only assign, so their buffers are reused.
    std::string status_ = "Всегда готов...";
    std::string filesFound_ = "0";
    int progress_ = 0;
    std::string first_, second_;
    Clock::time_point lastShown_{};
    bool lineShown_ = false;
    std::string line_; // reused for every live line
};

} // namespace vellicor::cli
