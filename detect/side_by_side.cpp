// Side-by-side reads of a batch, split chunk by chunk by the bytes themselves.
#include "detect/side_by_side.h"

#include "catalogue/checked.h"
#include "detect/byte_sum.h"
#include "readouts/run_context.h"

#include <algorithm>
#include <cstring>
// Inlined: no library to load at start-up, and the hash of a small file costs no call.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vellicor {
namespace {

Fingerprint fold(const Fingerprint& before, const XXH128_hash_t& chunk) {
    const uint64_t words[4] = {before.low, before.high, chunk.low64, chunk.high64};
    const XXH128_hash_t folded = XXH3_128bits(words, sizeof words);
    return {folded.low64, folded.high64};
}

} // namespace

std::vector<SameBytes> SideBySideComparison::compare(std::span<BatchFile> files, bool readAlone,
                                                     bool lastPageEarly) {
    got_.assign(files.size(), 0);
    keys_.assign(files.size(), 0);
    std::vector<SameBytes> sets(1);
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].reader->opened()) {
            files[i].reader->expectSequential();
            sets[0].push_back(i);
        } else {
            files[i].state = BatchFile::State::Failed;
        }
    }
    std::vector<SameBytes> ended;
    while (!sets.empty()) {
        if (stop_.stop_requested()) throw ScanStopped();
        std::vector<SameBytes> next;
        for (const SameBytes& set : sets) {
            if (set.empty()) continue;
            if (files[set.front()].state == BatchFile::State::Ended)
                ended.push_back(set);
            else if (stillToRead(files, set, readAlone))
                for (SameBytes& part : readStep(files, set, readAlone))
                    next.push_back(std::move(part));
        }
        sets = std::move(next);
        if (!lastPageEarly) continue;
        lastPageEarly = false;
        next.clear();
        for (const SameBytes& set : sets)
            for (SameBytes& part : lastPageStep(files, set)) next.push_back(std::move(part));
        sets = std::move(next);
    }
    return ended;
}

// Splits a set by the bytes of its files' last pages, where those lie beyond what was read.
// The pages are read again when the reads reach them: the byte sums count them there.
std::vector<SameBytes> SideBySideComparison::lastPageStep(std::span<BatchFile> files,
                                                          const SameBytes& set) {
    const BatchFile& first = files[set.front()];
    const int64_t size = first.item->Size;
    const int64_t from = size > 0 ? (size - 1) / kPageSize * kPageSize : 0;
    if (set.size() < 2 || first.state != BatchFile::State::Reading ||
        from < first.reader->position())
        return {set};
    const auto length = static_cast<size_t>(size - from);
    pages_.resize(set.size() * kPageSize);
    const auto pageOf = [&](size_t k) { return pages_.data() + k * kPageSize; };
    std::vector<SameBytes> parts;
    std::vector<size_t> partPage; // where each part's first page lies
    for (size_t k = 0; k < set.size(); ++k) {
        BatchFile& file = files[set[k]];
        const ChunkReader::Status status = file.reader->readAt(from, {pageOf(k), length});
        if (status == ChunkReader::Status::End) return {set}; // read in order only
        if (status == ChunkReader::Status::Failed) {
            file.state = BatchFile::State::Failed;
            continue;
        }
        size_t part = 0;
        while (part < parts.size() && std::memcmp(pageOf(partPage[part]), pageOf(k), length) != 0)
            ++part;
        if (part == parts.size()) {
            parts.emplace_back();
            partPage.push_back(k);
        }
        parts[part].push_back(set[k]);
    }
    return parts;
}

bool SideBySideComparison::stillToRead(std::span<BatchFile> files, const SameBytes& set,
                                       bool readAlone) const {
    return files[set.front()].state == BatchFile::State::Reading && (set.size() >= 2 || readAlone);
}

// Reads the next chunk of one file, with its byte sum and, where wanted, its hash.
void SideBySideComparison::readChunk(std::span<BatchFile> files, size_t i, bool hashed) {
    BatchFile& file = files[i];
    const auto read = static_cast<size_t>(std::clamp<int64_t>(
        file.reader->position(), static_cast<int64_t>(firstChunk_), static_cast<int64_t>(chunk_)));
    const auto chunk = buffer_.subspan(i * stride_, read);
    switch (file.reader->read(chunk, got_[i])) {
    case ChunkReader::Status::Chunk:
        file.sum = checkedAdd(file.sum, byteSum(chunk.data(), got_[i]));
        if (hashed) {
            const XXH128_hash_t hash = XXH3_128bits(chunk.data(), got_[i]);
            file.fingerprint = fold(file.fingerprint, hash);
            keys_[i] = hash.low64;
        }
        observer_.bytesRead(*file.item, file.reader->position());
        break;
    case ChunkReader::Status::End:
        file.state = BatchFile::State::Ended;
        break;
    case ChunkReader::Status::Failed:
        file.state = BatchFile::State::Failed;
        break;
    }
}

// Reads the next chunk of every file of set and splits the set by what was read: by equal chunk
// hashes first when the set is large or the fingerprints are wanted, then by the bytes themselves,
// so a set of m files costs m hashes and a few memcmp per part rather than m x m.
std::vector<SameBytes> SideBySideComparison::readStep(std::span<BatchFile> files,
                                                      const SameBytes& set, bool readAlone) {
    const bool hashed = readAlone || set.size() > kCompareWithoutHash;
    for (const size_t i : set) keys_[i] = 0;
    for (const size_t i : set) readChunk(files, i, hashed);
    struct Keyed {
        uint64_t key;
        size_t index;
    };
    std::vector<Keyed> alive;
    for (const size_t i : set)
        if (files[i].state != BatchFile::State::Failed)
            alive.push_back({files[i].state == BatchFile::State::Ended ? 0 : keys_[i], i});
    std::stable_sort(alive.begin(), alive.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<SameBytes> parts;
    for (size_t from = 0; from < alive.size();) {
        size_t to = from + 1;
        while (to < alive.size() && alive[to].key == alive[from].key) ++to;
        const size_t firstPart = parts.size();
        for (size_t k = from; k < to; ++k) {
            const size_t i = alive[k].index;
            auto same = std::find_if(
                parts.begin() + static_cast<long>(firstPart), parts.end(), [&](const SameBytes& p) {
                    const size_t r = p.front();
                    return files[r].state == files[i].state && got_[r] == got_[i] &&
                           std::memcmp(chunkOf(r).data(), chunkOf(i).data(), got_[i]) == 0;
                });
            if (same == parts.end())
                parts.push_back({i});
            else
                same->push_back(i);
        }
        from = to;
    }
    // Back in batch order, so that sets keep the order of the batch.
    std::sort(parts.begin(), parts.end(),
              [](const SameBytes& a, const SameBytes& b) { return a.front() < b.front(); });
    return parts;
}

} // namespace vellicor
