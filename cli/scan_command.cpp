// One scan run at normal priority, then the listing, then (when asked) Delete copies.
#include "cli/scan_command.h"

#include "cli/confirm.h"
#include "cli/console_read_outs.h"
#include "cli/listing.h"
#include "handover/delete_copies.h"
#include "platform/path_open.h"
#include "scan/scan_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vellicor::cli {
namespace {

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

// FOLDER with one trailing "/", as the window's folder field holds it: the worker takes the
// root as all of it but the last character, so "/" gives the empty root.
std::string folderText(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/";
}

// Why FOLDER cannot be scanned; empty when it can.
std::string folderProblem(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) return {};
    if (errno == ENOTDIR) return "not a folder";
    return std::strerror(errno);
}

std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Delete copies follows no link on any path, so a FOLDER reached through one would see every
// copy refused after the whole scan; and without a terminal there is nobody to ask. Both are
// told before anything is scanned.
int checkCanDelete(const std::string& text, bool yes) {
    if (!openParentNoFollow(text + "probe").fd) {
        say("vellicor-cli: cannot delete below '" + text +
            "': its path goes through a symbolic link, and deletion never follows one; "
            "give the folder's real path");
        return kExitUsage;
    }
    if (!yes && !UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC))) {
        say("vellicor-cli: no terminal to ask before deleting; nothing scanned, nothing deleted "
            "(--yes deletes without asking)");
        return kExitUsage;
    }
    return kExitDone;
}

void report(const DeleteOutcome& outcome) {
    say("Deleted " + counted(outcome.deleted, "copy", "copies") + ".");
    for (const SkippedCopy& skipped : outcome.skipped)
        say("not deleted: " + skipped.path + ": " + skipped.reason);
}

int deleteListed(const TFileTree& copyTree, bool yes) {
    const DeletePlan plan = planDeletion(copyTree);
    if (plan.copies == 0) {
        say("No duplicate found.");
        return kExitDone;
    }
    if (!yes) {
        const Answer answer =
            askOnTerminal("Delete " + counted(plan.copies, "copy", "copies") + " in " +
                          counted(plan.groups, "group", "groups") + "? [y/N] ");
        if (answer == Answer::NoTerminal) {
            say("vellicor-cli: no terminal to ask before deleting; nothing deleted");
            return kExitUsage;
        }
        if (answer == Answer::No) {
            say("Nothing deleted.");
            return kExitFailed;
        }
    }
    const DeleteOutcome outcome = deleteCopies(copyTree);
    report(outcome);
    return outcome.skipped.empty() ? kExitDone : kExitFailed;
}

} // namespace

int runScanCommand(const Options& options) {
    if (const std::string problem = folderProblem(options.folder); !problem.empty()) {
        say("vellicor-cli: cannot scan '" + options.folder + "': " + problem);
        return kExitUsage;
    }
    const std::string text = folderText(options.folder);
    if (options.deleteCopies) {
        if (const int status = checkCanDelete(text, options.yes); status != kExitDone)
            return status;
    }
    ConsoleReadOuts readOuts(text, STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
    TScanThread worker(readOuts, ScanOptions{.idlePriority = false});
    worker.Resume();
    worker.waitUntilSuspended();
    readOuts.finish();
    if (worker.LastRunFailed()) return kExitFailed;
    if (!writeCopyGroups(*worker.CopyTree, options.nullSeparated, stdout)) {
        say(std::string("vellicor-cli: cannot write the listing: ") + std::strerror(errno));
        return kExitFailed;
    }
    return options.deleteCopies ? deleteListed(*worker.CopyTree, options.yes) : kExitDone;
}

} // namespace vellicor::cli
