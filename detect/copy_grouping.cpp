// Copy grouping, reference by reference through each size group.
#include "detect/copy_grouping.h"

#include "catalogue/checked.h"
#include "detect/compare_files.h"

#include <string>

namespace vellicor {
namespace {

void moveAll(TFileList& from, TFileList& to) {
    while (TFileItem* item = from.First()) {
        from.Unlink(*item);
        to.Append(*item);
    }
}

void markUnreadable(TFileItem& item, const std::string& reason, ReadOuts& readOuts) {
    item.Unreadable = true;
    readOuts.fileUnreadable(item.Path, reason);
}

// The copies of one reference, gathered here until the reference itself can follow them into
// a copy group: a copy group never stands without the file that stays. Whatever has not moved
// on when the search ends early goes back to the end of the size group.
class PendingCopies {
public:
    explicit PendingCopies(TFileList& sizeGroup) : sizeGroup_(sizeGroup) {}
    PendingCopies(const PendingCopies&) = delete;
    PendingCopies& operator=(const PendingCopies&) = delete;
    ~PendingCopies() { giveBack(); }

    bool empty() const { return copies_.Count() == 0; }
    void take(TFileItem& copy) {
        sizeGroup_.Unlink(copy);
        copies_.Append(copy);
    }
    void moveTo(TFileList& copyGroup) { moveAll(copies_, copyGroup); }
    void giveBack() { moveAll(copies_, sizeGroup_); }

private:
    TFileList& sizeGroup_;
    TFileList copies_;
};

// Looks through the records after the reference. Returns false when the reference itself
// turned out unreadable: then nothing was found for it.
bool findCopies(TFileItem& reference, PendingCopies& copies, RunContext& context) {
    for (TFileItem* candidate = reference.Next; candidate;) {
        TFileItem* const next = candidate->Next;
        if (!candidate->Unreadable && candidate->CheckSum == reference.CheckSum) {
            const CompareOutcome outcome = CompareFiles(reference, *candidate, context);
            switch (outcome.result) {
            case Comparison::Identical:
                copies.take(*candidate);
                break;
            case Comparison::Different:
                break;
            case Comparison::SecondUnreadable:
                markUnreadable(*candidate, outcome.reason, context.readOuts);
                break;
            case Comparison::FirstUnreadable:
                markUnreadable(reference, outcome.reason, context.readOuts);
                return false;
            }
        }
        candidate = next;
    }
    return true;
}

// Moves the copies and then the reference into a new copy group, with the two status texts.
// Returns the record that followed the reference in its size group.
TFileItem* formCopyGroup(TFileItem& reference, TFileList& sizeGroup, PendingCopies& copies,
                         int32_t groupNumber, const TFileTree& fileTree, TFileTree& copyTree,
                         ReadOuts& readOuts) {
    TFileList& copyGroup = copyTree.AddGroup().Files;
    copies.moveTo(copyGroup);
    readOuts.setStatusText("Просмотр групп: " + std::to_string(groupNumber) + "/" +
                           std::to_string(fileTree.Count()) +
                           " (размер: " + std::to_string(reference.Size));
    TFileItem* const next = reference.Next;
    sizeGroup.Unlink(reference);
    copyGroup.Append(reference);
    readOuts.setStatusText(readOuts.statusText() +
                           ", осталось файлов: " + std::to_string(sizeGroup.Count()) +
                           ", найдено групп копий: " + std::to_string(copyTree.Count()) + ")");
    return next;
}

void groupSizeGroup(TFileList& sizeGroup, int32_t groupNumber, const TFileTree& fileTree,
                    TFileTree& copyTree, RunContext& context) {
    for (TFileItem* reference = sizeGroup.First(); reference;) {
        if (reference->Unreadable) {
            reference = reference->Next;
            continue;
        }
        PendingCopies copies(sizeGroup);
        if (!findCopies(*reference, copies, context) || copies.empty()) {
            // The copies of an unreadable reference go back to the end of the size group, to be
            // examined again later as if they had never matched.
            copies.giveBack();
            reference = reference->Next;
            continue;
        }
        reference = formCopyGroup(*reference, sizeGroup, copies, groupNumber, fileTree, copyTree,
                                  context.readOuts);
    }
}

} // namespace

void groupCopies(TFileTree& fileTree, TFileTree& copyTree, RunContext& context) {
    int32_t groupNumber = 0;
    for (TFileGroup* group = fileTree.First(); group; group = group->Next) {
        groupNumber = checkedAdd32(groupNumber, 1);
        groupSizeGroup(group->Files, groupNumber, fileTree, copyTree, context);
    }
}

} // namespace vellicor
