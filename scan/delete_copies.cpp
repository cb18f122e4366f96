// Delete copies over CopyTree: the file that stays is checked before each copy goes, so a
// kept file changed or removed since the scan never costs the last copy of its data.
#include "scan/delete_copies.h"

#include "catalogue/checked.h"
#include "platform/safe_delete.h"

namespace vellicor {
namespace {

constexpr const char* kCopy = "the copy ";
constexpr const char* kKept = "the file that stays ";

// The group's records but the last, in order.
template <typename Visit> void forEachCopy(const TFileGroup& group, Visit visit) {
    const TFileItem* last = group.Files.Last();
    for (const TFileItem* item = group.Files.First(); item && item != last; item = item->Next)
        visit(*item);
}

// Records that the walk could not read never reach a copy group; refuse them all the same.
FileCheck checkReadable(const TFileItem& item) {
    if (item.Unreadable) return {false, "could not be read in the scan"};
    return {true, {}};
}

void skip(DeleteOutcome& outcome, const TFileItem& copy, const char* role, std::string problem) {
    outcome.skipped.push_back({std::string(copy.Path), role + std::move(problem)});
}

void deleteGroup(const TFileGroup& group, DeleteOutcome& outcome) {
    const TFileItem* kept = group.Files.Last();
    bool keptFailed = false;
    std::string keptProblem;
    forEachCopy(group, [&](const TFileItem& copy) {
        if (!keptFailed) {
            FileCheck check = checkReadable(*kept);
            if (check.ok) check = checkUnchanged(*kept);
            keptFailed = !check.ok;
            keptProblem = std::move(check.problem);
        }
        if (keptFailed) return skip(outcome, copy, kKept, keptProblem);
        if (copy.Device == kept->Device && copy.Inode == kept->Inode)
            return skip(outcome, copy, kCopy, "is the file that stays under another name");
        FileCheck removal = checkReadable(copy);
        if (removal.ok) removal = unlinkUnchanged(copy);
        if (!removal.ok) return skip(outcome, copy, kCopy, std::move(removal.problem));
        outcome.deleted = checkedAdd(outcome.deleted, 1);
    });
}

} // namespace

DeletePlan planDeletion(const TFileTree& copyTree) {
    DeletePlan plan;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        if (group->Files.Count() < 2) continue;
        plan.groups = checkedAdd(plan.groups, 1);
        plan.copies = checkedAdd(plan.copies, group->Files.Count() - 1);
    }
    return plan;
}

DeleteOutcome deleteCopies(const TFileTree& copyTree) {
    DeleteOutcome outcome;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        deleteGroup(*group, outcome);
    return outcome;
}

} // namespace vellicor
