// One walk over a set's copies, split by choiceOn, for the parts and the plan alike; sums in
// checked arithmetic.
#include "results/partition.h"

#include "catalogue/checked.h"
#include "results/choices.h"

namespace vellicor {
namespace {

// Calls actOn or leaveAlone for every copy of copyGroup (its records but the last), in order.
template <class List, class ActOn, class LeaveAlone>
void splitCopies(List& copyGroup, ActOn actOn, LeaveAlone leaveAlone) {
    // The walk stops at the last record. A lone record is its own last, so neither function is
    // called for it, and an empty group ends at the null item.
    auto* const kept = copyGroup.Last();
    for (auto* item = copyGroup.First(); item && item != kept; item = item->Next) {
        if (actedOn(*item))
            actOn(*item);
        else
            leaveAlone(*item);
    }
}

// The caller names Item, which decides whether the records can be changed through the result. The
// parts hold pointers into the list, so they must not outlive its records.
template <class Item, class List> BasicSetParts<Item> partsOfList(List& copyGroup) {
    BasicSetParts<Item> parts;
    parts.kept = copyGroup.Last();
    splitCopies(
        copyGroup,
        [&parts](Item& copy) {
            parts.copies.push_back(&copy);
            parts.copyBytes = checkedAdd(parts.copyBytes, copy.Size);
            // One copy with other names makes copyBytes an upper bound, and no later copy turns
            // that back.
            parts.upTo = parts.upTo || copy.OtherNames;
        },
        [&parts](Item& copy) { parts.leftAlone.push_back(&copy); });
    return parts;
}

// plan comes from a single group, where sets and setsActedOn are 0 or 1, so their sums count
// groups.
void add(TablePlan& total, const TablePlan& plan) {
    total.sets = checkedAdd(total.sets, plan.sets);
    total.setsActedOn = checkedAdd(total.setsActedOn, plan.setsActedOn);
    total.copies = checkedAdd(total.copies, plan.copies);
    total.leftAlone = checkedAdd(total.leftAlone, plan.leftAlone);
    total.bytes = checkedAdd(total.bytes, plan.bytes);
    total.upTo = total.upTo || plan.upTo;
}

} // namespace

SetParts partsOf(const TFileList& copyGroup) {
    return partsOfList<const TFileItem>(copyGroup);
}

BasicSetParts<TFileItem> partsOf(TFileList& copyGroup) {
    return partsOfList<TFileItem>(copyGroup);
}

int64_t TablePlan::allCopies() const {
    return checkedAdd(copies, leftAlone);
}

// Four records whose three copies hold 10 bytes each, one of them spared, give copies 2, leftAlone
// 1, bytes 20, sets 1 and setsActedOn 1.
TablePlan planOf(const TFileList& copyGroup) {
    TablePlan plan;
    splitCopies(
        copyGroup,
        [&plan](const TFileItem& copy) {
            plan.copies = checkedAdd(plan.copies, 1);
            plan.bytes = checkedAdd(plan.bytes, copy.Size);
            plan.upTo = plan.upTo || copy.OtherNames;
        },
        [&plan](const TFileItem&) { plan.leftAlone = checkedAdd(plan.leftAlone, 1); });
    // Set after the split, whose counts decide both. A group with all its copies left alone still
    // counts in sets, but not in setsActedOn.
    plan.sets = plan.allCopies() > 0 ? 1 : 0;
    plan.setsActedOn = plan.copies > 0 ? 1 : 0;
    return plan;
}

TablePlan planOf(const TFileTree& copyTree) {
    TablePlan total;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        add(total, planOf(group->Files));
    return total;
}

} // namespace vellicor
