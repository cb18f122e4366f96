// The words of each way a copy goes, the question, and the outcome: counts and bytes per way,
// then every copy left alone with its reason.
#include "cli/act.h"

#include "catalogue/checked.h"
#include "cli/confirm.h"
#include "cli/exit_status.h"
#include "cli/group_parts.h"
#include "cli/say.h"
#include "handover/handover.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace vellicor::cli {
namespace {

struct Words {
    Way way;
    const char* ask;    // "Delete 2 copies in 1 group (10 bytes)" + askEnd
    const char* askEnd; // "?"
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
                .askEnd = " to the Trash?",
                .done = "Trashed",
                .would = "would move to the Trash",
                .none = "Nothing moved to the Trash.",
                .verb = "move to the Trash"};
    case CopyAction::Link:
        return {.way = Way::Link,
                .ask = "Replace",
                .askEnd = " by hard links to the files that stay?",
                .done = "Linked",
                .would = "would link",
                .none = "Nothing linked.",
                .verb = "link"};
    case CopyAction::Reflink:
        return {.way = Way::Reflink,
                .ask = "Make",
                .askEnd = " share storage with the files that stay?",
                .done = "Reflinked",
                .would = "would reflink",
                .none = "Nothing reflinked.",
                .verb = "reflink"};
    default:
        return {.way = Way::Delete,
                .ask = "Delete",
                .askEnd = "?",
                .done = "Deleted",
                .would = "would delete",
                .none = "Nothing deleted.",
                .verb = "delete"};
    }
}

struct Planned {
    int64_t groups = 0, copies = 0, bytes = 0;
};

Planned planned(const TFileTree& copyTree) {
    Planned plan;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const GroupParts parts = partsOf(*group);
        if (parts.copies.empty()) continue;
        plan.groups = checkedAdd(plan.groups, 1);
        plan.copies = checkedAdd(plan.copies, static_cast<int64_t>(parts.copies.size()));
        plan.bytes = checkedAdd(plan.bytes, parts.copyBytes);
    }
    return plan;
}

// Protected and spared copies were named in the notes before the listing: they are left alone
// on purpose, not for a fault.
bool onPurpose(const CopyOutcome& outcome) {
    return outcome.reason == Reason::Protected || outcome.reason == Reason::Spared;
}

std::string bytesLine(Way way, const HandOverSummary& summary) {
    const std::string freed = std::to_string(summary.bytesFreed) + " bytes freed";
    switch (way) {
    case Way::Reflink:
        return std::to_string(summary.bytesShared) + " bytes now share storage";
    case Way::Trash:
        return std::to_string(summary.bytesUpTo) + " bytes, freed once the Trash is emptied";
    default:
        if (summary.bytesUpTo <= summary.bytesFreed) return freed;
        return "up to " + std::to_string(summary.bytesUpTo) + " bytes freed (" + freed +
               " for certain; the other copies have more names)";
    }
}

// Every copy that did not go, with its reason; returns how many.
int64_t reportLeftAlone(const HandOverResult& result, const char* label) {
    int64_t count = 0;
    for (const CopyOutcome& outcome : result.outcomes) {
        if (outcome.state == CopyState::Done || outcome.state == CopyState::WouldGo ||
            onPurpose(outcome))
            continue;
        ++count;
        const std::string why = describe(outcome);
        if (outcome.state == CopyState::Stranded)
            say("left under a private name: " + outcome.strandedAt + " (its name " + outcome.path +
                " was taken meanwhile): " + why);
        else
            say(std::string(label) + outcome.path + ": " + why);
    }
    return count;
}

int reportDryRun(const HandOverResult& result, const Words& words) {
    for (const CopyOutcome& outcome : result.outcomes)
        if (outcome.state == CopyState::WouldGo)
            say(std::string(words.would) + ": " + outcome.path);
    const int64_t leftAlone = reportLeftAlone(result, "would leave alone: ");
    say("Dry run: " + counted(result.summary.wouldGo, "copy", "copies") + " would go, " +
        std::to_string(leftAlone) + " would be left alone; nothing was touched.");
    return leftAlone == 0 ? kExitDone : kExitFailed;
}

// Journals a copy's turn could not remove; returns how many.
int64_t reportLeftJournals(const HandOverResult& result) {
    int64_t count = 0;
    for (const CopyOutcome& outcome : result.outcomes) {
        if (outcome.leftJournal.empty()) continue;
        ++count;
        say(describeLeftJournal(outcome));
    }
    return count;
}

int report(const HandOverResult& result, const Words& words) {
    const HandOverSummary& summary = result.summary;
    say(std::string(words.done) + " " + counted(summary.done, "copy", "copies") + "; " +
        bytesLine(words.way, summary) + ".");
    const int64_t leftAlone = reportLeftAlone(result, "left alone: ");
    if (leftAlone > 0) say(counted(leftAlone, "copy was", "copies were") + " left alone.");
    const int64_t journals = reportLeftJournals(result);
    if (summary.stopped) say("Stopped by a signal before every copy had its turn.");
    return leftAlone == 0 && journals == 0 && !summary.stopped ? kExitDone : kExitFailed;
}

// The question; returns the exit status to end with, or -1 to go on.
int ask(const Planned& plan, const Words& words) {
    const Answer answer =
        askOnTerminal(std::string(words.ask) + " " + counted(plan.copies, "copy", "copies") +
                      " in " + counted(plan.groups, "group", "groups") + " (" +
                      std::to_string(plan.bytes) + " bytes)" + words.askEnd + " [y/N] ");
    if (answer == Answer::Yes) return -1;
    if (answer == Answer::NoTerminal) {
        say("vellicor-cli: no terminal to ask; nothing touched");
        return kExitUsage;
    }
    say(words.none);
    return kExitFailed;
}

// On a terminal, "45 of 100 copies" on one line that overwrites itself, ten times a second at
// most, and is cleared before the outcome.
class Gauge {
public:
    explicit Gauge(bool live) : live_(live) {}
    Gauge(const Gauge&) = delete;
    Gauge& operator=(const Gauge&) = delete;

    std::function<void(int64_t, int64_t)> callback() {
        if (!live_) return {};
        return [this](int64_t done, int64_t total) { show(done, total); };
    }
    void clear() {
        if (shown_) std::fputs("\r\x1b[K", stderr);
        shown_ = false;
    }

private:
    void show(int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::fprintf(stderr, "\r%lld of %lld copies\x1b[K", static_cast<long long>(done),
                     static_cast<long long>(total));
        shown_ = true;
    }

    const bool live_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// SIGINT and SIGTERM let the copy in hand finish or go back; once the outcome is written, the
// signal ends the process as it asked.
int handOverAndReport(const TFileTree& copyTree, const ActRequest& request, const Words& words) {
    int status = kExitFailed;
    int signal = 0;
    {
        const StopOnSignals stopOnSignals;
        Gauge gauge(::isatty(STDERR_FILENO) == 1);
        const HandOverResult result =
            handOver(copyTree, {.way = words.way,
                                .protectedFolders = request.protectedFolders,
                                .dryRun = request.dryRun,
                                .progress = gauge.callback(),
                                .stop = {}});
        gauge.clear();
        status = request.dryRun ? reportDryRun(result, words) : report(result, words);
        signal = StopOnSignals::signalNumber();
    }
    if (signal != 0) std::raise(signal);
    return status;
}

} // namespace

int checkCanAsk(const ActRequest& request) {
    if (request.yes || request.dryRun) return kExitDone;
    if (UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC))) return kExitDone;
    say("vellicor-cli: no terminal to ask before acting on the copies; nothing scanned, nothing "
        "touched (--yes acts without asking)");
    return kExitUsage;
}

int actOnCopies(const TFileTree& copyTree, const ActRequest& request) {
    const Words words = wordsFor(request.action);
    const Planned plan = planned(copyTree);
    if (plan.copies == 0) {
        say("No duplicate found.");
        return kExitDone;
    }
    // A file system that cannot share storage refuses every copy alike: say it once. Every
    // other way is judged copy by copy.
    if (const WayCheck check =
            words.way == Way::Reflink ? wayCanWork(words.way, copyTree) : WayCheck{.canWork = true};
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
