// One scan run at normal priority, then the listing or the document, then (when asked) the
// copies handed over; and the two commands that need no scan: --apply and --recover.
#include "cli/scan_command.h"

#include "cli/act.h"
#include "cli/console_read_outs.h"
#include "cli/json_document.h"
#include "cli/listing.h"
#include "cli/plan.h"
#include "cli/say.h"
#include "handover/handover.h"
#include "scan/folder_check.h"
#include "scan/scan_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vellicor::cli {
namespace {

// FOLDER with one trailing "/", as the window's folder field holds it: the worker takes the
// root as all of it but the last character, so "/" gives the empty root.
std::string folderText(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/";
}

std::string refusalText(const FolderVerdict& verdict) {
    switch (verdict.refusal) {
    case FolderRefusal::NotAFolder:
        return "not a folder";
    case FolderRefusal::PseudoFileSystem:
        return "a kernel pseudo file system, which holds no files to compare";
    case FolderRefusal::ThroughLink:
        return "its path goes through a symbolic link, and acting on copies never follows one; "
               "give the folder's real path";
    default:
        return verdict.error ? std::strerror(verdict.error) : "cannot be used";
    }
}

// Every FOLDER and every protected folder must be usable before anything is scanned.
int checkFolders(const Options& options) {
    const FolderUse use =
        options.copyAction == CopyAction::None ? FolderUse::Scan : FolderUse::ScanAndDelete;
    for (const std::string& folder : options.folders) {
        if (const FolderVerdict verdict = checkFolder(folder, use); !verdict) {
            say("vellicor-cli: cannot scan '" + folder + "': " + refusalText(verdict));
            return kExitUsage;
        }
    }
    for (const std::string& folder : options.keepIn) {
        const FolderVerdict verdict = openFolderToScan(folder).verdict;
        if (!verdict) {
            say("vellicor-cli: cannot protect '" + folder + "': " + refusalText(verdict));
            return kExitUsage;
        }
    }
    return kExitDone;
}

ActRequest actRequest(const Options& options, std::vector<FolderIdentity> protectedFolders) {
    return {options.copyAction, options.yes, options.dryRun, std::move(protectedFolders)};
}

bool writeResults(const TScanThread& worker, const Options& options,
                  const std::vector<LeftOut>& leftOut) {
    if (options.json)
        return writeJsonDocument(*worker.CopyTree,
                                 {leftOut, worker.ProtectedFolders(), options.keep}, stdout);
    return writeCopyGroups(*worker.CopyTree, options.nullSeparated, stdout);
}

} // namespace

int runScanCommand(const Options& options) {
    if (const int status = checkFolders(options); status != kExitDone) return status;
    const ActRequest request = actRequest(options, {});
    if (options.copyAction != CopyAction::None) {
        if (const int status = checkCanAsk(request); status != kExitDone) return status;
    }
    ConsoleReadOuts readOuts(folderText(options.folders.front()), STDERR_FILENO,
                             ::isatty(STDERR_FILENO) == 1);
    TScanThread worker(readOuts, ScanOptions{.idlePriority = false, .choices = options.choices()});
    worker.Resume();
    worker.waitUntilSuspended();
    if (worker.LastRunFailed()) {
        readOuts.finish();
        return kExitFailed;
    }
    noteLeftAlone(*worker.CopyTree, [&](std::string_view line) { readOuts.say(line); });
    readOuts.finish();
    const std::vector<LeftOut> leftOut = readOuts.leftOutEntries();
    if (!leftOut.empty())
        say(counted(static_cast<int64_t>(leftOut.size()), "file or folder was",
                    "files or folders were") +
            " left out (named above).");
    if (!writeResults(worker, options, leftOut)) {
        say(std::string("vellicor-cli: cannot write the results: ") + std::strerror(errno));
        return kExitFailed;
    }
    int status = leftOut.empty() ? kExitDone : kExitFailed;
    if (options.copyAction != CopyAction::None)
        status = std::max(
            status, actOnCopies(*worker.CopyTree, actRequest(options, worker.ProtectedFolders())));
    return status;
}

int runApplyCommand(const Options& options) {
    PlanReading reading = readPlan(options.planFile);
    if (!reading.error.empty()) {
        say("vellicor-cli: cannot use the plan '" + options.planFile + "': " + reading.error +
            "; nothing touched");
        return kExitUsage;
    }
    std::vector<FolderIdentity> protectedFolders = std::move(reading.plan.keepIn);
    for (const std::string& folder : options.keepIn) {
        const OpenedFolder opened = openFolderToScan(folder);
        if (!opened.verdict) {
            say("vellicor-cli: cannot protect '" + folder + "': " + refusalText(opened.verdict));
            return kExitUsage;
        }
        protectedFolders.push_back({folder, opened.device, opened.inode});
    }
    const ActRequest request = actRequest(options, std::move(protectedFolders));
    if (const int status = checkCanAsk(request); status != kExitDone) return status;
    TFileTree copyTree;
    buildCopyTree(reading.plan, copyTree);
    return actOnCopies(copyTree, request);
}

int runRecoverCommand(const Options& options) {
    if (const FolderVerdict verdict = checkFolder(options.recoverFolder); !verdict) {
        say("vellicor-cli: cannot recover below '" + options.recoverFolder +
            "': " + refusalText(verdict));
        return kExitUsage;
    }
    const std::vector<RecoverOutcome> outcomes = recover(options.recoverFolder);
    int64_t putBack = 0, stay = 0, leftAlone = 0;
    for (const RecoverOutcome& outcome : outcomes) {
        say(describe(outcome));
        if (outcome.state == RecoverState::PutBack) ++putBack;
        const bool underPrivateName = outcome.state == RecoverState::NameTaken ||
                                      outcome.state == RecoverState::Unknown ||
                                      outcome.state == RecoverState::ForeignFile;
        if (underPrivateName)
            ++stay;
        else if (leftBehind(outcome.state))
            ++leftAlone;
    }
    say("Put back " + counted(putBack, "file", "files") + "; " +
        counted(stay, "file stays", "files stay") + " under a private name.");
    if (leftAlone > 0)
        say(counted(leftAlone, "note or Trash entry was", "notes or Trash entries were") +
            " left alone (named above).");
    return stay == 0 && leftAlone == 0 ? kExitDone : kExitFailed;
}

} // namespace vellicor::cli
