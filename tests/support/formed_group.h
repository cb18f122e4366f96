// Copy groups as copy grouping forms them, from records in walk order with the marks the
// ranking and the user's choices read, and a group read back as its paths.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor::testing {

struct WalkRecord {
    const char* path;
    int64_t modTime;
    bool isProtected = false;
    bool spared = false;
    bool inTrash = false;
    bool inSnapshot = false;
    bool deletedWhileOpen = false;
};

// A copy group as copy grouping forms it: the later files in walk order, the first one last.
inline TFileList& formedGroup(TFileTree& tree, const std::vector<WalkRecord>& walkOrder) {
    TFileList& group = tree.AddGroup().Files;
    std::vector<TFileItem*> items;
    TFileList scratch;
    for (size_t i = 0; i < walkOrder.size(); ++i) {
        TFileItem& item =
            scratch.Add(walkOrder[i].path, 1, FileStamp{0, i, walkOrder[i].modTime, 0});
        item.WalkIndex = static_cast<uint32_t>(i);
        item.Protected = walkOrder[i].isProtected;
        item.Spared = walkOrder[i].spared;
        item.InTrash = walkOrder[i].inTrash;
        item.InSnapshot = walkOrder[i].inSnapshot;
        item.DeletedWhileOpen = walkOrder[i].deletedWhileOpen;
        items.push_back(&item);
    }
    for (TFileItem* item : items) scratch.Unlink(*item);
    for (size_t i = 1; i < items.size(); ++i) group.Append(*items[i]);
    group.Append(*items[0]);
    return group;
}

inline std::vector<std::string> names(const TFileList& group) {
    std::vector<std::string> out;
    for (const TFileItem* item = group.First(); item; item = item->Next)
        out.emplace_back(item->Path);
    return out;
}

} // namespace vellicor::testing
