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

// The copies of one reference, gathered here until the reference itself can follow them into
// a copy group: a copy group never stands without the file that stays.
class PendingCopies {
public:
    explicit PendingCopies(TFileList& sizeGroup) : sizeGroup_(sizeGroup) {}
    PendingCopies(const PendingCopies&) = delete;
    PendingCopies& operator=(const PendingCopies&) = delete;
    ~PendingCopies() { moveAll(copies_, sizeGroup_); } // only if the run fails part-way

    bool empty() const { return copies_.Count() == 0; }
    void take(TFileItem& copy) {
        sizeGroup_.Unlink(copy);
        copies_.Append(copy);
    }
    void moveTo(TFileList& copyGroup) { moveAll(copies_, copyGroup); }

private:
    TFileList& sizeGroup_;
    TFileList copies_;
};

// Only files that the checksum pass found to have an identical partner can be copies; the
// byte sum is compared first all the same, as the comparison's cheap half.
bool mayBeCopies(const TFileItem& reference, const TFileItem& candidate) {
    return !candidate.Unreadable && candidate.ContentClass == reference.ContentClass &&
           candidate.CheckSum == reference.CheckSum;
}

void findCopies(TFileItem& reference, PendingCopies& copies, ReadOuts& readOuts) {
    for (TFileItem* candidate = reference.Next; candidate;) {
        TFileItem* const next = candidate->Next;
        if (mayBeCopies(reference, *candidate) && CompareFiles(reference, *candidate, readOuts))
            copies.take(*candidate);
        candidate = next;
    }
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
                    TFileTree& copyTree, ReadOuts& readOuts) {
    for (TFileItem* reference = sizeGroup.First(); reference;) {
        if (reference->Unreadable || reference->ContentClass == 0) { // it has no copy
            reference = reference->Next;
            continue;
        }
        PendingCopies copies(sizeGroup);
        findCopies(*reference, copies, readOuts);
        if (copies.empty()) {
            reference = reference->Next;
            continue;
        }
        reference =
            formCopyGroup(*reference, sizeGroup, copies, groupNumber, fileTree, copyTree, readOuts);
    }
}

} // namespace

void groupCopies(TFileTree& fileTree, TFileTree& copyTree, RunContext& context) {
    int32_t groupNumber = 0;
    for (TFileGroup* group = fileTree.First(); group; group = group->Next) {
        groupNumber = checkedAdd32(groupNumber, 1);
        groupSizeGroup(group->Files, groupNumber, fileTree, copyTree, context.readOuts);
    }
}

} // namespace vellicor
