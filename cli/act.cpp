// The words of each way a copy goes, the question, and the outcome: counts and bytes per way,
// then every copy left alone with its reason.
#include "cli/act.h"

#include "catalogue/checked.h"
#include "cli/confirm.h"
#include "cli/exit_status.h"
#include "cli/group_parts.h"
#include "handover/delete_copies.h"
#include "platform/unique_fd.h"

#include <cstdio>
#include <fcntl.h>
#include <string>

namespace vellicor::cli {
namespace {

struct Words {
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
        return {"Move",
                " to the Trash?",
                "Moved to the Trash",
                "would move to the Trash",
                "Nothing moved to the Trash.",
                "move to the Trash"};
    case CopyAction::Link:
        return {"Replace",         " by hard links to the files that stay?",
                "Linked",          "would link",
                "Nothing linked.", "link"};
    case CopyAction::Reflink:
        return {"Make",
                " share storage with the files that stay?",
                "Reflinked",
                "would reflink",
                "Nothing reflinked.",
                "reflink"};
    default:
        return {"Delete", "?", "Deleted", "would delete", "Nothing deleted.", "delete"};
    }
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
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

// Until the verified hand-over is in the build, only Delete copies is there to act with, and
// it knows nothing of protected or spared copies: an action that needs more is refused whole.
std::string missingHandOver(const ActRequest& request, const TFileTree& copyTree) {
    if (request.action != CopyAction::Delete) return "--trash, --link and --reflink";
    if (request.dryRun) return "--dry-run";
    if (!request.protectedFolders.empty()) return "acting with --keep-in";
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        if (!partsOf(*group).leftAlone.empty()) return "acting on a set with protected files";
    return {};
}

int report(const DeleteOutcome& outcome) {
    say("Deleted " + counted(outcome.deleted, "copy", "copies") + ".");
    for (const SkippedCopy& skipped : outcome.skipped)
        say("left alone: " + skipped.path + ": " + skipped.reason);
    return outcome.skipped.empty() ? kExitDone : kExitFailed;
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
    if (const std::string missing = missingHandOver(request, copyTree); !missing.empty()) {
        say("vellicor-cli: " + missing +
            " needs the verified hand-over, which this build lacks "
            "yet; nothing touched");
        return kExitUsage;
    }
    if (!request.yes && !request.dryRun) {
        if (const int status = ask(plan, words); status >= 0) return status;
    }
    return report(deleteCopies(copyTree));
}

} // namespace vellicor::cli
