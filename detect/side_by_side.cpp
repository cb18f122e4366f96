// Side-by-side reads of a batch, split chunk by chunk by the bytes themselves.
#include "detect/side_by_side.h"

#include "catalogue/checked.h"
#include "detect/byte_sum.h"
#include "readouts/run_context.h"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace vellicor {
namespace {

Fingerprint fold(const Fingerprint& before, const XXH128_hash_t& chunk) {
    const uint64_t words[4] = {before.low, before.high, chunk.low64, chunk.high64};
    const XXH128_hash_t folded = XXH3_128bits(words, sizeof words);
    return {folded.low64, folded.high64};
}

} // namespace

std::vector<SameBytes> SideBySideComparison::compare(std::span<BatchFile> files, bool readAlone) {
    got_.assign(files.size(), 0);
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
                for (SameBytes& part : readStep(files, set)) next.push_back(std::move(part));
        }
        sets = std::move(next);
    }
    return ended;
}

bool SideBySideComparison::stillToRead(std::span<BatchFile> files, const SameBytes& set,
                                       bool readAlone) const {
    return files[set.front()].state == BatchFile::State::Reading && (set.size() >= 2 || readAlone);
}

// Reads the next chunk of every file of set and splits the set by what was read: equal chunk
// hashes first, then the bytes themselves, so a set of m files costs m hashes and at most a few
// memcmp per part rather than m x m.
std::vector<SameBytes> SideBySideComparison::readStep(std::span<BatchFile> files,
                                                      const SameBytes& set) {
    struct Keyed {
        uint64_t key;
        size_t index;
    };
    std::vector<Keyed> alive;
    for (const size_t i : set) {
        BatchFile& file = files[i];
        const auto chunk = buffer_.subspan(i * chunk_, chunk_);
        switch (file.reader->read(chunk, got_[i])) {
        case ChunkReader::Status::Chunk: {
            const XXH128_hash_t hash = XXH3_128bits(chunk.data(), got_[i]);
            file.sum = checkedAdd(file.sum, byteSum(chunk.data(), got_[i]));
            file.fingerprint = fold(file.fingerprint, hash);
            observer_.bytesRead(*file.item, file.reader->delivered());
            alive.push_back({hash.low64, i});
            break;
        }
        case ChunkReader::Status::End:
            file.state = BatchFile::State::Ended;
            alive.push_back({0, i});
            break;
        case ChunkReader::Status::Failed:
            file.state = BatchFile::State::Failed;
            break;
        }
    }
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
