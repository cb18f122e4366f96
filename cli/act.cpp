// The words of each way a copy goes, the question, and the outcome: counts and bytes per way,
// then every copy left alone with its reason.
#include "cli/act.h"

#include "catalogue/checked.h"
#include "cli/confirm.h"
#include "cli/exit_status.h"
#include "cli/say.h"
#include "detect/readable_size.h"
#include "handover/handover.h"
#include "platform/unique_fd.h"
#include "results/partition.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stop_token>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellicor::cli {
namespace {

struct Words {
    Way way;
    const char* ask;    // "Delete 2 copies in 1 group, 10 bytes" + askEnd + "?"
    const char* askEnd; // ", to the Trash"; empty for Delete
    const char* done;   // "Deleted 2 copies"
    const char* would;  // "would delete: PATH"
    const char* none;   // when the answer is no
    const char* verb;   // "cannot delete here"
};

Words wordsFor(CopyAction action) {
    switch (action) {
    case CopyAction::Trash:
        return {.way = Way::Trash,
                .ask = "Move",
                .askEnd = ", to the Trash",
                .done = "Trashed",
                .would = "would move to the Trash",
                .none = "Nothing moved to the Trash.",
                .verb = "move to the Trash"};
    case CopyAction::Link:
        return {.way = Way::Link,
                .ask = "Replace",
                .askEnd = ", by hard links to the files that stay",
                .done = "Linked",
                .would = "would link",
                .none = "Nothing linked.",
                .verb = "link"};
    case CopyAction::Reflink:
        return {.way = Way::Reflink,
                .ask = "Make",
                .askEnd = ", share storage with the files that stay",
                .done = "Reflinked",
                .would = "would reflink",
                .none = "Nothing reflinked.",
                .verb = "reflink"};
    default:
        return {.way = Way::Delete,
                .ask = "Delete",
                .askEnd = "",
                .done = "Deleted",
                .would = "would delete",
                .none = "Nothing deleted.",
                .verb = "delete"};
    }
}

// "3.0 MiB (3,145,728 bytes) freed" when every copy's blocks came back for certain; "up to"
// adds the copies whose file system cannot tell, and the copies whose blocks something else
// still holds are summed apart.
std::string freedLine(const HandOverSummary& summary) {
    std::string line = readableSize(summary.bytesFreed, EnglishSizes) + " freed";
    if (summary.copiesUnknown > 0)
        line +=
            " for certain, " +
            readableSize(checkedAdd(summary.bytesFreed, summary.bytesUnknown), EnglishSizes, true) +
            " with " + counted(summary.copiesUnknown, "copy", "copies") +
            (summary.copiesUnknown == 1
                 ? " whose file system cannot tell whether its blocks are shared"
                 : " whose file systems cannot tell whether their blocks are shared");
    if (summary.copiesHeld > 0)
        line += "; " + readableSize(summary.bytesHeld, EnglishSizes) + " still held elsewhere by " +
                counted(summary.copiesHeld, "copy", "copies") +
                " (other names, shared extents or an overlay's lower layer)";
    return line;
}

std::string bytesLine(Way way, const HandOverSummary& summary) {
    switch (way) {
    case Way::Reflink:
        return std::to_string(summary.bytesShared) + " bytes now share storage";
    case Way::Trash:
        return std::to_string(summary.bytesUpTo) + " bytes, freed once the Trash is emptied";
    default:
        return freedLine(summary);
    }
}

// The question; returns the exit status to end with, or -1 to go on.
int ask(const TablePlan& plan, const Words& words) {
    const Answer answer = askOnTerminal(
        std::string(words.ask) + " " + counted(plan.copies, "copy", "copies") + " in " +
        counted(plan.setsActedOn, "group", "groups") + ", " +
        readableSize(plan.bytes, EnglishSizes, plan.upTo) + words.askEnd + "? [y/N] ");
    if (answer == Answer::Yes) return -1;
    if (answer == Answer::NoTerminal) {
        say("vellicor-cli: no terminal to ask; nothing touched");
        return kExitUsage;
    }
    say(words.none);
    return kExitFailed;
}

// On a terminal, "45 of 100 copies" on one line that overwrites itself, ten times a second at
// most, and is cleared before any other line. A write that fails (a terminal hung up) asks
// for a stop.
class Gauge {
public:
    Gauge(bool live, std::stop_source& stop) : live_(live), stop_(stop) {}
    Gauge(const Gauge&) = delete;
    Gauge& operator=(const Gauge&) = delete;

    std::function<void(int64_t, int64_t)> callback() {
        if (!live_) return {};
        return [this](int64_t done, int64_t total) { show(done, total); };
    }
    void clear() {
        if (shown_ && std::fputs("\r\x1b[K", stderr) == EOF) stop_.request_stop();
        shown_ = false;
    }

private:
    void show(int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        if (std::fprintf(stderr, "\r%lld of %lld copies\x1b[K", static_cast<long long>(done),
                         static_cast<long long>(total)) < 0)
            stop_.request_stop();
        shown_ = true;
    }

    const bool live_;
    std::stop_source& stop_;
    bool shown_ = false;
    // The clock's epoch, normally far more than 100 ms ago, so that the first update is drawn at
    // once.
    std::chrono::steady_clock::time_point last_{};
};

// The outcome as the hand-over gives it, copy by copy: what is left alone (and, in a dry run,
// what would go) is written at once, so that a reader that has gone is noticed while copies
// are still to go, and a line that cannot be written asks for a stop: no copy goes that
// nobody hears of. The rest is counted for the lines at the end.
class OutcomeLines {
public:
    OutcomeLines(const Words& words, const ActRequest& request, Gauge& gauge,
                 std::stop_source& stop)
        : words_(words), request_(request), gauge_(gauge), stop_(stop) {}

    void add(const CopyOutcome& outcome) {
        switch (outcome.state) {
        case CopyState::Done:
            return;
        case CopyState::WouldGo:
            return write(std::string(words_.would) + ": " + outcome.path);
        case CopyState::NothingToDo:
            ++(outcome.reason == Reason::EmptyFile          ? empty_
               : outcome.reason == Reason::DeletedWhileOpen ? deletedWhileOpen_
                                                            : shared_);
            if (request_.verbose)
                write("note: " + outcome.path + ": " +
                      describe(outcome.reason, outcome.error, outcome.detail));
            return;
        case CopyState::Stranded:
            ++leftAlone_;
            return write("left under a private name: " + outcome.strandedAt + " (its name " +
                         outcome.path + " was taken meanwhile): " + why(outcome));
        case CopyState::LeftAlone:
            break;
        }
        // Named in the notes before the listing: left alone on purpose, not for a fault.
        if (isChoice(outcome.reason)) return;
        if (outcome.reason == Reason::Stopped) {
            if (request_.verbose) notReached_.push_back(outcome.path);
            ++notReachedCount_;
            return;
        }
        ++leftAlone_;
        write(std::string(request_.dryRun ? "would leave alone: " : "left alone: ") + outcome.path +
              ": " + why(outcome));
    }

    // The copies that needed nothing, and those a stop kept from their turn.
    void sayCounts() {
        if (empty_ > 0)
            say("note: " + counted(empty_, "empty copy", "empty copies") +
                " passed over: a link or reflink of an empty file saves nothing.");
        if (shared_ > 0)
            say("note: " + counted(shared_, "copy", "copies") +
                " passed over: already sharing all storage with the file that stays.");
        if (deletedWhileOpen_ > 0)
            say("note: " + counted(deletedWhileOpen_, "copy", "copies") +
                " passed over: deleted while still open, kept under a hidden name until closed.");
        for (const std::string& path : notReached_) say("not reached: " + path);
        if (notReachedCount_ > 0)
            say(counted(notReachedCount_, "copy", "copies") + " not reached: nothing was done to " +
                (notReachedCount_ == 1 ? "it" : "them"));
    }
    int64_t leftAlone() const { return leftAlone_; }

private:
    static std::string why(const CopyOutcome& outcome) {
        return describe(outcome.reason, outcome.error, outcome.detail);
    }
    void write(const std::string& line) {
        gauge_.clear();
        if (!say(line)) stop_.request_stop();
    }

    const Words& words_;
    const ActRequest& request_;
    Gauge& gauge_;
    std::stop_source& stop_;
    int64_t leftAlone_ = 0, empty_ = 0, shared_ = 0, deletedWhileOpen_ = 0, notReachedCount_ = 0;
    std::vector<std::string> notReached_; // with --verbose
};

int reportDryRun(const HandOverResult& result, OutcomeLines& lines) {
    say("Dry run: " + counted(result.summary.wouldGo, "copy", "copies") + " would go, " +
        std::to_string(lines.leftAlone()) + " would be left alone; nothing was touched.");
    lines.sayCounts();
    return lines.leftAlone() == 0 && !result.summary.stopped ? kExitDone : kExitFailed;
}

// Journals a copy's turn could not remove (known only once its batch's end was flushed);
// returns how many.
int64_t reportLeftJournals(const HandOverResult& result) {
    int64_t count = 0;
    for (const CopyOutcome& outcome : result.outcomes) {
        if (outcome.leftJournal.empty()) continue;
        ++count;
        say(describeLeftJournal(outcome));
    }
    return count;
}

int report(const HandOverResult& result, const Words& words, OutcomeLines& lines) {
    const HandOverSummary& summary = result.summary;
    say(std::string(words.done) + " " + counted(summary.done, "copy", "copies") + "; " +
        bytesLine(words.way, summary) + ".");
    if (lines.leftAlone() > 0)
        say(counted(lines.leftAlone(), "copy was", "copies were") + " left alone.");
    lines.sayCounts();
    const int64_t journals = reportLeftJournals(result);
    return lines.leftAlone() == 0 && journals == 0 && !summary.stopped ? kExitDone : kExitFailed;
}

void sayWhyStopped(const HandOverSummary& summary) {
    if (!summary.stopped) return;
    say(StopOnSignals::signalNumber() != 0
            ? "Stopped by a signal before every copy had its turn."
            : "Stopped before every copy had its turn: the outcome could not be written.");
}

// SIGINT, SIGTERM and SIGHUP let the copy in hand finish or go back; once the outcome is
// written, the signal ends the process as it asked.
int handOverAndReport(const TFileTree& copyTree, const ActRequest& request, const Words& words) {
    int status = kExitFailed;
    int signal = 0;
    {
        const StopOnSignals stopOnSignals;
        std::stop_source stop;
        Gauge gauge(::isatty(STDERR_FILENO) == 1, stop);
        OutcomeLines lines(words, request, gauge, stop);
        const HandOverResult result = handOver(
            copyTree, {.way = words.way,
                       .protectedFolders = request.protectedFolders,
                       .dryRun = request.dryRun,
                       .progress = gauge.callback(),
                       .onOutcome = [&lines](const CopyOutcome& outcome) { lines.add(outcome); },
                       .stop = stop.get_token(),
                       .roots = request.roots});
        gauge.clear();
        status = request.dryRun ? reportDryRun(result, lines) : report(result, words, lines);
        sayWhyStopped(result.summary);
        signal = StopOnSignals::signalNumber();
    }
    if (signal != 0) std::raise(signal);
    return status;
}

} // namespace

int checkCanAsk(const ActRequest& request) {
    if (request.yes || request.dryRun) return kExitDone;
    // Opening the terminal is the whole test; the temporary descriptor is gone after the
    // condition, and askOnTerminal opens the device anew. O_NOCTTY keeps the open from giving the
    // process a controlling terminal it did not have.
    if (UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC))) return kExitDone;
    say("vellicor-cli: no terminal to ask before acting on the copies; nothing scanned, nothing "
        "touched (--yes acts without asking)");
    return kExitUsage;
}

int actOnCopies(const TFileTree& copyTree, const ActRequest& request) {
    const Words words = wordsFor(request.action);
    const TablePlan plan = planOf(copyTree);
    if (plan.copies == 0) {
        say("No duplicate found.");
        return kExitDone;
    }
    // A file system that cannot share storage refuses every copy alike: say it once. Every
    // other way is judged copy by copy.
    if (const WayCheck check = words.way == Way::Reflink
                                   ? wayCanWork(words.way, copyTree, request.roots)
                                   : WayCheck{.canWork = true};
        !check.canWork) {
        say("vellicor-cli: cannot " + std::string(words.verb) +
            " here: " + describe(check.reason, check.error) + "; nothing touched");
        return kExitFailed;
    }
    if (!request.yes && !request.dryRun) {
        if (const int status = ask(plan, words); status >= 0) return status;
    }
    return handOverAndReport(copyTree, request, words);
}

} // namespace vellicor::cli
