// Delete copies over CopyTree, as the hand-over's Delete way.
#include "handover/delete_copies.h"

#include "catalogue/checked.h"
#include "handover/handover.h"

namespace vellicor {
namespace {

// Refusals of the system while the copy was being taken away read as a deletion refused.
std::string reasonText(const CopyOutcome& copy) {
    std::string text = describe(copy);
    if (copy.reason == Reason::JournalFailed || copy.reason == Reason::RenameFailed ||
        copy.reason == Reason::UnlinkFailed)
        text = "the copy cannot be deleted: " + text;
    if (copy.state == CopyState::Stranded) text += "; it lies under " + copy.strandedAt;
    return text;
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
    const HandOverResult result = handOver(copyTree, HandOverRequest{});
    DeleteOutcome outcome;
    outcome.deleted = result.summary.done;
    for (const CopyOutcome& copy : result.outcomes) {
        if (copy.state == CopyState::Done) continue;
        outcome.skipped.push_back({copy.path, reasonText(copy)});
    }
    return outcome;
}

} // namespace vellicor
