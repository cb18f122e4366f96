// Splitting same-size files into sets of identical contents, each file read no further than it
// takes and at most once whole.
#include "detect/same_content.h"

#include "catalogue/checked.h"
#include "detect/byte_sum.h"
#include "detect/chunk_reader.h"
#include "readouts/run_context.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
// Inlined: no library to load at start-up, and the hash of a small file costs no call.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vellicor {
namespace {

constexpr int64_t kPage = kPageSize;
// Files up to one block are read whole in one read, with no look at their last page: one open
// and one read each.
constexpr int64_t kReadWholeUpTo = static_cast<int64_t>(SameContentSplitter::kBlock);
// A store of up to this many bytes is made with its pages at once.
constexpr size_t kPopulatedStore = size_t{4} << 20;
// Files compared side by side hold one chunk each, all chunks in one buffer per reader thread
// that is reused for every batch. The chunks of files read whole in one share this much.
constexpr size_t kBatchBudget = size_t{256} << 10;
constexpr size_t kSideBySideBytes = kBatchBudget;
constexpr size_t kLargestChunk = size_t{256} << 10;
// A set this small that still agrees after a shared step goes on side by side on one reader,
// from where it stands, while other readers take the other sets.
constexpr size_t kHandOff = SameContentSplitter::kSharedAbove;
// Files of a shared step that one reader takes at a time, and how many such slices each thread
// that takes part gets at most: enough to even out the readers, few enough to cost no hand-offs.
constexpr size_t kSliceFiles = 4;
constexpr size_t kSlicesPerThread = 4;
// Steps of files that are not held open read more each time, up to this, so that a large file
// is not opened once per block.
constexpr int64_t kLargestUnheldStep = 16 * static_cast<int64_t>(SameContentSplitter::kBlock);

int64_t lastPageStart(int64_t size) {
    return ((size - 1) / kPage) * kPage;
}

void markUnreadable(TFileItem* item, Problem problem, std::vector<UnreadableFile>& failures) {
    item->Unreadable = true;
    item->CheckSum = 0; // a sum of a part read before the failure means nothing
    failures.push_back({item, problem});
}

uint64_t keyOf(uint64_t hash, uint32_t parent) {
    return hash ^ ((static_cast<uint64_t>(parent) + 1) * 0x9E3779B97F4A7C15ULL);
}

} // namespace

SameContentSplitter::SameContentSplitter(const SplitterSetup& setup, ClassCounter& classes,
                                         ComparisonObserver& observer)
    : opener_(setup.opener), budget_(setup.budget), stop_(setup.stop), chunkSize_(setup.chunkSize),
      openAtOnce_(std::max<size_t>(2, setup.openAtOnce)),
      holdAtOnce_(setup.holdAtOnce != 0 ? setup.holdAtOnce : openAtOnce_),
      contentsInMemory_(setup.contentsInMemory), sharing_(setup.sharing), classes_(classes),
      observer_(observer), batchBytes_(setup.contentsInMemory / 3),
      keptBytesBudget_(setup.contentsInMemory - batchBytes_) {}

void SameContentSplitter::ContentStore::reserve(size_t bytes) {
    release();
    if (bytes == 0) return;
    const auto page = static_cast<size_t>(kPage);
    const size_t length = (bytes + page - 1) / page * page;
    // A small store is filled in all likelihood: its pages made at once cost a fraction of a
    // fault each (200 files of 12 KiB: 600 faults, most of a millisecond). A large one gets
    // its pages as they are read into: small ones, which the kernel has at hand, where large
    // pages cost a fresh 2 MiB each (measured: a third of the processor time of 512 files of
    // 256 KiB went to making large pages).
    const bool small = length <= kPopulatedStore;
    void* at =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (small ? MAP_POPULATE : 0), -1, 0);
    if (at == MAP_FAILED) return; // nothing is then read into the store: copies are kept instead
    base_ = static_cast<unsigned char*>(at);
    size_ = length;
}

void SameContentSplitter::ContentStore::release() {
    if (base_) ::munmap(base_, size_);
    base_ = nullptr;
    size_ = used_ = 0;
}

std::span<unsigned char> SameContentSplitter::ContentStore::take(size_t bytes) {
    bytes = alignedStride(bytes); // so that the next take starts aligned too
    if (!base_ || size_ - used_ < bytes) return {};
    const std::span<unsigned char> taken(base_ + used_, bytes);
    used_ += bytes;
    return taken;
}

void SameContentSplitter::ContentStore::giveBack(std::span<unsigned char> taken) {
    if (!taken.empty() && taken.data() + taken.size() == base_ + used_) used_ -= taken.size();
}

uint32_t SameContentSplitter::newClass() {
    const uint32_t id = classes_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (id == 0) throw IntegerOverflow();
    return id;
}

void SameContentSplitter::nameClass(const std::vector<TFileItem*>& files) {
    if (files.size() < 2) {
        for (TFileItem* item : files) item->ContentClass = 0;
        return;
    }
    const uint32_t id = newClass();
    for (TFileItem* item : files) item->ContentClass = id;
}

void SameContentSplitter::split(std::span<TFileItem* const> files,
                                std::vector<UnreadableFile>& failures) {
    if (files.size() < 2) return;
    const int64_t size = files.front()->Size;
    if (size == 0) { // empty files are identical without a read
        nameClass({files.begin(), files.end()});
        return;
    }
    // In inode order, which on most file systems is close to the order of the data on disk.
    std::vector<TFileItem*> ordered(files.begin(), files.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const TFileItem* a, const TFileItem* b) { return a->Inode < b->Inode; });
    // Sizes of many files, and of more than a few files past a block, are read in shared steps:
    // 40 files of 24 MiB (10 with a copy) side by side on one reader took 0.11-0.16 s, in
    // shared steps 0.04-0.05 s; past 8 files sharing costs nothing measurable on the ordinary
    // trees.
    if (ordered.size() > batchFiles(size) ||
        (size > kReadWholeUpTo && ordered.size() > kSharedAbove)) {
        splitShared(std::move(ordered), failures);
        return;
    }
    Group members;
    for (TFileItem* item : ordered) members.push_back({item});
    const size_t chunk = chunkFor(size, members.size());
    for (const FoundSet& set :
         compareBatch(members, chunk, false, failures, static_cast<size_t>(size) > chunk))
        nameClass(set.files);
}

// The state of one size read in shared steps. Each step reads one range of every file still in
// question (the first block, the last page, then the next stretch), on whichever readers are
// free, each file on one of them; a file's bytes go to where the step's sets are met.
struct SameContentSplitter::Shared {
    // A file still in question, or done with.
    struct File {
        uint32_t set = 0;  // among the sets after the last step
        uint32_t next = 0; // the set of this step it joins
        int64_t sum = 0;   // of the bytes read in order so far
        bool failed = false;
        Problem problem;
    };
    // The first file of a step's set whose bytes are at hand, or only their hash.
    struct Rep {
        uint64_t key;
        uint32_t parent; // the set before the step
        uint32_t set;
        const unsigned char* bytes; // in steps_, or none
        uint32_t next;              // another rep of the same key
    };
    static constexpr uint32_t kNoRep = UINT32_MAX;

    Shared(std::vector<TFileItem*> ordered, bool hold, const OpenBudget& budget)
        : items(std::move(ordered)), files(items.size()), held(hold ? items.size() : 0),
          budget(budget) {}

    std::vector<TFileItem*> items; // in inode order
    std::vector<File> files;
    std::vector<std::optional<ChunkReader>> held; // one per file when they are held open
    OpenBudget budget;

    // The step: the files in it (indices, by set, each set in inode order) and what is read.
    std::vector<uint32_t> live;
    std::vector<std::pair<size_t, size_t>> slices; // of live
    int64_t from = 0;
    size_t length = 0;
    bool lastPage = false;

    // Where the step's sets are met; guarded by mutex. The reps of a key chain from the one
    // its slot of the table names: open addressing, at most half full, as a step makes at most
    // one rep per file.
    std::mutex mutex;
    std::vector<uint64_t> keys;
    std::vector<uint32_t> firstRep; // kNoRep: an empty slot
    size_t mask = 0;
    std::vector<Rep> reps;
    std::vector<bool> joinedByHash; // per set of the step: a member joined on a hash alone
    // The step's bytes: slots of alignedStride(length) in steps_, taken in turn.
    unsigned char* slots = nullptr;
    size_t slotsSize = 0;
    std::atomic<size_t> slotsTaken{0};

    std::vector<unsigned char*> spare; // slots a slice ended with unused; guarded by mutex

    std::span<unsigned char> takeSlot() {
        {
            std::lock_guard lock(mutex);
            if (!spare.empty()) {
                unsigned char* at = spare.back();
                spare.pop_back();
                return {at, length};
            }
        }
        const size_t stride = alignedStride(length);
        const size_t at = slotsTaken.fetch_add(stride, std::memory_order_relaxed);
        if (at + stride > slotsSize) return {};
        return {slots + at, length};
    }
    // So that the step's slots in use stay about one per thread, not one per slice.
    void giveBack(std::span<unsigned char> slot) {
        if (slot.empty()) return;
        std::lock_guard lock(mutex);
        spare.push_back(slot.data());
    }

    void startStep(size_t files) {
        size_t slots = 16;
        while (slots < 2 * files) slots *= 2;
        keys.assign(slots, 0);
        firstRep.assign(slots, kNoRep);
        mask = slots - 1;
        reps.clear();
        joinedByHash.clear();
        spare.clear();
    }
    size_t slotOf(uint64_t key) const {
        size_t at = static_cast<size_t>(key * 0x9E3779B97F4A7C15ULL >> 32) & mask;
        while (firstRep[at] != kNoRep && keys[at] != key) at = (at + 1) & mask;
        return at;
    }

    uint32_t newSet(size_t slot, uint64_t key, uint32_t parent, const unsigned char* bytes) {
        const auto set = static_cast<uint32_t>(joinedByHash.size());
        joinedByHash.push_back(false);
        const auto index = static_cast<uint32_t>(reps.size());
        reps.push_back({key, parent, set, bytes, firstRep[slot]});
        keys[slot] = key;
        firstRep[slot] = index;
        return set;
    }

    // The set of this step a file with these bytes joins. True when its bytes, in a slot,
    // became a rep's and must stay.
    bool meet(File& file, uint64_t hash, std::span<const unsigned char> bytes, bool inSlot) {
        const uint64_t key = keyOf(hash, file.set);
        std::unique_lock lock(mutex);
        size_t slot = slotOf(key);
        if (firstRep[slot] == kNoRep) {
            file.next = newSet(slot, key, file.set, inSlot ? bytes.data() : nullptr);
            return inSlot;
        }
        // Most keys have one rep: compare with it outside the lock.
        const Rep first = reps[firstRep[slot]];
        if (first.next == kNoRep && first.parent == file.set && first.bytes) {
            lock.unlock();
            if (std::memcmp(first.bytes, bytes.data(), bytes.size()) == 0) {
                file.next = first.set;
                return false;
            }
            lock.lock();
            slot = slotOf(key);
        }
        for (uint32_t r = firstRep[slot]; r != kNoRep; r = reps[r].next) {
            const Rep& rep = reps[r];
            if (rep.parent != file.set) continue;
            if (!rep.bytes) { // no room was left for its bytes: the hash must do, for now
                file.next = rep.set;
                joinedByHash[rep.set] = true;
                return false;
            }
            if (std::memcmp(rep.bytes, bytes.data(), bytes.size()) == 0) {
                file.next = rep.set;
                return false;
            }
        }
        file.next = newSet(slot, key, file.set, inSlot ? bytes.data() : nullptr);
        return inSlot;
    }
};

// One slice of a shared step, on the thread of whichever reader took it.
void SameContentSplitter::readSlice(Shared& shared, size_t slice) {
    const auto [begin, end] = shared.slices[slice];
    std::span<unsigned char> slot;
    for (size_t k = begin; k < end; ++k) {
        if (stop_.stop_requested()) throw ScanStopped();
        const uint32_t index = shared.live[k];
        Shared::File& file = shared.files[index];
        TFileItem& item = *shared.items[index];
        std::optional<ChunkReader> once;
        std::optional<ChunkReader>& reader = shared.held.empty() ? once : shared.held[index];
        if (!reader) reader.emplace(item, opener_, shared.budget, 0);
        if (slot.empty()) slot = shared.takeSlot();
        const bool inSlot = !slot.empty();
        if (!inSlot && scratchSize_ < shared.length) {
            scratch_.reset(
                static_cast<unsigned char*>(::operator new[](shared.length, kBufferAlignment)));
            scratchSize_ = shared.length;
        }
        const std::span<unsigned char> bytes =
            inSlot ? slot : std::span<unsigned char>(scratch_.get(), shared.length);
        bool read = false;
        if (shared.lastPage) {
            read = reader->readAt(shared.from, bytes) == ChunkReader::Status::Chunk;
        } else {
            size_t got = 0;
            reader->setRange(shared.from, shared.from + static_cast<int64_t>(shared.length));
            read = reader->read(bytes, got) == ChunkReader::Status::Chunk && got == bytes.size();
        }
        if (!read) {
            file.failed = true;
            file.problem = reader->failure();
            reader.reset();
            continue;
        }
        if (!shared.lastPage) {
            file.sum = checkedAdd(file.sum, byteSum(bytes.data(), bytes.size()));
            observer_.bytesRead(item, reader->position());
        }
        if (shared.meet(file, XXH3_64bits(bytes.data(), bytes.size()), bytes, inSlot)) slot = {};
    }
    shared.giveBack(slot);
}

// The files of a size with more than a batch of them, read in steps: the first block, the last
// page, then on from the first block, one block per step while the files are held open, and
// more each step while they are not. Every file still in question takes part in each step, on
// any reader that is free, and is met there with the others by its bytes: the step's first file
// of each new set keeps its bytes in steps_ for the others to be compared with. So the sets are
// exact after every step, a file that no other shares its bytes with drops out at once, and a
// small set goes on side by side from where it stands. Where steps_ has no room left, a file
// joins on its hash alone, and its set is compared again from the start before it counts.
void SameContentSplitter::splitShared(std::vector<TFileItem*> ordered,
                                      std::vector<UnreadableFile>& failures) {
    const int64_t size = ordered.front()->Size;
    const bool hold = ordered.size() <= holdAtOnce_;
    Shared shared(std::move(ordered), hold, OpenBudget{budget_, stop_});
    const size_t n = shared.items.size();
    // The sets still in question after the last step, as runs of live, and whether one of
    // them was joined on a hash alone.
    std::vector<std::pair<size_t, size_t>> sets{{0, n}};
    std::vector<bool> byHash{false};
    shared.live.resize(n);
    for (size_t i = 0; i < n; ++i) shared.live[i] = static_cast<uint32_t>(i);
    if (steps_.size() == 0) steps_.reserve(contentsInMemory_);
    const size_t threads = sharing_ ? sharing_->threads() : 1;
    int64_t at = 0; // the bytes before it are read, in order
    bool lastPageRead = size <= kReadWholeUpTo;
    std::vector<Group> handOff;    // sets that go on side by side from at
    std::vector<Group> startAgain; // sets joined on a hash: compared again from the start
    const auto memberOf = [&](uint32_t index) {
        return Member{shared.items[index], hold ? &*shared.held[index] : nullptr, at,
                      shared.files[index].sum};
    };
    while (!shared.live.empty()) {
        // What this step reads.
        shared.lastPage = at > 0 && !lastPageRead && lastPageStart(size) >= at;
        lastPageRead = lastPageRead || at > 0;
        if (shared.lastPage) {
            shared.from = lastPageStart(size);
            shared.length = static_cast<size_t>(size - shared.from);
        } else {
            const int64_t step =
                hold ? static_cast<int64_t>(kBlock)
                     : std::clamp(at, static_cast<int64_t>(kBlock), kLargestUnheldStep);
            shared.from = at;
            shared.length = static_cast<size_t>(std::min(step, size - at));
        }
        shared.slots = steps_.data();
        shared.slotsSize = steps_.size();
        shared.slotsTaken.store(0, std::memory_order_relaxed);
        shared.startStep(shared.live.size());
        for (size_t s = 0; s < sets.size(); ++s)
            for (size_t k = sets[s].first; k < sets[s].second; ++k)
                shared.files[shared.live[k]].set = static_cast<uint32_t>(s);
        // Slices of a few files each, as many as keep every thread busy.
        const size_t live = shared.live.size();
        const size_t slices = std::clamp<size_t>(live / kSliceFiles, 1,
                                                 std::max<size_t>(1, threads * kSlicesPerThread));
        shared.slices.clear();
        for (size_t s = 0; s < slices; ++s)
            shared.slices.emplace_back(live * s / slices, live * (s + 1) / slices);
        const auto work = [&shared](size_t slice, SameContentSplitter& reader) {
            reader.readSlice(shared, slice);
        };
        // The files whose bytes the step compares, for the compared pair.
        std::vector<TFileItem*> comparing(live);
        for (size_t k = 0; k < live; ++k) comparing[k] = shared.items[shared.live[k]];
        observer_.comparing(comparing);
        try {
            if (sharing_ && slices > 1)
                sharing_->forEach(slices, work, *this);
            else
                for (size_t s = 0; s < slices; ++s) readSlice(shared, s);
        } catch (...) {
            observer_.compared();
            throw;
        }
        observer_.compared();
        if (!shared.lastPage) at = shared.from + static_cast<int64_t>(shared.length);

        // The step's sets, each in inode order, from the sets before it: the files counted
        // into the runs of their sets.
        const size_t stepSets = shared.joinedByHash.size();
        std::vector<uint32_t> starts(stepSets + 1, 0);
        std::vector<bool> setByHash(stepSets, false);
        for (size_t s = 0; s < sets.size(); ++s)
            for (size_t k = sets[s].first; k < sets[s].second; ++k) {
                const uint32_t index = shared.live[k];
                const Shared::File& file = shared.files[index];
                if (file.failed) {
                    markUnreadable(shared.items[index], file.problem, failures);
                    continue;
                }
                ++starts[file.next + 1];
                setByHash[file.next] = shared.joinedByHash[file.next] || byHash[s];
            }
        for (size_t s = 0; s < stepSets; ++s) starts[s + 1] += starts[s];
        std::vector<uint32_t> members(starts.back());
        {
            std::vector<uint32_t> placed(starts.begin(), starts.end() - 1);
            for (const uint32_t index : shared.live)
                if (!shared.files[index].failed)
                    members[placed[shared.files[index].next]++] = index;
        }
        shared.live.clear();
        sets.clear();
        byHash.clear();
        for (size_t s = 0; s < stepSets; ++s) {
            const std::span<const uint32_t> set(members.data() + starts[s],
                                                starts[s + 1] - starts[s]);
            if (set.size() < 2) { // differs from every other file of its size: done with
                for (const uint32_t index : set)
                    if (hold) shared.held[index].reset();
                continue;
            }
            if (setByHash[s] || (at < size && set.size() <= kHandOff)) {
                Group& group = (setByHash[s] ? startAgain : handOff).emplace_back();
                for (const uint32_t index : set) group.push_back(memberOf(index));
                if (setByHash[s])
                    for (Member& member : group) {
                        member.from = 0;
                        member.sum = 0;
                        if (member.held) member.held->setRange(0, size);
                    }
                continue;
            }
            if (at == size) { // read to the end, the bytes of every step met: identical
                std::vector<TFileItem*> same;
                for (const uint32_t index : set) {
                    shared.items[index]->CheckSum = shared.files[index].sum;
                    same.push_back(shared.items[index]);
                }
                nameClass(same);
                continue;
            }
            sets.emplace_back(shared.live.size(), shared.live.size() + set.size());
            byHash.push_back(false);
            shared.live.insert(shared.live.end(), set.begin(), set.end());
        }
        if (!handOff.empty()) {
            std::vector<std::vector<UnreadableFile>> failed(handOff.size());
            const auto compare = [&](size_t g, SameContentSplitter& reader) {
                const size_t chunk = reader.chunkFor(size, handOff[g].size());
                for (const FoundSet& set : reader.compareBatch(handOff[g], chunk, false, failed[g]))
                    reader.nameClass(set.files);
            };
            if (sharing_ && handOff.size() > 1)
                sharing_->forEach(handOff.size(), compare, *this);
            else
                for (size_t g = 0; g < handOff.size(); ++g) compare(g, *this);
            for (auto& list : failed) failures.insert(failures.end(), list.begin(), list.end());
            handOff.clear();
        }
    }
    // Released before the sets compared again take descriptors of their own.
    shared.held.clear();
    for (Group& group : startAgain) {
        for (Member& member : group) member.held = nullptr;
        compareWhole(std::move(group), failures);
    }
}

// The files of one batch: as many as may be open at once, unless the chunks of small files,
// each read whole in one, would pass the batch's share of memory.
size_t SameContentSplitter::batchFiles(int64_t size) const {
    if (size > kReadWholeUpTo) return openAtOnce_;
    return std::clamp<size_t>(kBatchBudget / static_cast<size_t>(size), 2, openAtOnce_);
}

// Past the first blocks, files compared side by side are read in chunks that grow with what
// was read of them, up to kLargestChunk while a batch's chunks stay within kSideBySideBytes:
// a pair gets 128 KiB, four files or more 64 KiB. Measured on two 2 GiB copies and five pairs
// of 200 MiB (7 paired rounds): chunks of up to 128 KiB took 0.93x the time of 64 KiB ones,
// of up to 256 KiB 0.92x; on 24 MiB and 64 MiB files 256 KiB gave 0.96x, 1 MiB 1.02x and
// 1.43x. A budget of 256 KiB keeps a reader's buffer where it was (the small tree's peak RSS:
// 7.7 MiB, against 8.7 MiB with 512 KiB and 9.9 MiB with 1 MiB).
size_t SameContentSplitter::chunkFor(int64_t size, size_t slots) const {
    if (size <= kReadWholeUpTo) return static_cast<size_t>(size); // one read each
    const size_t fits =
        std::clamp(kSideBySideBytes / std::max<size_t>(1, slots), kBlock, kLargestChunk);
    return std::min({chunkSize_, fits, static_cast<size_t>(size)});
}

std::span<unsigned char> SameContentSplitter::bufferFor(size_t files, size_t chunk) {
    const size_t bytes = static_cast<size_t>(
        checkedMul(static_cast<int64_t>(files), static_cast<int64_t>(alignedStride(chunk))));
    // Not zeroed: pages never read into are never touched, and cost no memory.
    if (bufferSize_ < bytes) {
        buffer_.reset(static_cast<unsigned char*>(::operator new[](bytes, kBufferAlignment)));
        bufferSize_ = bytes;
    }
    return {buffer_.get(), bytes};
}

// The candidates that agree on their first and last pages, read whole. A group that fits the
// descriptors at hand is one batch; a larger one goes batch by batch, each file read to its end
// for its fingerprint, and the sets of different batches meet through it.
void SameContentSplitter::compareWhole(Group members, std::vector<UnreadableFile>& failures) {
    if (members.size() < 2) return;
    const int64_t size = members.front().item->Size;
    const size_t perBatch = batchFiles(size);
    const size_t slots = std::min(members.size(), perBatch);
    const size_t chunk = chunkFor(size, slots);
    if (members.size() <= perBatch) {
        for (const FoundSet& set : compareBatch(members, chunk, false, failures))
            nameClass(set.files);
        return;
    }
    std::vector<KnownSet> known;
    std::vector<Pending> pending;
    keptBytes_ = 0;
    if (static_cast<size_t>(size) <= chunk)
        store_.reserve(
            std::min(keptBytesBudget_, members.size() * alignedStride(static_cast<size_t>(size))));
    for (size_t at = 0; at < members.size(); at += perBatch) {
        const auto batch =
            std::span<const Member>(members).subspan(at, std::min(perBatch, members.size() - at));
        std::vector<FoundSet> found = compareBatch(batch, chunk, true, failures);
        packBatchStored(known, meetKnownSets(known, pending, found));
    }
    confirmPending(known, pending, chunk, perBatch, failures);
    knownOf_.clear();
    for (KnownSet& set : known) {
        // A first file that failed when read again is out; the others compared equal with it.
        std::erase_if(set.files, [](const TFileItem* item) { return item->Unreadable; });
        nameClass(set.files);
    }
    store_.release();
}

std::vector<SameContentSplitter::FoundSet>
SameContentSplitter::compareBatch(std::span<const Member> batch, size_t chunk, bool readAlone,
                                  std::vector<UnreadableFile>& failures, bool lastPageEarly) {
    const OpenBudget budget{budget_, stop_};
    std::vector<ChunkReader> opened; // for the files not held open
    opened.reserve(batch.size());
    std::vector<BatchFile> files(batch.size());
    std::vector<TFileItem*> items(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        if (stop_.stop_requested()) throw ScanStopped();
        const Member& member = batch[i];
        items[i] = member.item;
        files[i].item = member.item;
        files[i].sum = member.sum;
        if (member.held) {
            files[i].reader = member.held;
            member.held->setRange(member.from, member.item->Size);
        } else {
            files[i].reader = &opened.emplace_back(*member.item, opener_, budget, opened.size());
            if (member.from != 0) files[i].reader->setRange(member.from, member.item->Size);
        }
    }
    // Small files, each read in one chunk, go straight into the group's store while it has
    // room: their contents then stay at hand without a copy.
    const auto size = static_cast<size_t>(batch.front().item->Size);
    std::span<unsigned char> stored;
    const size_t storedBytes = batch.size() * alignedStride(chunk);
    if (readAlone && size <= chunk && keptBytes_ + storedBytes <= keptBytesBudget_)
        stored = store_.take(storedBytes);
    keptBytes_ += stored.size();
    batchStored_ = stored;
    SideBySideComparison comparison(chunk, stored.empty() ? bufferFor(batch.size(), chunk) : stored,
                                    stop_, observer_, kBlock);
    observer_.comparing(items);
    std::vector<SameBytes> sets;
    try {
        sets = comparison.compare(files, readAlone, lastPageEarly);
    } catch (...) {
        observer_.compared();
        throw;
    }
    observer_.compared();
    std::vector<FoundSet> found;
    for (const BatchFile& file : files) {
        if (file.state == BatchFile::State::Failed)
            markUnreadable(file.item, file.reader->failure(), failures);
        else if (file.reader->position() == file.item->Size) // read whole, if not to its end
            file.item->CheckSum = file.sum;
    }
    for (const SameBytes& set : sets) {
        FoundSet& out = found.emplace_back();
        out.first = set.front();
        out.indices = set;
        out.fingerprint = files[set.front()].fingerprint;
        for (const size_t i : set) out.files.push_back(files[i].item);
        if (readAlone && size <= chunk && size <= keptBytesBudget_) { // in one chunk
            out.bytes = comparison.chunkOf(set.front()).first(size);
            out.lasting = !stored.empty();
        }
    }
    return found;
}

// Each set of a batch joins the earlier set of its fingerprint once their bytes agree: compared
// with the bytes kept of the earlier set where both are at hand, otherwise later, in
// confirmPending. Returns the new sets whose bytes lie in the store.
std::vector<size_t> SameContentSplitter::meetKnownSets(std::vector<KnownSet>& known,
                                                       std::vector<Pending>& pending,
                                                       std::vector<FoundSet>& found) {
    std::vector<size_t> storedSets;
    for (FoundSet& set : found) {
        const bool whole = !set.bytes.empty();
        bool joined = false;
        const auto [from, to] = knownOf_.equal_range(set.fingerprint.low);
        for (auto at = from; at != to && !joined; ++at) {
            KnownSet& earlier = known[at->second];
            if (earlier.fingerprint != set.fingerprint) continue;
            if (!whole || !earlier.bytesKept) {
                pending.push_back({at->second, std::move(set.files)});
                joined = true;
            } else if (std::ranges::equal(set.bytes, earlier.bytes)) {
                earlier.files.insert(earlier.files.end(), set.files.begin(), set.files.end());
                joined = true;
            }
        }
        if (joined) continue;
        knownOf_.emplace(set.fingerprint.low, known.size());
        KnownSet& added = known.emplace_back();
        added.files = std::move(set.files);
        added.fingerprint = set.fingerprint;
        // Bytes in the store are counted already; others are kept while they fit.
        const bool inStore = set.lasting;
        if (whole && (inStore || keptBytes_ + set.bytes.size() <= keptBytesBudget_)) {
            if (inStore) {
                storedSets.push_back(known.size() - 1);
                added.bytes = set.bytes;
            } else { // in the batch buffer, which the next batch reads into
                keptBytes_ += set.bytes.size();
                added.owned.assign(set.bytes.begin(), set.bytes.end());
                added.bytes = added.owned;
            }
            added.bytesKept = true;
        }
    }
    return storedSets;
}

// Only the new sets' bytes of the last batch need to stay in the store: they move to the front
// of its slice, and the rest is handed back for the next batch to read into.
void SameContentSplitter::packBatchStored(std::vector<KnownSet>& known,
                                          std::vector<size_t> inStore) {
    // In the order they lie, so that no move overwrites bytes still to be moved.
    std::sort(inStore.begin(), inStore.end(),
              [&](size_t a, size_t b) { return known[a].bytes.data() < known[b].bytes.data(); });
    size_t packed = 0;
    for (const size_t k : inStore) {
        KnownSet& set = known[k];
        unsigned char* to = batchStored_.data() + packed;
        if (to != set.bytes.data()) std::memmove(to, set.bytes.data(), set.bytes.size());
        set.bytes = {to, set.bytes.size()};
        packed += alignedStride(set.bytes.size());
    }
    const auto rest = batchStored_.subspan(packed);
    store_.giveBack(rest);
    keptBytes_ -= rest.size();
}

// Sets of later batches whose fingerprint matched an earlier set without its bytes at hand:
// the earlier set's first file is read again beside the first file of each, a batch at a time.
// Those whose bytes agree join it; the others stay sets of their own (two of them that agree
// with each other but not with it are joined too).
void SameContentSplitter::confirmPending(std::vector<KnownSet>& known,
                                         std::vector<Pending>& pending, size_t chunk,
                                         size_t batchSize, std::vector<UnreadableFile>& failures) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.known < b.known; });
    const size_t perBatch = batchSize - 1;
    for (size_t from = 0; from < pending.size();) {
        const size_t earlier = pending[from].known;
        size_t to = from;
        while (to < pending.size() && to - from < perBatch && pending[to].known == earlier) ++to;
        const auto batch = std::span<const Pending>(pending).subspan(from, to - from);
        Group members{{known[earlier].files.front()}};
        for (const Pending& entry : batch) members.push_back({entry.files.front()});
        std::vector<bool> placed(batch.size(), false);
        // Index 0 of the batch is the earlier set's first file, index j the entry j - 1.
        for (const FoundSet& set : compareBatch(members, chunk, false, failures)) {
            if (set.indices.size() < 2) continue;
            const size_t into = set.first == 0 ? earlier : known.size();
            if (into == known.size()) known.emplace_back();
            for (const size_t j : set.indices) {
                if (j == 0) continue;
                const Pending& entry = batch[j - 1];
                known[into].files.insert(known[into].files.end(), entry.files.begin(),
                                         entry.files.end());
                placed[j - 1] = true;
            }
        }
        for (size_t j = 0; j < batch.size(); ++j)
            if (!placed[j]) known.emplace_back().files = batch[j].files;
        from = to;
    }
}

} // namespace vellicor
