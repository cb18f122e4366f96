// Acting on the copies: the question on the terminal, the verified hand-over, and the report
// of how each copy went.
#pragma once

#include "catalogue/file_list.h"
#include "cli/options.h"
#include "platform/path_open.h"
#include "readouts/scan_choices.h"

#include <vector>

namespace vellicor::cli {

struct ActRequest {
    CopyAction action = CopyAction::Delete;
    bool yes = false;
    bool dryRun = false;
    std::vector<FolderIdentity> protectedFolders;
    std::vector<HeldRoot> roots; // a plan's FOLDERs: every file is opened below them
    bool verbose = false; // name each copy a stop kept from its turn, and each that needed nothing
};

// Asks (unless yes or a dry run), hands every copy of copyTree over the chosen way and writes
// the outcome to stderr; returns the exit status: 0 when every copy went (or would go), 1 when
// one was left alone or the answer was no, 2 when there was nobody to ask.
int actOnCopies(const TFileTree& copyTree, const ActRequest& request);

// The same terminal rule, before anything is scanned: without --yes (or --dry-run) a terminal
// must be there to ask. Returns the exit status to end with, or 0 to go on.
int checkCanAsk(const ActRequest& request);

} // namespace vellicor::cli
