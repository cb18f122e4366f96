// Splitting same-size files into sets of identical contents, each file read at most once whole.
#include "detect/same_content.h"

#include "catalogue/checked.h"
#include "detect/byte_sum.h"
#include "detect/chunk_reader.h"
#include "readouts/run_context.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
// Inlined: no library to load at start-up, and the hash of a small file costs no call.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vellicor {
namespace {

constexpr int64_t kPage = 4096;
// Files up to this size are read whole at once, in one chunk, with no look at their pages
// first: one open and one read of a few pages cost less than a first page's open and read and
// then the whole file's (measured: 2,000 distinct files of 12 KiB sharing their first and last
// pages, half the opens and a third less read).
constexpr int64_t kReadWholeUpTo = 4 * kPage;
// A size with at most this many files keeps each open from its first page to its last byte,
// one open per file; a larger one opens its files again for each step.
constexpr size_t kHeldOpen = 32;
// A store of up to this many bytes is made with its pages at once.
constexpr size_t kPopulatedStore = size_t{4} << 20;
// Files compared side by side hold one chunk each, all chunks in one buffer per reader thread
// that is reused for every batch; a chunk never gets smaller than kMinChunk. Nor larger than
// kLargestChunk: measured on two 2 GiB files in the page cache, reads of 64 KiB went three
// times faster than reads of 96 KiB or more (the chunks of both files then stay in the
// processor's cache for the sum and the memcmp), and threads reading the files of a step at the
// same time lost more to their hand-offs than they gained.
constexpr size_t kBatchBudget = size_t{256} << 10;
constexpr size_t kMinChunk = size_t{8} << 10;
constexpr size_t kLargestChunk = size_t{64} << 10;

int64_t lastPageStart(int64_t size) {
    return ((size - 1) / kPage) * kPage;
}

struct Window {
    bool read = false;
    uint64_t key = 0;
    int64_t sum = 0;
    Problem failure;
};

// Reads one page-aligned window: the first page, or the last (partial) page of the file.
int64_t windowStart(const TFileItem& item, bool lastPage) {
    return lastPage ? lastPageStart(item.Size) : 0;
}

// Asks the kernel to fetch a held file's window now, so that the windows of a whole group are
// read from disk at once rather than one after another; the page then read is all that is read.
void prefetchWindow(int fd, const TFileItem& item, bool lastPage) {
    const int64_t offset = windowStart(item, lastPage);
    ::posix_fadvise(fd, offset, std::min(item.Size - offset, kPage), POSIX_FADV_WILLNEED);
}

Window readWindow(int fd, const TFileItem& item, bool lastPage, bool prefetched) {
    const int64_t offset = windowStart(item, lastPage);
    const auto length = static_cast<size_t>(std::min(item.Size - offset, kPage));
    // One page is all we want of a larger file now: no read-ahead.
    if (!prefetched && item.Size > kPage) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    alignas(kPage) unsigned char page[kPage];
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, page + done, length - done,
                                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {false, 0, 0, {Failure::FileNotRead, errno}};
        if (got == 0) return {false, 0, 0, {Failure::FileResized}};
        done += static_cast<size_t>(got);
    }
    return {true, XXH3_64bits(page, length), byteSum(page, length), {}};
}

Window readWindow(FileOpener& opener, const TFileItem& item, bool lastPage,
                  const OpenBudget& budget) {
    CountedOpen file = openCounted(opener, item, budget, 0);
    if (!file.fd) return {false, 0, 0, file.problem};
    return readWindow(file.fd.get(), item, lastPage, false);
}

void markUnreadable(TFileItem* item, Problem problem, std::vector<UnreadableFile>& failures) {
    item->Unreadable = true;
    item->CheckSum = 0; // a sum of a first page read before the failure means nothing
    failures.push_back({item, problem});
}

} // namespace

SameContentSplitter::SameContentSplitter(const SplitterSetup& setup, ClassCounter& classes,
                                         ComparisonObserver& observer)
    : opener_(setup.opener), budget_(setup.budget), stop_(setup.stop), chunkSize_(setup.chunkSize),
      openAtOnce_(std::max<size_t>(2, setup.openAtOnce)),
      heldOpen_(std::min(kHeldOpen, openAtOnce_)), classes_(classes), observer_(observer),
      batchBytes_(setup.contentsInMemory / 3),
      keptBytesBudget_(setup.contentsInMemory - batchBytes_) {}

void SameContentSplitter::ContentStore::reserve(size_t bytes) {
    release();
    if (bytes == 0) return;
    const auto page = static_cast<size_t>(kPage);
    const size_t length = (bytes + page - 1) / page * page;
    // A small store is filled in all likelihood: its pages made at once cost a fraction of a
    // fault each (200 files of 12 KiB: 600 faults, most of a millisecond). A large one gets
    // its pages as they are read into, large ones where the kernel can (a hint only).
    const bool small = length <= kPopulatedStore;
    void* at =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (small ? MAP_POPULATE : 0), -1, 0);
    if (at == MAP_FAILED) return; // nothing is then read into the store: copies are kept instead
    if (!small) ::madvise(at, length, MADV_HUGEPAGE);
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
    const OpenBudget budget{budget_, stop_};
    std::vector<ChunkReader> held;
    std::vector<Group> groups(1);
    if (ordered.size() <= heldOpen_) {
        held.reserve(ordered.size());
        for (TFileItem* item : ordered) {
            if (stop_.stop_requested()) throw ScanStopped();
            ChunkReader& reader = held.emplace_back(*item, opener_, budget, held.size());
            if (reader.opened())
                groups[0].push_back({item, &reader});
            else
                markUnreadable(item, reader.failure(), failures);
        }
    } else {
        for (TFileItem* item : ordered) groups[0].push_back({item});
    }
    if (size > kReadWholeUpTo) {
        groups = narrowByWindow(std::move(groups), false, failures);
        groups = narrowByWindow(std::move(groups), true, failures);
    }
    for (Group& group : groups) compareWhole(std::move(group), failures);
}

// Keeps, of every group, the subsets whose window hashes agree; a file alone in its subset
// differs from every other file of its size and is read no further.
std::vector<SameContentSplitter::Group>
SameContentSplitter::narrowByWindow(std::vector<Group> groups, bool lastPage,
                                    std::vector<UnreadableFile>& failures) {
    const OpenBudget budget{budget_, stop_};
    std::vector<Group> narrowed;
    std::vector<std::pair<uint64_t, Member>> keyed;
    for (const Group& group : groups) {
        keyed.clear();
        for (const Member& member : group)
            if (member.held) prefetchWindow(member.held->fd(), *member.item, lastPage);
        for (const Member& member : group) {
            if (stop_.stop_requested()) throw ScanStopped();
            TFileItem* item = member.item;
            Window window = member.held ? readWindow(member.held->fd(), *item, lastPage, true)
                                        : readWindow(opener_, *item, lastPage, budget);
            if (!window.read) {
                markUnreadable(item, window.failure, failures);
                continue;
            }
            keyed.emplace_back(window.key, member);
        }
        // Equal keys side by side, each run still in inode order; only runs of two or more
        // become groups.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t from = 0; from < keyed.size();) {
            size_t to = from + 1;
            while (to < keyed.size() && keyed[to].first == keyed[from].first) ++to;
            if (to - from >= 2) {
                Group& part = narrowed.emplace_back();
                for (size_t i = from; i < to; ++i) part.push_back(keyed[i].second);
            }
            from = to;
        }
    }
    return narrowed;
}

// The files of one batch: as many as may be open at once, unless the chunks of small files,
// each read whole in one, would pass the batch's share of memory.
size_t SameContentSplitter::batchFiles(int64_t size) const {
    if (size > kReadWholeUpTo) return openAtOnce_;
    return std::clamp<size_t>(kBatchBudget / static_cast<size_t>(size), 2, openAtOnce_);
}

size_t SameContentSplitter::chunkFor(int64_t size, size_t slots) const {
    if (size <= kReadWholeUpTo) return static_cast<size_t>(size); // one read each
    const size_t chunk =
        std::min({chunkSize_, kLargestChunk, std::max(kMinChunk, kBatchBudget / slots)});
    return std::min(chunk, static_cast<size_t>(size));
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
                                  std::vector<UnreadableFile>& failures) {
    const OpenBudget budget{budget_, stop_};
    std::vector<ChunkReader> opened; // for the files not held open
    opened.reserve(batch.size());
    std::vector<BatchFile> files(batch.size());
    std::vector<TFileItem*> items(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        if (stop_.stop_requested()) throw ScanStopped();
        items[i] = batch[i].item;
        files[i].item = batch[i].item;
        files[i].reader =
            batch[i].held ? batch[i].held
                          : &opened.emplace_back(*batch[i].item, opener_, budget, opened.size());
    }
    // Batches of a group that spans several keep what they read, where it fits, to meet the
    // sets of other batches with.
    const auto size = static_cast<size_t>(batch.front().item->Size);
    const bool gather = readAlone && size > chunk && size <= batchBytes_ / batch.size();
    std::vector<std::vector<unsigned char>> contents(gather ? batch.size() : 0);
    for (auto& bytes : contents) bytes.reserve(size);
    // Small files, each read in one chunk, go straight into the group's store while it has
    // room: their contents then stay at hand without a copy.
    std::span<unsigned char> stored;
    const size_t storedBytes = batch.size() * alignedStride(chunk);
    if (readAlone && size <= chunk && keptBytes_ + storedBytes <= keptBytesBudget_)
        stored = store_.take(storedBytes);
    keptBytes_ += stored.size();
    batchStored_ = stored;
    SideBySideComparison comparison(chunk, stored.empty() ? bufferFor(batch.size(), chunk) : stored,
                                    stop_, observer_, contents);
    observer_.comparing(items);
    std::vector<SameBytes> sets;
    try {
        sets = comparison.compare(files, readAlone);
    } catch (...) {
        observer_.compared();
        throw;
    }
    observer_.compared();
    std::vector<FoundSet> found;
    for (const BatchFile& file : files) {
        if (file.state == BatchFile::State::Failed)
            markUnreadable(file.item, file.reader->failure(), failures);
        else if (file.reader->delivered() == file.item->Size) // read whole, if not to its end
            file.item->CheckSum = file.sum;
    }
    for (const SameBytes& set : sets) {
        FoundSet& out = found.emplace_back();
        out.first = set.front();
        out.indices = set;
        out.fingerprint = files[set.front()].fingerprint;
        for (const size_t i : set) out.files.push_back(files[i].item);
        if (gather) {
            out.owned = std::move(contents[set.front()]);
            out.bytes = out.owned;
            out.lasting = true;
        } else if (readAlone && size <= chunk && size <= keptBytesBudget_) { // in one chunk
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
        const bool inStore = set.lasting && set.owned.empty();
        if (whole && (inStore || keptBytes_ + set.bytes.size() <= keptBytesBudget_)) {
            if (!inStore) keptBytes_ += set.bytes.size();
            if (inStore) storedSets.push_back(known.size() - 1);
            if (set.lasting) {
                added.owned = std::move(set.owned); // its heap block, and so bytes, stays put
                added.bytes = set.bytes;
            } else {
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
