// Delete copies as the window's button and the headless front end's --delete ask for it: every
// copy of every copy group through the hand-over, worded for a report.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor {

struct SkippedCopy {
    std::string path;   // the record's own bytes
    std::string reason; // a short English sentence, e.g. "the copy has changed since the scan"
};

struct DeleteOutcome {
    int64_t deleted = 0;
    std::vector<SkippedCopy> skipped; // in CopyTree order
};

struct DeletePlan {
    int64_t groups = 0;
    int64_t copies = 0;
};

// The groups and copies deleteCopies would try, for the question asked before it.
DeletePlan planDeletion(const TFileTree& copyTree);

// Every record of a group but the last is a copy; the last is the file that stays. A copy is
// deleted only through the hand-over's checks; when the file that stays fails, none of its
// group's remaining copies is deleted. Leaves the catalogue as it is: clearing it is the
// caller's step.
DeleteOutcome deleteCopies(const TFileTree& copyTree);

} // namespace vellicor
