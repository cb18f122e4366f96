// Counting a run's files by size in one pass.
#include "detect/size_index.h"

#include <bit>
#include <stdexcept>

namespace vellicor {

// Numbers the distinct sizes of a list by first occurrence and counts the files of each in one
// pass. An open-addressed table leads from a size to its slot, and the counts lie in a vector
// indexed by slot: sizes 7, 9, 7 give slots 0 and 1 with counts 2 and 1. A new slot must be
// written before the next lookup, which may grow the table and invalidate the reference.
SizeIndex::SizeIndex(const TFileList& fileList) {
    grow();
    for (const TFileItem* item = fileList.First(); item; item = item->Next) {
        uint32_t& slot = slotFor(item->Size);
        if (slot == kNone) {
            slot = static_cast<uint32_t>(files_.size());
            files_.push_back(0);
        }
        ++files_[slot];
    }
}

size_t SizeIndex::bucketOf(int64_t size) const {
    // Fibonacci hashing: sizes that differ in their low bits spread over the whole table.
    return static_cast<size_t>((static_cast<uint64_t>(size) * 0x9e3779b97f4a7c15ull) >> shift_);
}

uint32_t SizeIndex::slotOf(int64_t size) const {
    const size_t mask = sizes_.size() - 1;
    for (size_t at = bucketOf(size);; at = (at + 1) & mask) {
        if (sizes_[at] == size) return slotOfBucket_[at];
        if (sizes_[at] == kEmpty) throw std::out_of_range("a size no file of the run has");
    }
}

uint32_t& SizeIndex::slotFor(int64_t size) {
    // Growing before the probe keeps the returned reference valid. With 32 sizes in 64 buckets, 66
    // > 64 doubles the table, so probes always meet an empty bucket.
    if (2 * (files_.size() + 1) > sizes_.size()) grow();
    const size_t mask = sizes_.size() - 1;
    size_t at = bucketOf(size);
    while (sizes_[at] != size && sizes_[at] != kEmpty) at = (at + 1) & mask;
    if (sizes_[at] == kEmpty) {
        sizes_[at] = size;
        slotOfBucket_[at] = kNone;
    }
    return slotOfBucket_[at];
}

void SizeIndex::grow() {
    const size_t buckets = sizes_.empty() ? 64 : 2 * sizes_.size();
    std::vector<int64_t> oldSizes(buckets, kEmpty);
    std::vector<uint32_t> oldSlots(buckets, kNone);
    oldSizes.swap(sizes_);
    oldSlots.swap(slotOfBucket_);
    // Must precede the reinsertion, since bucketOf reads it: 64 buckets give a shift of 58,
    // leaving the top 6 bits as the index.
    shift_ = 64 - std::countr_zero(buckets);
    const size_t mask = buckets - 1;
    for (size_t i = 0; i < oldSizes.size(); ++i) {
        if (oldSizes[i] == kEmpty) continue;
        size_t at = bucketOf(oldSizes[i]);
        while (sizes_[at] != kEmpty) at = (at + 1) & mask;
        sizes_[at] = oldSizes[i];
        slotOfBucket_[at] = oldSlots[i];
    }
}

} // namespace vellicor
