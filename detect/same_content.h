// Telling files of one size apart with as little reading as it takes: a first page, then a
// last page, then whole files read side by side and compared byte for byte.
#pragma once

#include "catalogue/file_list.h"
#include "detect/chunk_reader.h"
#include "detect/side_by_side.h"
#include "platform/descriptor_budget.h"
#include "platform/failure.h"
#include "platform/file_open.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellicor {

struct UnreadableFile {
    TFileItem* item;
    Problem problem;
};

// Class numbers handed out across all splitters of a run, so that classes never collide.
using ClassCounter = std::atomic<uint32_t>;

struct SplitterSetup {
    FileOpener& opener;
    DescriptorBudget& budget;
    std::stop_token stop;
    size_t chunkSize = size_t{1} << 20;
    // The files this splitter may hold open at once (at least 2): its slice of the budget.
    size_t openAtOnce = 64;
    // Bytes of whole files this splitter may keep: a third for the batch being read, the rest
    // for the sets found so far in a group.
    size_t contentsInMemory = size_t{48} << 20;
};

class SameContentSplitter {
public:
    SameContentSplitter(const SplitterSetup& setup, ClassCounter& classes,
                        ComparisonObserver& observer);

    // files all have one Size. Afterwards every file with an identical partner among them
    // shares that partner's non-zero ContentClass and carries its byte sum in CheckSum; every
    // other keeps ContentClass 0, with CheckSum set only if it happened to be read whole.
    // Files that cannot be read are flagged Unreadable and listed in failures. Throws
    // ScanStopped when a stop is requested.
    //
    // Cost: each file is opened once for its first page and once for its last (a file of up
    // to four pages skips both; once in all when its size has few files), and once more for
    // the whole-file stage; that stage reads each candidate once, in batches
    // of openAtOnce files compared side by side. Sets that span batches meet through their
    // fingerprints and are confirmed byte for byte: from the bytes kept in memory while they
    // fit contentsInMemory, otherwise by reading the first file of each once more, side by
    // side.
    void split(std::span<TFileItem* const> files, std::vector<UnreadableFile>& failures);

private:
    // A file being told apart, with its descriptor when it is held open through every step.
    struct Member {
        TFileItem* item;
        ChunkReader* held = nullptr;
    };
    using Group = std::vector<Member>;
    // A set of identical files found so far among the batches of one group.
    struct KnownSet {
        std::vector<TFileItem*> files; // the first one stands for the set
        Fingerprint fingerprint;
        std::vector<unsigned char> owned;     // where bytes lies unless in the group's store
        std::span<const unsigned char> bytes; // the whole contents of the first file, if kept
        bool bytesKept = false;
    };
    // Files of one batch found identical, with where the first one's last chunk lies.
    struct FoundSet {
        std::vector<TFileItem*> files;
        Fingerprint fingerprint;
        size_t first = 0;            // in the batch
        std::vector<size_t> indices; // in the batch
        std::vector<unsigned char> owned;
        // The first one's whole contents, where at hand: in owned, in the group's store, or
        // (when not lasting) in the batch buffer, which the next batch overwrites.
        std::span<const unsigned char> bytes;
        bool lasting = false;
    };
    // Memory the batches of one group read small files into, so that their contents stay at
    // hand for later batches without a copy: one mapping, its pages touched only as read into.
    class ContentStore {
    public:
        ContentStore() = default;
        ContentStore(const ContentStore&) = delete;
        ContentStore& operator=(const ContentStore&) = delete;
        ~ContentStore() { release(); }
        void reserve(size_t bytes);
        void release();
        // The next bytes of the store, or an empty span once it is full.
        std::span<unsigned char> take(size_t bytes);
        // Hands back what the last take gave, for the next take to reuse.
        void giveBack(std::span<unsigned char> taken);

    private:
        unsigned char* base_ = nullptr;
        size_t size_ = 0;
        size_t used_ = 0;
    };
    struct Pending {
        size_t known;                  // the set these files' fingerprint points to
        std::vector<TFileItem*> files; // identical among themselves, in batch order
    };

    std::vector<Group> narrowByWindow(std::vector<Group> groups, bool lastPage,
                                      std::vector<UnreadableFile>& failures);
    void compareWhole(Group members, std::vector<UnreadableFile>& failures);
    std::vector<FoundSet> compareBatch(std::span<const Member> batch, size_t chunk, bool readAlone,
                                       std::vector<UnreadableFile>& failures);
    std::vector<size_t> meetKnownSets(std::vector<KnownSet>& known, std::vector<Pending>& pending,
                                      std::vector<FoundSet>& found);
    void packBatchStored(std::vector<KnownSet>& known, std::vector<size_t> inStore);
    void confirmPending(std::vector<KnownSet>& known, std::vector<Pending>& pending, size_t chunk,
                        size_t batchSize, std::vector<UnreadableFile>& failures);
    void nameClass(const std::vector<TFileItem*>& files);
    size_t chunkFor(int64_t size, size_t slots) const;
    size_t batchFiles(int64_t size) const;
    std::span<unsigned char> bufferFor(size_t files, size_t chunk);
    uint32_t newClass();

    FileOpener& opener_;
    DescriptorBudget& budget_;
    std::stop_token stop_;
    size_t chunkSize_;
    size_t openAtOnce_;
    size_t heldOpen_;
    ClassCounter& classes_;
    ComparisonObserver& observer_;
    static constexpr std::align_val_t kBufferAlignment{4096}; // a page
    struct AlignedDelete {
        void operator()(unsigned char* at) const { ::operator delete[](at, kBufferAlignment); }
    };
    // The chunks of one batch, page-aligned, grown on first use.
    std::unique_ptr<unsigned char[], AlignedDelete> buffer_;
    size_t bufferSize_ = 0;
    size_t batchBytes_;      // for the contents of the batch being read
    size_t keptBytesBudget_; // for KnownSet::bytes
    size_t keptBytes_ = 0;   // of KnownSet::bytes, for the group being compared
    std::unordered_multimap<uint64_t, size_t> knownOf_; // fingerprint.low to its KnownSets
    ContentStore store_;                                // for the group being compared
    std::span<unsigned char> batchStored_;              // what the last batch read into it
};

} // namespace vellicor
