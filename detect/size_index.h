// The distinct sizes of a run's files, numbered in the order each first occurs in the walk,
// with how many files have each: counted once, used by the comparison and the size grouping.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>
#include <vector>

namespace vellicor {

class SizeIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    explicit SizeIndex(const TFileList& fileList);

    size_t slots() const { return files_.size(); }
    // The slot of a size that some file of the list has.
    uint32_t slotOf(int64_t size) const;
    uint32_t filesOf(uint32_t slot) const { return files_[slot]; }

private:
    // Open addressing over the distinct sizes, at most half full: every file is looked up
    // three times in a run, and a flat table spares a node and a pointer chase per size.
    size_t bucketOf(int64_t size) const;
    uint32_t& slotFor(int64_t size); // adds the size, with kNone as its slot, if new
    void grow();

    static constexpr int64_t kEmpty = -1; // no file has a negative size
    std::vector<int64_t> sizes_;
    std::vector<uint32_t> slotOfBucket_;
    std::vector<uint32_t> files_;
    int shift_ = 64;
};

} // namespace vellicor
