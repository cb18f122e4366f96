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
#include <xxhash.h>

namespace vellicor {
namespace {

constexpr int64_t kPage = 4096;
// Files compared side by side hold one descriptor and one chunk each, all chunks in one buffer
// per reader thread that is reused for every batch.
constexpr size_t kMaxOpen = 64;
// A size with at most this many files keeps each open from its first page to its last byte,
// one open per file; a larger one opens its files again for each step.
constexpr size_t kHeldOpen = 32;
constexpr size_t kBatchBudget = size_t{1} << 19;
constexpr size_t kMinChunk = kBatchBudget / kMaxOpen;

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
    unsigned char page[kPage];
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

Window readWindow(FileOpener& opener, const TFileItem& item, bool lastPage) {
    OpenedFile file = opener.openForReading(item);
    if (!file.fd) return {false, 0, 0, file.problem};
    return readWindow(file.fd.get(), item, lastPage, false);
}

void markUnreadable(TFileItem* item, Problem problem, std::vector<UnreadableFile>& failures) {
    item->Unreadable = true;
    item->CheckSum = 0; // a sum of a first page read before the failure means nothing
    failures.push_back({item, problem});
}

} // namespace

uint32_t SameContentSplitter::newClass() {
    const uint32_t id = classes_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (id == 0) throw IntegerOverflow();
    return id;
}

void SameContentSplitter::split(std::span<TFileItem* const> files,
                                std::vector<UnreadableFile>& failures) {
    if (files.size() < 2) return;
    const int64_t size = files.front()->Size;
    if (size == 0) { // empty files are identical without a read
        const uint32_t id = newClass();
        for (TFileItem* item : files) item->ContentClass = id;
        return;
    }
    // In inode order, which on most file systems is close to the order of the data on disk.
    std::vector<TFileItem*> ordered(files.begin(), files.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const TFileItem* a, const TFileItem* b) { return a->Inode < b->Inode; });
    std::vector<ChunkReader> held;
    std::vector<Group> groups(1);
    if (ordered.size() <= kHeldOpen) {
        held.reserve(ordered.size());
        for (TFileItem* item : ordered) {
            if (stop_.stop_requested()) throw ScanStopped();
            ChunkReader& reader = held.emplace_back(*item, opener_);
            if (reader.opened())
                groups[0].push_back({item, &reader});
            else
                markUnreadable(item, reader.failure(), failures);
        }
    } else {
        for (TFileItem* item : ordered) groups[0].push_back({item});
    }
    groups = narrowByWindow(std::move(groups), false, failures);
    if (size > kPage) groups = narrowByWindow(std::move(groups), true, failures);
    for (Group& group : groups) splitWhole(std::move(group), failures);
}

// Keeps, of every group, the subsets whose window hashes agree; a file alone in its subset
// differs from every other file of its size and is read no further.
std::vector<SameContentSplitter::Group>
SameContentSplitter::narrowByWindow(std::vector<Group> groups, bool lastPage,
                                    std::vector<UnreadableFile>& failures) {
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
                                        : readWindow(opener_, *item, lastPage);
            if (!window.read) {
                markUnreadable(item, window.failure, failures);
                continue;
            }
            if (!lastPage && item->Size <= kPage) item->CheckSum = window.sum; // read whole
            keyed.emplace_back(window.key, member);
        }
        // Equal keys side by side, each run still in walk order; only runs of two or more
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

void SameContentSplitter::splitWhole(Group members, std::vector<UnreadableFile>& failures) {
    while (members.size() >= 2) {
        if (members.size() <= kMaxOpen) {
            nameClasses(members, compareSideBySide(members, failures));
            return;
        }
        // Too many to hold open at once: gather the first file's copies batch by batch, and go
        // on with the files that are not its copies.
        Group sameAsFirst{members.front()};
        Group others;
        size_t at = 1;
        while (at < members.size()) {
            const size_t end = std::min(members.size(), at + kMaxOpen - 1);
            Group batch{members.front()};
            batch.insert(batch.end(), members.begin() + static_cast<long>(at),
                         members.begin() + static_cast<long>(end));
            const std::vector<int> classOf = compareSideBySide(batch, failures);
            if (classOf[0] != 0) { // the first file failed: nothing was confirmed against it
                for (size_t i = 1; i < sameAsFirst.size(); ++i) others.push_back(sameAsFirst[i]);
                sameAsFirst.resize(1);
                for (size_t i = 1; i < batch.size(); ++i)
                    if (classOf[i] >= 0) others.push_back(batch[i]);
                others.insert(others.end(), members.begin() + static_cast<long>(end),
                              members.end());
                break;
            }
            for (size_t i = 1; i < batch.size(); ++i) {
                if (classOf[i] == 0)
                    sameAsFirst.push_back(batch[i]);
                else if (classOf[i] > 0)
                    others.push_back(batch[i]);
            }
            at = end;
        }
        if (sameAsFirst.size() >= 2) {
            const uint32_t id = newClass();
            for (const Member& member : sameAsFirst) member.item->ContentClass = id;
        }
        members = std::move(others);
    }
}

// Gives each class of two or more files of a compared batch a number of its own.
void SameContentSplitter::nameClasses(const Group& members, const std::vector<int>& classOf) {
    for (size_t rep = 0; rep < members.size(); ++rep) {
        if (classOf[rep] != static_cast<int>(rep)) continue;
        if (std::count(classOf.begin(), classOf.end(), classOf[rep]) < 2) continue;
        const uint32_t id = newClass();
        for (size_t i = rep; i < members.size(); ++i)
            if (classOf[i] == static_cast<int>(rep)) members[i].item->ContentClass = id;
    }
}

// Reads the batch's files chunk by chunk in step and refines their partition by the bytes of
// each chunk. Returns for every file the index of the first file of its final class (itself
// when it has no copy in the batch), or -1 when it could not be read. Files read to the end get
// their byte sum in CheckSum.
std::vector<int> SameContentSplitter::compareSideBySide(const Group& batch,
                                                        std::vector<UnreadableFile>& failures) {
    const size_t m = batch.size();
    const size_t chunk = std::min(chunkSize_, std::max(kMinChunk, kBatchBudget / m));
    std::vector<ChunkReader> opened; // for the files not held open
    opened.reserve(m);
    std::vector<ChunkReader*> readers(m);
    std::vector<int> classOf(m, -1);
    std::vector<std::vector<size_t>> classes(1);
    for (size_t i = 0; i < m; ++i) {
        readers[i] = batch[i].held ? batch[i].held : &opened.emplace_back(*batch[i].item, opener_);
        if (readers[i]->opened()) {
            readers[i]->expectSequential();
            classes[0].push_back(i);
        } else {
            markUnreadable(batch[i].item, readers[i]->failure(), failures);
        }
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kBatchBudget);
    auto bufferOf = [&](size_t i) { return buffer_.get() + i * chunk; };
    std::vector<int64_t> sums(m, 0);
    std::vector<size_t> got(m, 0);
    std::vector<bool> ended(m, false);

    for (;;) {
        std::vector<std::vector<size_t>> next;
        bool reading = false;
        for (std::vector<size_t>& members : classes) {
            if (members.size() < 2 || ended[members.front()]) {
                next.push_back(std::move(members));
                continue;
            }
            if (stop_.stop_requested()) throw ScanStopped();
            reading = true;
            std::vector<size_t> alive;
            for (size_t i : members) {
                switch (readers[i]->read({bufferOf(i), chunk}, got[i])) {
                case ChunkReader::Status::Chunk:
                    sums[i] = checkedAdd(sums[i], byteSum(bufferOf(i), got[i]));
                    alive.push_back(i);
                    break;
                case ChunkReader::Status::End:
                    ended[i] = true;
                    alive.push_back(i);
                    break;
                case ChunkReader::Status::Failed:
                    markUnreadable(batch[i].item, readers[i]->failure(), failures);
                    break;
                }
            }
            // Split by this chunk's bytes; files of one size reach their end together.
            std::vector<std::vector<size_t>> parts;
            for (size_t i : alive) {
                auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
                    const size_t r = part.front();
                    return ended[r] == ended[i] && got[r] == got[i] &&
                           std::memcmp(bufferOf(r), bufferOf(i), got[i]) == 0;
                });
                if (same == parts.end())
                    parts.push_back({i});
                else
                    same->push_back(i);
            }
            for (auto& part : parts) next.push_back(std::move(part));
        }
        classes = std::move(next);
        if (!reading) break;
    }
    for (const std::vector<size_t>& members : classes) {
        for (size_t i : members) {
            classOf[i] = static_cast<int>(members.front());
            if (ended[i]) batch[i].item->CheckSum = sums[i];
        }
    }
    return classOf;
}

} // namespace vellicor
