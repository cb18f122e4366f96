// Plans for --apply: the JSON document --json writes, as written or edited (copies or sets
// removed). A plan is input from whoever could write it: it is used only when nobody else
// could have, and every file it names must lie below one of the FOLDERs it records, each still
// the folder the plan was made from. Anything that makes it unusable refuses it whole, before
// anything is touched.
#pragma once

#include "catalogue/file_list.h"
#include "platform/path_open.h"
#include "platform/unique_fd.h"
#include "readouts/scan_choices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor::cli {

// The one format this program writes and reads. Fields it does not know are ignored, so a
// later field (a set's hash, a file's other names) needs no new number.
constexpr int kPlanFormat = 1;

struct PlanFile {
    std::string path; // absolute, without "." or empty components; from "path_base64" if any
    FileStamp stamp;
};

struct PlanGroup {
    int64_t size = 0;
    PlanFile keep;
    std::vector<PlanFile> copies;
};

struct PlanFolder {
    FolderIdentity folder;   // its absolute path as recorded, and who it was
    bool holdsFiles = false; // a file of the plan lies below it (nearest)
};

struct Plan {
    std::vector<PlanFolder> folders;
    std::vector<PlanGroup> groups;
    std::vector<FolderIdentity> keepIn;
    KeepRule keep = KeepRule::First;
};

struct PlanReading {
    Plan plan;
    std::string error; // empty when the plan can be used
    std::string note;  // a check that could not be made, to be said
};

// Parses the document in text. A file named twice (by path or by device and inode, as a copy
// or as the file that stays, anywhere in the plan) makes it unusable: acting on it twice cannot
// be what was meant. So does a file outside every FOLDER, or one reached through "..".
PlanReading parsePlan(const std::string& text);
// Opens file (links followed: it is judged and read through the one descriptor), refuses it
// unless it is a regular file or a pipe that passes judgePlanFile, reads it whole and parses it.
PlanReading readPlan(const std::string& file);

// The FOLDERs that files of the plan lie below, each opened as it was named (links followed)
// and found to be the folder the plan recorded by device and inode.
struct OpenedFolders {
    std::vector<UniqueFd> held;
    std::vector<HeldRoot> roots; // for the hand-over: below these, and nowhere else
    std::string error;           // empty when every FOLDER was found
};
OpenedFolders openPlanFolders(const Plan& plan);

// Appends one copy group per set that has copies: the copies in plan order, then the file that
// stays, as the scan would have made them.
void buildCopyTree(const Plan& plan, TFileTree& copyTree);

// A FOLDER as a plan records it: absolute (joined to the working folder when relative), without
// "." or empty components and without a trailing "/"; "/" for the root. ".." stays: the kernel
// resolves it, links included, when the folder is opened. nullopt when the working folder has
// no path.
std::optional<std::string> planFolderPath(std::string_view folder);

} // namespace vellicor::cli
