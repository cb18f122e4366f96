// Copy grouping in one pass over each size group, from the sets the comparison found.
#include "detect/copy_grouping.h"

#include "catalogue/checked.h"
#include "detect/compare_files.h"

#include <cassert>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellicor {
namespace {

// The sets of a size group in the order of their first member, each in walk order: the first
// member is the file that stays, the others its copies in the order the group holds them.
std::vector<std::vector<TFileItem*>> setsOf(const TFileList& sizeGroup) {
    std::vector<std::vector<TFileItem*>> sets;
    std::unordered_map<uint32_t, size_t> setOfClass;
    for (TFileItem* item = sizeGroup.First(); item; item = item->Next) {
        if (item->Unreadable || item->ContentClass == 0) continue; // it has no copy
        const auto [at, isNew] = setOfClass.try_emplace(item->ContentClass, sets.size());
        if (isNew) sets.emplace_back();
        sets[at->second].push_back(item);
    }
    std::erase_if(sets, [](const auto& set) { return set.size() < 2; });
    return sets;
}

// Moves the copies and then the reference into a new copy group, with the two status texts.
void formCopyGroup(const std::vector<TFileItem*>& set, TFileList& sizeGroup, int32_t groupNumber,
                   const TFileTree& fileTree, TFileTree& copyTree, ReadOuts& readOuts) {
    TFileItem& reference = *set.front();
    TFileList& copyGroup = copyTree.AddGroup().Files;
    for (size_t i = 1; i < set.size(); ++i) {
        const bool identical = CompareFiles(reference, *set[i], readOuts);
        assert(identical && "the comparison put them in one set");
        (void)identical;
        sizeGroup.Unlink(*set[i]);
        copyGroup.Append(*set[i]);
    }
    readOuts.setStatusText("Просмотр групп: " + std::to_string(groupNumber) + "/" +
                           std::to_string(fileTree.Count()) +
                           " (размер: " + std::to_string(reference.Size));
    sizeGroup.Unlink(reference);
    copyGroup.Append(reference);
    readOuts.setStatusText(readOuts.statusText() +
                           ", осталось файлов: " + std::to_string(sizeGroup.Count()) +
                           ", найдено групп копий: " + std::to_string(copyTree.Count()) + ")");
}

} // namespace

void groupCopies(TFileTree& fileTree, TFileTree& copyTree, RunContext& context) {
    int32_t groupNumber = 0;
    for (TFileGroup* group = fileTree.First(); group; group = group->Next) {
        groupNumber = checkedAdd32(groupNumber, 1);
        for (const auto& set : setsOf(group->Files))
            formCopyGroup(set, group->Files, groupNumber, fileTree, copyTree, context.readOuts);
    }
}

} // namespace vellicor
