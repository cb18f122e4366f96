// One scan run at normal priority, then the listing or the document, then (when asked) the
// copies handed over; and the two commands that need no scan: --apply and --recover.
#include "cli/scan_command.h"

#include "cli/act.h"
#include "cli/console_read_outs.h"
#include "cli/json_document.h"
#include "cli/listing.h"
#include "cli/plan.h"
#include "cli/say.h"
#include "cli/wording.h"
#include "detect/readable_size.h"
#include "handover/handover.h"
#include "readouts/folder_field.h"
#include "results/partition.h"
#include "scan/folder_check.h"
#include "scan/folder_walk.h"
#include "scan/run_failure.h"
#include "scan/scan_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vellicor::cli {
namespace {

// Every protected folder as it is now, found as a scan run finds it, or the exit status of
// its refusal (said).
int protectedFolders(const std::vector<std::string>& keepIn, Placer& placer,
                     std::vector<FolderIdentity>& out) {
    // Found folders are appended to out, never replacing what is there: runApplyCommand passes a
    // list that already holds the plan's own protected folders. The whole list is resolved before
    // the loop begins, so a refusal leaves out as it was. Exceptions other than FolderRefused pass
    // through to the caller.
    try {
        for (FolderIdentity& found : resolveProtectedFolders(keepIn, placer))
            out.push_back(std::move(found));
    } catch (const FolderRefused&) {
        // std::current_exception is only set while the handler runs, so the wording has to be made
        // here.
        say("vellicor-cli: " + describe(runFailureOf(std::current_exception())));
        return kExitUsage;
    }
    return kExitDone;
}

// Every FOLDER and every protected folder must be usable before anything is scanned.
int checkFolders(const Options& options) {
    // A run that will act on copies asks more of each FOLDER than one that only lists them, so the
    // stricter use is checked now, before the time for a scan is spent.
    const FolderUse use =
        options.copyAction == CopyAction::None ? FolderUse::Scan : FolderUse::ScanAndDelete;
    Placer placer;
    for (const std::string& folder : options.folders) {
        if (const FolderVerdict verdict = checkFolder(folder, use, &placer); !verdict) {
            say("vellicor-cli: " +
                describe(RunFailure{RunFailureKind::FolderRefused, folder, verdict, 0, {}}));
            return kExitUsage;
        }
    }
    // Only the status counts here. The identities found are dropped, because the hand-over later
    // takes the worker's own ProtectedFolders().
    std::vector<FolderIdentity> found;
    return protectedFolders(options.keepIn, placer, found);
}

// "5,403 copies, 38.1 MiB (39,953,408 bytes)", with "up to" when some copies have other names.
std::string copiesHeld(const TablePlan& space) {
    return counted(space.copies, "copy", "copies") + ", " +
           readableSize(space.bytes, EnglishSizes, space.upTo);
}

// The braces fill ActRequest by position, so a change to the order of its members must be followed
// here. The roots are not given; runApplyCommand sets them afterwards.
ActRequest actRequest(const Options& options, std::vector<FolderIdentity> protectedFolders) {
    return {options.copyAction,          options.yes, options.dryRun,
            std::move(protectedFolders), {},          options.verbose};
}

// The FOLDERs as a plan records them, with who each is as the run begins: --apply opens each
// the same way (links followed) and acts only while it is still that folder.
bool takeDocumentFolders(const Options& options, std::vector<DocumentFolder>& folders) {
    // walked[i] and options.folders[i] are taken as the same folder, so walkRoots must return one
    // entry per FOLDER, in the order given.
    const std::vector<std::string> walked = walkRoots(options.folders);
    for (size_t i = 0; i < walked.size(); ++i) {
        const std::optional<std::string> path = planFolderPath(options.folders[i]);
        const OpenedFolder opened = openFolderToScan(walked[i]);
        // A missing path is worded first, even when the open was refused too; refusalReason is
        // only asked when there is a path, and then the verdict is what failed.
        if (!path || !opened.verdict) {
            say("vellicor-cli: cannot write a plan of '" + options.folders[i] +
                "': " + (path ? refusalReason(opened.verdict) : "the working folder has no path"));
            return false;
        }
        folders.push_back({walked[i], identityOf(*path, opened.found)});
    }
    return true;
}

// On false the caller words the failure from errno, so nothing that may change errno belongs
// between the failed write and that message.
bool writeResults(const TScanThread& worker, const Options& options,
                  const std::vector<DocumentFolder>& folders, const std::vector<LeftOut>& leftOut) {
    if (options.json)
        return writeJsonDocument(*worker.CopyTree,
                                 {folders, leftOut, worker.ProtectedFolders(), options.keep,
                                  worker.Digests(), worker.Names.get()},
                                 stdout);
    return writeCopyGroups(*worker.CopyTree, options.nullSeparated, stdout);
}

} // namespace

// Whatever can refuse the command line is asked first: the folders, the document's folders, then
// whether the action can be confirmed. The worker starts only after these, so a usage error costs
// no scan and leaves stdout empty.
int runScanCommand(const Options& options) {
    if (const int status = checkFolders(options); status != kExitDone) return status;
    std::vector<DocumentFolder> documentFolders;
    if (options.json && !takeDocumentFolders(options, documentFolders)) return kExitUsage;
    // This request serves checkCanAsk only and names no protected folders. The one acted on is
    // built after the scan, when the worker knows them.
    const ActRequest request = actRequest(options, {});
    if (options.copyAction != CopyAction::None) {
        if (const int status = checkCanAsk(request); status != kExitDone) return status;
    }
    // The FOLDERs reach the worker as the window's do: the first as the folder field.
    const FolderInput input = folderInput(options.folders);
    // Progress and messages go to stderr, which leaves stdout to the listing or the document, so
    // that it can be piped.
    ConsoleReadOuts readOuts(input.fieldText, STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
    ScanChoices choices = options.choices();
    choices.folders = input.folders;
    TScanThread worker(readOuts, ScanOptions{.idlePriority = false, .choices = choices});
    // The worker's CopyTree, digests and protected folders are read from this thread without a
    // lock, so nothing may touch them before waitUntilSuspended returns.
    worker.Resume();
    worker.waitUntilSuspended();
    // A failed run writes no listing and acts on no copies.
    if (worker.LastRunFailed()) {
        readOuts.finish();
        return kExitFailed;
    }
    // These lines go through readOuts, so they must be said before finish() below.
    noteLeftAlone(*worker.CopyTree, [&](std::string_view line) { readOuts.say(line); });
    readOuts.finish();
    say(copiesHeld(planOf(*worker.CopyTree)));
    const std::vector<LeftOut> leftOut = readOuts.leftOutEntries();
    if (!leftOut.empty())
        say(counted(static_cast<int64_t>(leftOut.size()), "file or folder was",
                    "files or folders were") +
            " left out (named above).");
    // Results that could not be written end the command before the hand-over: no copy is acted on
    // when its listing did not go out.
    if (!writeResults(worker, options, documentFolders, leftOut)) {
        say(std::string("vellicor-cli: cannot write the results: ") + std::strerror(errno));
        return kExitFailed;
    }
    // Anything left out makes the run count as failed, even when all the rest succeeds. The
    // greater of the two statuses is returned, so a hand-over that went well cannot hide it.
    int status = leftOut.empty() ? kExitDone : kExitFailed;
    if (options.copyAction != CopyAction::None)
        status = std::max(
            status, actOnCopies(*worker.CopyTree, actRequest(options, worker.ProtectedFolders())));
    return status;
}

int runApplyCommand(const Options& options) {
    // The note is said even when the plan is then refused. Folders are opened only for a plan that
    // parsed.
    PlanReading reading = readPlan(options.planFile);
    if (!reading.note.empty()) say("vellicor-cli: " + reading.note);
    // Holds the descriptors of the plan's folders, so it must live until actOnCopies has returned.
    const OpenedFolders folders =
        reading.error.empty() ? openPlanFolders(reading.plan) : OpenedFolders{};
    if (!reading.error.empty() || !folders.error.empty()) {
        say("vellicor-cli: cannot use the plan '" + options.planFile +
            "': " + (reading.error.empty() ? folders.error : reading.error) + "; nothing touched");
        return kExitUsage;
    }
    // Only keepIn is moved out of the plan; buildCopyTree still needs its groups further down.
    std::vector<FolderIdentity> shielded = std::move(reading.plan.keepIn);
    Placer placer;
    // The plan's folders are found again by their paths as the hand-over starts; one that
    // could mean several folders now protects nothing for certain.
    for (const FolderIdentity& folder : shielded)
        if (openFolderToScan(folder.path, &placer).verdict.refusal ==
            FolderRefusal::SpellingAmbiguous) {
            // Only an ambiguous spelling stops the command here. A recorded folder refused for
            // another reason stays in the shielded list.
            say("vellicor-cli: " +
                describe(RunFailure{RunFailureKind::ProtectedFolderRefused,
                                    folder.path,
                                    {FolderRefusal::SpellingAmbiguous, 0},
                                    0,
                                    {}}) +
                "; nothing touched");
            return kExitUsage;
        }
    // Folders protected on this command line are added to those of the plan, so they can widen the
    // protection but not lift it.
    if (const int status = protectedFolders(options.keepIn, placer, shielded); status != kExitDone)
        return status;
    ActRequest request = actRequest(options, std::move(shielded));
    // Limits the hand-over to the folders just opened and matched with the plan.
    request.roots = folders.roots;
    if (const int status = checkCanAsk(request); status != kExitDone) return status;
    TFileTree copyTree;
    buildCopyTree(reading.plan, copyTree);
    return actOnCopies(copyTree, request);
}

int runRecoverCommand(const Options& options) {
    if (const FolderVerdict verdict = checkFolder(options.recoverFolder); !verdict) {
        say("vellicor-cli: cannot recover below '" + options.recoverFolder +
            "': " + refusalReason(verdict));
        return kExitUsage;
    }
    const std::vector<RecoverOutcome> outcomes = recover(options.recoverFolder);
    int64_t putBack = 0, stay = 0, leftAlone = 0;
    for (const RecoverOutcome& outcome : outcomes) {
        say(describe(outcome));
        if (outcome.state == RecoverState::PutBack) ++putBack;
        // In these states a file still bears its private name. They are tested before leftBehind,
        // so that one outcome is not counted under both headings.
        const bool underPrivateName = outcome.state == RecoverState::NameTaken ||
                                      outcome.state == RecoverState::Unknown ||
                                      outcome.state == RecoverState::ForeignFile;
        if (underPrivateName)
            ++stay;
        else if (leftBehind(outcome.state))
            ++leftAlone;
    }
    // Said even when there was nothing to do. With one file put back and two not: "Put back 1
    // file; 2 files stay under a private name."
    say("Put back " + counted(putBack, "file", "files") + "; " +
        counted(stay, "file stays", "files stay") + " under a private name.");
    if (leftAlone > 0)
        say(counted(leftAlone, "note or Trash entry was", "notes or Trash entries were") +
            " left alone (named above).");
    return stay == 0 && leftAlone == 0 ? kExitDone : kExitFailed;
}

} // namespace vellicor::cli
