// Delete copies over CopyTree: the file that stays is checked before each copy goes, so a
// kept file changed or removed since the scan never costs the last copy of its data.
#include "handover/delete_copies.h"

#include "catalogue/checked.h"
#include "platform/safe_delete.h"

#include <string>

namespace vellicor {
namespace {

const std::string kCopy = "the copy ";
const std::string kKept = "the file that stays ";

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

FileCheck checkKept(const TFileItem& kept) {
    FileCheck check = checkReadable(kept);
    return check.ok ? checkUnchanged(kept) : check;
}

FileCheck removeCopy(const TFileItem& copy, const TFileItem& kept) {
    if (copy.Device == kept.Device && copy.Inode == kept.Inode)
        return {false, "is the file that stays under another name"};
    FileCheck check = checkReadable(copy);
    return check.ok ? unlinkUnchanged(copy) : check;
}

void skip(DeleteOutcome& outcome, const TFileItem& copy, std::string reason) {
    outcome.skipped.push_back({std::string(copy.Path), std::move(reason)});
}

// The file that stays is checked again before each copy: should it change half-way through
// its group, the copies still left are kept.
void deleteGroup(const TFileGroup& group, DeleteOutcome& outcome) {
    const TFileItem& kept = *group.Files.Last();
    FileCheck keptCheck{true, {}};
    forEachCopy(group, [&](const TFileItem& copy) {
        if (keptCheck.ok) keptCheck = checkKept(kept);
        if (!keptCheck.ok) return skip(outcome, copy, kKept + keptCheck.problem);
        const FileCheck removal = removeCopy(copy, kept);
        if (!removal.ok) return skip(outcome, copy, kCopy + removal.problem);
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
