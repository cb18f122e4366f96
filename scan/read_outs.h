// The read-outs a scan run writes (and the folder text it reads), as the engine sees them.
//
// The worker calls every operation from its own thread, in the order the scan run produces
// them. An implementation must make writes cheap (no waiting on another thread, no allocation
// beyond copying the text) and must keep the latest value of each read-out; the window carries
// them to its own thread, the headless front end prints them, tests record every write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor {

class ReadOuts {
public:
    virtual ~ReadOuts() = default;

    // The folder field, read once at the start of a scan run.
    virtual std::string folderText() = 0;

    virtual void setStatusText(std::string_view text) = 0;
    // The status text as last written; copy grouping extends it.
    virtual std::string statusText() = 0;

    // The files-found counter (a decimal count).
    virtual void setFilesFound(std::string_view text) = 0;
    // The progress gauge, a percentage; the receiver clamps it to 0..100.
    virtual void setProgress(int percent) = 0;
    // The pair being compared; both empty between comparisons.
    virtual void setComparedPair(std::string_view first, std::string_view second) = 0;

    // The results table.
    virtual void hideTable() = 0;
    virtual void showTable() = 0;
    virtual void setTableRowCount(int32_t rows) = 0;
    virtual void setTableRow(int32_t row, std::string_view keep, std::string_view remove,
                             int32_t height) = 0;
    // The height H of the table's font, negative for a character height in pixels.
    virtual int32_t tableFontHeight() = 0;

    // A file that could not be opened or fully read; the scan run goes on without it.
    virtual void fileUnreadable(std::string_view path, std::string_view reason) = 0;
};

} // namespace vellicor
