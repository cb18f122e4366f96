// Size grouping in one pass, with the sizes counted before the comparison.
#include "detect/size_grouping.h"

#include <string>
#include <vector>

namespace vellicor {

void groupBySize(TFileList& fileList, const SizeIndex& sizes, TFileTree& fileTree,
                 ReadOuts& readOuts) {
    readOuts.setStatusText("Построение FileTree...");
    // The slots are numbered as sizes first occur, so making the groups in slot order changes
    // no order.
    std::vector<TFileList*> groupOfSlot(sizes.slots());
    for (TFileList*& group : groupOfSlot) group = &fileTree.AddGroup().Files;
    for (TFileItem* item = fileList.First(); item;) {
        TFileItem* const next = item->Next;
        fileList.Unlink(*item);
        groupOfSlot[sizes.slotOf(item->Size)]->Append(*item);
        item = next;
    }
    readOuts.setStatusText("FileTree получен, количество групп: " +
                           std::to_string(fileTree.Count()));
}

} // namespace vellicor
