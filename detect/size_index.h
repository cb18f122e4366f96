// The distinct sizes of a run's files, numbered in the order each first occurs in the walk,
// with how many files have each: counted once, used by the comparison and the size grouping.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vellicor {

class SizeIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    explicit SizeIndex(const TFileList& fileList);

    size_t slots() const { return files_.size(); }
    uint32_t slotOf(int64_t size) const { return slotOfSize_.at(size); }
    uint32_t filesOf(uint32_t slot) const { return files_[slot]; }

private:
    // One map entry per distinct size, so a million files of few sizes cost little.
    std::unordered_map<int64_t, uint32_t> slotOfSize_;
    std::vector<uint32_t> files_;
};

} // namespace vellicor
