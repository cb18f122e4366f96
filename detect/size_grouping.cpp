// Size grouping in one pass, with an index from size to its group.
#include "detect/size_grouping.h"

#include <string>
#include <unordered_map>

namespace vellicor {

void groupBySize(TFileList& fileList, TFileTree& fileTree, ReadOuts& readOuts) {
    readOuts.setStatusText("Построение FileTree...");
    // The groups are appended as sizes first occur, so the index changes no order.
    std::unordered_map<int64_t, TFileList*> groupOfSize;
    for (TFileItem* item = fileList.First(); item;) {
        TFileItem* const next = item->Next;
        auto [at, isNew] = groupOfSize.try_emplace(item->Size, nullptr);
        if (isNew) at->second = &fileTree.AddGroup().Files;
        fileList.Unlink(*item);
        at->second->Append(*item);
        item = next;
    }
    readOuts.setStatusText("FileTree получен, количество групп: " +
                           std::to_string(fileTree.Count()));
}

} // namespace vellicor
