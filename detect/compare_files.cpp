// Chunked comparison of two recorded files.
#include "detect/compare_files.h"

#include "detect/chunk_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <span>

namespace vellicor {
namespace {

using Buffer = std::unique_ptr<unsigned char[]>;

CompareOutcome firstUnreadable(const ChunkReader& a) {
    return {Comparison::FirstUnreadable, a.failure()};
}
CompareOutcome secondUnreadable(const ChunkReader& b) {
    return {Comparison::SecondUnreadable, b.failure()};
}

CompareOutcome compareContents(const TFileItem& a, const TFileItem& b, RunContext& context) {
    assert(a.Size == b.Size && "only records of one size are compared");
    if (a.Size == 0) return {Comparison::Identical, {}};
    ChunkReader readerA(a, context.opener);
    if (!readerA.opened()) return firstUnreadable(readerA);
    ChunkReader readerB(b, context.opener);
    if (!readerB.opened()) return secondUnreadable(readerB);

    // A small file needs no full-size chunk; a large one never more than one per side.
    const size_t size = static_cast<size_t>(std::min<int64_t>(a.Size, context.chunkSize));
    const Buffer bufferA = std::make_unique_for_overwrite<unsigned char[]>(size);
    const Buffer bufferB = std::make_unique_for_overwrite<unsigned char[]>(size);
    const std::span<unsigned char> chunkA(bufferA.get(), size), chunkB(bufferB.get(), size);
    for (;;) {
        context.checkStop();
        size_t gotA = 0, gotB = 0;
        const ChunkReader::Status statusA = readerA.read(chunkA, gotA);
        if (statusA == ChunkReader::Status::Failed) return firstUnreadable(readerA);
        const ChunkReader::Status statusB = readerB.read(chunkB, gotB);
        if (statusB == ChunkReader::Status::Failed) return secondUnreadable(readerB);
        // Both hold the same number of bytes left, so they end together.
        if (statusA == ChunkReader::Status::End) return {Comparison::Identical, {}};
        if (std::memcmp(chunkA.data(), chunkB.data(), gotA) != 0)
            return {Comparison::Different, {}};
    }
}

} // namespace

CompareOutcome CompareFiles(const TFileItem& a, const TFileItem& b, RunContext& context) {
    context.readOuts.setComparedPair(a.Path, b.Path);
    CompareOutcome outcome = compareContents(a, b, context);
    context.readOuts.setComparedPair("", "");
    return outcome;
}

} // namespace vellicor
