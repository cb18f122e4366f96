// The read-outs a scan run writes (and the folder text it reads), as the engine sees them.
//
// The worker calls every operation from its own thread, in the order the scan run produces
// them. An implementation must make writes cheap (no waiting on another thread, no allocation
// beyond copying the text) and must keep the latest value of each read-out; the window carries
// them to its own thread, the headless front end prints them, tests record every write.
#pragma once

#include "platform/failure.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vellicor {

// A file or folder that a scan run meant to look at and could not: it is missing from the
// results, and every front end names it with its reason.
struct LeftOut {
    std::string path; // the bytes as the file system gave them
    Problem problem;
};

// Something a scan run passed over on purpose; not a failure, but worth a word.
enum class NoteKind : uint8_t {
    SecondView,       // a folder already walked under another path (a bind mount, a loop)
    PseudoFileSystem, // a kernel pseudo file system below the root: not entered
    OtherFileSystem,  // another file system than its FOLDER's, with one file system chosen
    OverlayLayer,     // a layer of an overlay mount walked as its merged view (other: the view)
    FolderGivenTwice, // a FOLDER already walked, given twice or inside an earlier one (other:
                      // the FOLDER it was walked below)
    LeftByStoppedRun, // a private name or journal a stopped hand-over left (other: the folder
                      // to give --recover); recorded, never acted on
    Vanished,         // an entry gone between the listing and its examination or opening
    ExcludeUnused,    // an exclude pattern that matched nothing (path: the pattern as given)
    ReadOnlySnapshot, // the top of a read-only snapshot: its files are recorded, never acted on
                      // and never kept in place of a live copy
};

struct Note {
    std::string path;
    NoteKind kind;
    std::string other; // for SecondView: the path under which the folder was walked, if known
};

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

    // Something the run could not look at; the run goes on without it.
    virtual void leftOut(const LeftOut& entry) = 0;
    // Something the run passed over on purpose.
    virtual void note(const Note& note) = 0;

    // The scan run failed with failure (what() is its text, in English): the status text says
    // so. A front end that words failures itself keeps the failure instead.
    virtual void runFailed(const std::exception_ptr& failure, std::string_view what) {
        (void)failure;
        setStatusText(std::string("Ошибка сканирования: ").append(what));
    }
};

} // namespace vellicor
