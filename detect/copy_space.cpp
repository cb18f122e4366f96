// Sums over the copies that actedOn says will go, in checked arithmetic.
#include "detect/copy_space.h"

#include "catalogue/checked.h"
#include "detect/keep_choice.h"

namespace vellicor {

// Sums one group by walking up to its last record, the file that stays, which is not counted; the
// tree overload adds up these per-group results. An empty or one-record group gives zeros.
CopySpace copySpace(const TFileList& copyGroup) {
    CopySpace space;
    const TFileItem* const last = copyGroup.Last();
    for (const TFileItem* item = copyGroup.First(); item && item != last; item = item->Next) {
        if (!actedOn(*item)) continue;
        space.copies = checkedAdd(space.copies, 1);
        space.bytes = checkedAdd(space.bytes, item->Size);
        space.upTo = space.upTo || item->OtherNames;
    }
    // A group whose copies are all protected or spared adds no group; three records of 10 bytes
    // with one copy spared give groups 1, copies 1, bytes 10.
    space.groups = space.copies > 0 ? 1 : 0;
    return space;
}

CopySpace copySpace(const TFileTree& copyTree) {
    CopySpace total;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const CopySpace space = copySpace(group->Files);
        total.groups = checkedAdd(total.groups, space.groups);
        total.copies = checkedAdd(total.copies, space.copies);
        total.bytes = checkedAdd(total.bytes, space.bytes);
        total.upTo = total.upTo || space.upTo;
    }
    return total;
}

} // namespace vellicor
