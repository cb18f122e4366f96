// Delete copies over CopyTree, as the hand-over's Delete way.
#include "handover/delete_copies.h"

#include "handover/handover.h"
#include "results/partition.h"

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
    const TablePlan plan = planOf(copyTree);
    return {.groups = plan.sets, .copies = plan.allCopies()};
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
