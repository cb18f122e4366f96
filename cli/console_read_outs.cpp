// Latest values under one mutex; a write shows them only when 100 ms have passed since the
// last showing, so a million writes cost a million assignments and about ten lines a second.
#include "cli/console_read_outs.h"

#include "cli/live_line.h"
#include "cli/wording.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vellicor::cli {
namespace {

// Keeps one self-overwriting line on a terminal and prints lasting lines between its updates. Each
// setter stores its value and calls showIfDue; lasting lines call clearLine first, and the live
// line returns with the next setter that is due. Every field that changes is guarded by mutex_.
// The private helpers expect it to be held, and as std::mutex is not recursive, no public method
// may call another that locks.
constexpr auto kShowEvery = std::chrono::milliseconds(100);
constexpr std::string_view kClearLine = "\r\x1b[K";

int terminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    // Used when fd is no terminal or reports a width of 0.
    return 80;
}

} // namespace

ConsoleReadOuts::ConsoleReadOuts(std::string folderText, int errorFd, bool live)
    : folder_(std::move(folderText)), fd_(errorFd), live_(live) {}

std::string ConsoleReadOuts::folderText() {
    // Needs no lock, since folder_ is const.
    return folder_;
}

void ConsoleReadOuts::setStatusText(std::string_view text) {
    std::lock_guard lock(mutex_);
    status_.assign(text);
    showIfDue();
}

std::string ConsoleReadOuts::statusText() {
    std::lock_guard lock(mutex_);
    return status_;
}

void ConsoleReadOuts::setFilesFound(std::string_view text) {
    std::lock_guard lock(mutex_);
    filesFound_.assign(text);
    showIfDue();
}

void ConsoleReadOuts::setProgress(int percent) {
    std::lock_guard lock(mutex_);
    progress_ = percent;
    showIfDue();
}

void ConsoleReadOuts::setComparedPair(std::string_view first, std::string_view second) {
    std::lock_guard lock(mutex_);
    first_.assign(first);
    second_.assign(second);
    showIfDue();
}

void ConsoleReadOuts::leftOut(const LeftOut& entry) {
    std::lock_guard lock(mutex_);
    leftOut_.push_back(entry);
    clearLine();
    write("warning: " + describe(entry) + "\n");
}

void ConsoleReadOuts::note(const Note& note) {
    std::lock_guard lock(mutex_);
    clearLine();
    write("note: " + describe(note) + "\n");
}

std::vector<LeftOut> ConsoleReadOuts::leftOutEntries() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so later entries do not alter what the caller holds.
    return leftOut_;
}

void ConsoleReadOuts::say(std::string_view line) {
    std::lock_guard lock(mutex_);
    clearLine();
    write(line);
    write("\n");
}

void ConsoleReadOuts::finish() {
    std::lock_guard lock(mutex_);
    clearLine();
    // Written even when not live, so a redirected stderr still gets the last status.
    write(status_ + "\n");
}

void ConsoleReadOuts::showIfDue() {
    if (!live_) return;
    const Clock::time_point now = Clock::now();
    // The value is already stored, so skipping loses nothing: the next due update shows it.
    if (now - lastShown_ < kShowEvery) return;
    lastShown_ = now;
    // The width is asked for on every showing, so a resized window is followed.
    composeLiveLine(line_, {progress_, filesFound_, status_, first_, second_},
                    terminalColumns(fd_));
    write(line_);
    lineShown_ = true;
}

void ConsoleReadOuts::clearLine() {
    if (!lineShown_) return;
    write(kClearLine);
    lineShown_ = false;
}

void ConsoleReadOuts::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return; // stderr gone: nothing better to do with a read-out
        // write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace vellicor::cli
