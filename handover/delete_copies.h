// Delete copies, shared by the window and the headless front end: removes every copy of every
// copy group, each only while it and the file that stays are still the files the scan saw.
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
// deleted only if both it and the file that stays still match their records (regular file,
// device, inode, size, modification and change time), with no link followed on the way; when
// the file that stays fails, none of its group's remaining copies is deleted. Leaves the
// catalogue as it is: clearing it is the caller's step.
DeleteOutcome deleteCopies(const TFileTree& copyTree);

} // namespace vellicor
