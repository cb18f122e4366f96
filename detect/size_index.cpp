// Counting a run's files by size in one pass.
#include "detect/size_index.h"

namespace vellicor {

SizeIndex::SizeIndex(const TFileList& fileList) {
    for (const TFileItem* item = fileList.First(); item; item = item->Next) {
        const auto [at, isNew] =
            slotOfSize_.try_emplace(item->Size, static_cast<uint32_t>(files_.size()));
        if (isNew) files_.push_back(0);
        ++files_[at->second];
    }
}

} // namespace vellicor
