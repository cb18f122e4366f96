// Reading a batch of same-size files side by side, chunk by chunk, and comparing every chunk
// byte for byte: the one place where bytes decide that two files hold the same contents.
#pragma once

#include "catalogue/file_list.h"
#include "detect/chunk_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

namespace vellicor {

// A strong hash of a file's whole contents, folded chunk by chunk; equal only for files that
// are read in chunks of one size. It only says which files are worth comparing: never that two
// files are identical.
struct Fingerprint {
    uint64_t low = 0, high = 0;
    bool operator==(const Fingerprint&) const = default;
};

// What a side-by-side comparison reports as it goes, from the reader's thread.
class ComparisonObserver {
public:
    virtual ~ComparisonObserver() = default;
    // The batch about to be compared, and its end.
    virtual void comparing(std::span<TFileItem* const> batch) { (void)batch; }
    virtual void compared() {}
    // So many bytes of item have been read whole so far.
    virtual void bytesRead(const TFileItem& item, int64_t bytes) {
        (void)item;
        (void)bytes;
    }
};

// One file of a batch and where its reading stands.
struct BatchFile {
    enum class State : uint8_t { Reading, Ended, Failed };

    TFileItem* item = nullptr;
    ChunkReader* reader = nullptr; // open, or failed to open
    State state = State::Reading;
    int64_t sum = 0; // of the bytes read so far, the reader's start included if set there
    Fingerprint fingerprint;
};

// The files of a batch that hold the same bytes: indices into the batch, in batch order.
using SameBytes = std::vector<size_t>;

// Where a read lands matters to its cost: the kernel copies out of the page cache three times
// slower into memory that is not aligned to a cache line (measured: 64 KiB reads at an offset of
// 16 bytes against 64). Buffers start page-aligned and each file's chunk starts on a line.
inline constexpr size_t kReadAlignment = 64;

inline constexpr int64_t kPageSize = 4096;

constexpr size_t alignedStride(size_t chunk) {
    return (chunk + kReadAlignment - 1) / kReadAlignment * kReadAlignment;
}

class SideBySideComparison {
public:
    // chunk: the most bytes read of each file per step; buffer holds alignedStride(chunk)
    // bytes per file and starts aligned to kReadAlignment. firstChunk, when smaller, is what
    // a step reads from the start of a file: each step then reads as much as the file has been
    // read so far, from firstChunk up to chunk, so that a file read to where it differs is
    // read no further than twice that (or firstChunk).
    SideBySideComparison(size_t chunk, std::span<unsigned char> buffer, std::stop_token stop,
                         ComparisonObserver& observer, size_t firstChunk = 0)
        : chunk_(chunk), firstChunk_(firstChunk != 0 ? std::min(firstChunk, chunk) : chunk),
          stride_(alignedStride(chunk)), buffer_(buffer), stop_(std::move(stop)),
          observer_(observer) {}

    // Reads the batch's files in step, each from where its reader stands, and splits them by
    // the bytes of every chunk. A file with no partner left in the batch is read on to its end
    // only when readAlone is set (its fingerprint is then wanted to meet files of other
    // batches). With lastPageEarly, the files' last pages are compared right after their
    // first chunks, where they lie further on: files that differ only near their end then
    // stop there. Returns the sets of files read to their end whose bytes agree at every
    // position read, single files included; a file that fails ends Failed and is in none.
    // Throws ScanStopped.
    std::vector<SameBytes> compare(std::span<BatchFile> files, bool readAlone,
                                   bool lastPageEarly = false);

    // The last chunk read of a file of the last batch compared.
    std::span<const unsigned char> chunkOf(size_t index) const {
        return buffer_.subspan(index * stride_, chunk_);
    }

private:
    // Up to this many files a step's chunks are told apart by memcmp alone, without hashing.
    static constexpr size_t kCompareWithoutHash = 8;

    std::vector<SameBytes> readStep(std::span<BatchFile> files, const SameBytes& set,
                                    bool readAlone);
    std::vector<SameBytes> lastPageStep(std::span<BatchFile> files, const SameBytes& set);
    void readChunk(std::span<BatchFile> files, size_t i, bool hashed);
    bool stillToRead(std::span<BatchFile> files, const SameBytes& set, bool readAlone) const;

    size_t chunk_;
    size_t firstChunk_;
    size_t stride_;
    std::span<unsigned char> buffer_;
    std::stop_token stop_;
    ComparisonObserver& observer_;
    std::vector<size_t> got_;
    std::vector<uint64_t> keys_;       // each file's chunk hash of this step
    std::vector<unsigned char> pages_; // the last pages of a set, looked at early
};

} // namespace vellicor
