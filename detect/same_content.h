// Telling files of one size apart with as little reading as it takes: a first block, then the
// last page, then block after block, the files read side by side and compared byte for byte.
#pragma once

#include "catalogue/file_list.h"
#include "detect/chunk_reader.h"
#include "detect/side_by_side.h"
#include "platform/descriptor_budget.h"
#include "platform/failure.h"
#include "platform/file_open.h"

#include <atomic>
#include <cstdint>
#include <functional>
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

class SameContentSplitter;

// The other readers of a run, which a splitter shares the steps of a large size with.
class StepSharing {
public:
    virtual ~StepSharing() = default;
    // Calls work(i, splitter) once for every i in [0, count): on the calling thread with
    // caller, and on any reader free to help with that reader's own splitter. Returns when
    // every call has returned; then rethrows the first exception one of them threw.
    virtual void forEach(size_t count,
                         const std::function<void(size_t, SameContentSplitter&)>& work,
                         SameContentSplitter& caller) = 0;
    // How many threads may take part at most, the caller's included.
    virtual size_t threads() const = 0;
};

struct SplitterSetup {
    FileOpener& opener;
    DescriptorBudget& budget;
    std::stop_token stop;
    size_t chunkSize = size_t{1} << 20;
    // The files this splitter compares side by side at once (at least 2).
    size_t openAtOnce = 64;
    // Bytes of whole files this splitter may keep: a third for the batch being read, the rest
    // for the sets found so far in a group; all of it for the steps of a shared split.
    size_t contentsInMemory = size_t{48} << 20;
    // Readers to share the steps of a size of many files with; none: this thread does all.
    StepSharing* sharing = nullptr;
    // The descriptors this splitter may hold through every step of a size: its share of the
    // run's (0: openAtOnce). A size with more files than that opens them again at each step.
    size_t holdAtOnce = 0;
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
    // Every read asks for kBlock bytes, or what the file has left. A size with few files is
    // compared side by side, chunk by chunk, on this thread: the first chunk, then the last
    // page, then the rest, each file dropped as soon as its bytes differ from every other's.
    // A size of more files (more than a batch, or than kSharedAbove past one block) is read in
    // steps that every file still in question takes part in, shared out among the readers
    // (see splitShared). Either way a file that differs from
    // every other file of its size at byte d is read to max(kBlock, 2d) at most, and its last
    // page; every file is opened once while the size's files fit holdAtOnce, else once per
    // step; bytes decide before two files are called identical.
    // The bytes of each read, and the least a step reads of each file.
    static constexpr size_t kBlock = size_t{64} << 10;
    // Sizes with more files than this past one block are read in shared steps.
    static constexpr size_t kSharedAbove = 8;
    void split(std::span<TFileItem* const> files, std::vector<UnreadableFile>& failures);

private:
    // A file being told apart, with its descriptor when it is held open through every step,
    // and where its comparison starts: the bytes before from agree with every other member's
    // already, and sum is theirs.
    struct Member {
        TFileItem* item;
        ChunkReader* held = nullptr;
        int64_t from = 0;
        int64_t sum = 0;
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
        // The first one's whole contents, where at hand: in the group's store (lasting), or in
        // the batch buffer, which the next batch overwrites.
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
        unsigned char* data() const { return base_; }
        size_t size() const { return size_; }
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

    struct Shared; // one size's files read in shared steps

    void splitShared(std::vector<TFileItem*> ordered, std::vector<UnreadableFile>& failures);
    void readSlice(Shared& shared, size_t slice);
    void compareWhole(Group members, std::vector<UnreadableFile>& failures);
    std::vector<FoundSet> compareBatch(std::span<const Member> batch, size_t chunk, bool readAlone,
                                       std::vector<UnreadableFile>& failures,
                                       bool lastPageEarly = false);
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
    size_t holdAtOnce_;
    size_t contentsInMemory_;
    StepSharing* sharing_;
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
    ContentStore steps_; // the bytes of a shared step's files, while it runs
    // Where this reader's files of a shared step are read that have no room in steps_.
    std::unique_ptr<unsigned char[], AlignedDelete> scratch_;
    size_t scratchSize_ = 0;
};

} // namespace vellicor
