// A copy group as the front end shows it: the file that stays, the copies that would be acted
// on, and the files left alone because they are protected or spared.
#pragma once

#include "catalogue/checked.h"
#include "catalogue/file_list.h"

#include <cstdint>
#include <vector>

namespace vellicor::cli {

struct GroupParts {
    const TFileItem* kept = nullptr; // the group's last record
    std::vector<const TFileItem*> copies;
    std::vector<const TFileItem*> leftAlone; // Protected or Spared, in group order
    int64_t copyBytes = 0;
};

inline GroupParts partsOf(const TFileGroup& group) {
    GroupParts parts;
    parts.kept = group.Files.Last();
    for (const TFileItem* file = group.Files.First(); file && file != parts.kept;
         file = file->Next) {
        if (file->Protected || file->Spared) {
            parts.leftAlone.push_back(file);
        } else {
            parts.copies.push_back(file);
            parts.copyBytes = checkedAdd(parts.copyBytes, file->Size);
        }
    }
    return parts;
}

} // namespace vellicor::cli
