// Reading a plan for --apply: the JSON document --json writes, as written or edited (copies
// or sets removed). Anything that makes it unusable refuses it whole, before anything is
// touched.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/scan_choices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor::cli {

struct PlanFile {
    std::string path; // the raw bytes: from "path_base64" when there is one
    FileStamp stamp;
};

struct PlanGroup {
    int64_t size = 0;
    PlanFile keep;
    std::vector<PlanFile> copies;
};

struct Plan {
    std::vector<PlanGroup> groups;
    std::vector<FolderIdentity> keepIn;
    KeepRule keep = KeepRule::First;
};

struct PlanReading {
    Plan plan;
    std::string error; // empty when the plan can be used
};

// Parses the document in text. A file named twice (as a copy or as the file that stays,
// anywhere in the plan) makes it unusable: acting on it twice cannot be what was meant.
PlanReading parsePlan(const std::string& text);
// Reads the plan from file (the whole of it) and parses it.
PlanReading readPlan(const std::string& file);

// Appends one copy group per set that has copies: the copies in plan order, then the file that
// stays, as the scan would have made them.
void buildCopyTree(const Plan& plan, TFileTree& copyTree);

} // namespace vellicor::cli
