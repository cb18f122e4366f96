// Sparse files (disk images) compared on real file systems: what is a hole in every file is
// equal without a read, data in any is read in all, and a file that gains data or grows while
// it is compared is never called identical. The hand-over's comparison of two files likewise.
#include "detect/same_content.h"
#include "handover/copy_checks.h"
#include "platform/data_runs.h"
#include "support/detect_helpers.h"
#include "support/sparse_files.h"
#include "support/threaded_sharing.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::Written;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t k64 = 64 << 10;
constexpr int64_t kImage = 16 * kMiB;

// A file system to make sparse files on, mounted for one test.
struct Disk {
    const char* type;
    int sizeMiB;
    const char* options;
};
constexpr Disk kDisks[] = {
    {"ext4", 160, "-q -F"}, {"xfs", 300, "-q"}, {"btrfs", 256, "-q"}, {"tmpfs", 160, ""}};

// The disk mounted at point, or why not.
class MountedDisk {
public:
    MountedDisk(const Disk& disk, const std::string& point) {
        if (std::string(disk.type) == "tmpfs")
            tmpfs_ = std::make_unique<testing::ScopedMount>(
                "mount -t tmpfs -o size=" + std::to_string(disk.sizeMiB) + "m vellicor-sparse " +
                    testing::shellQuoted(point),
                point);
        else
            loop_ =
                std::make_unique<testing::LoopMount>(point, disk.type, disk.sizeMiB, disk.options);
    }
    bool ok() const { return tmpfs_ ? tmpfs_->ok() : loop_->ok(); }
    std::string why() const { return tmpfs_ ? "the kernel refused a tmpfs" : loop_->why(); }

private:
    std::unique_ptr<testing::ScopedMount> tmpfs_;
    std::unique_ptr<testing::LoopMount> loop_;
};

// Runs body(point) on each disk that mounts, saying which did not.
void onEachDisk(const std::function<void(const std::string&)>& body) {
    for (const Disk& disk : kDisks) {
        SCOPED_TRACE(disk.type);
        testing::TempTree tree;
        const std::string point = tree.folder("disk");
        const MountedDisk mounted(disk, point);
        if (!mounted.ok()) {
            std::cerr << "skipped " << disk.type << ": " << mounted.why() << "\n";
            continue;
        }
        body(point);
    }
}

// The bytes past the first MiB that are data in any of the layouts, as the union of what was
// written there: what every file is read at most beyond its first MiB and its last page.
int64_t dataPastFirstMiB(const std::vector<std::vector<Written>>& layouts) {
    std::map<int64_t, int64_t> runs; // start -> end, merged
    for (const auto& layout : layouts)
        for (const Written& w : layout) {
            int64_t start = std::max(w.offset, kMiB), end = w.offset + w.length;
            if (end <= start) continue;
            auto at = runs.upper_bound(start);
            if (at != runs.begin() && std::prev(at)->second >= start) --at;
            while (at != runs.end() && at->first <= end) {
                start = std::min(start, at->first);
                end = std::max(end, at->second);
                at = runs.erase(at);
            }
            runs[start] = end;
        }
    int64_t total = 0;
    for (const auto& [start, end] : runs) total += end - start;
    return total;
}

// Files of one size, each a layout of what is written into it; the classes expected, one letter
// per file as in the other comparison tests; and the bytes that must be read (zeros written
// where the other file has a hole are data: both are read there).
struct SparseCase {
    const char* name;
    std::vector<std::vector<Written>> files;
    const char* classes;
    int64_t mustRead = 0;
    int64_t fallocated = 0; // bytes left unwritten in an extent of the first file: no bound
};

// The split of files on one thread, or shared among helper threads, with its bytes read.
struct SplitRun {
    TFileList list;
    testing::LoggingOpener opener;
    DescriptorBudget budget{256};
    ClassCounter classes{0};
    ContentDigests digests;
    std::vector<UnreadableFile> failures;
    int64_t read = 0;

    void run(ComparisonObserver& observer, bool helpers, size_t openAtOnce = 64,
             size_t contentsInMemory = size_t{48} << 20) {
        std::vector<TFileItem*> files;
        for (TFileItem* p = list.First(); p; p = p->Next) files.push_back(p);
        SplitterSetup setup{opener, budget, {}, size_t{1} << 20, openAtOnce, contentsInMemory};
        setup.digests = &digests;
        testing::ThreadedSharing sharing(setup, classes, 2);
        if (helpers) setup.sharing = &sharing;
        const int64_t before = testing::bytesReadByProcess();
        SameContentSplitter(setup, classes, observer).split(files, failures);
        read = testing::bytesReadByProcess() - before;
    }
};

// The classes of a case whose every file is there five times: the copies of a file alike, so a
// file that had no copy has its own class now.
std::string fiveFold(const std::string& classes) {
    std::map<char, char> letterOf;
    std::string out;
    for (size_t f = 0; f < classes.size(); ++f) {
        const char key = classes[f] == '-' ? static_cast<char>('A' + f) : classes[f];
        const auto [at, isNew] =
            letterOf.try_emplace(key, static_cast<char>('a' + letterOf.size()));
        out += std::string(5, at->second);
    }
    return out;
}

// The layout of a dense copy of a sparse file: its holes written as zeros, so no hole is left.
std::vector<Written> denseCopyOf(std::vector<Written> layout, int64_t size) {
    std::sort(layout.begin(), layout.end(),
              [](const Written& a, const Written& b) { return a.offset < b.offset; });
    std::vector<Written> dense;
    int64_t at = 0;
    for (const Written& w : layout) {
        if (w.offset > at) dense.push_back({at, w.offset - at, 0});
        dense.push_back(w);
        at = std::max(at, w.offset + w.length);
    }
    if (at < size) dense.push_back({at, size - at, 0});
    return dense;
}

std::vector<SparseCase> sparseCases() {
    const std::vector<Written> startHole = {{3 * kMiB, 3 * k64, 1}, {9 * kMiB, k64, 2}};
    const std::vector<Written> middleHole = {{0, 512 << 10, 3}, {12 * kMiB, 2 * k64, 4}};
    const std::vector<Written> endHole = {{0, 256 << 10, 5}, {2 * kMiB, 256 << 10, 6}};
    const std::vector<Written> head = {{0, k64, 7}, {4 * kMiB, k64, 8}};
    std::vector<Written> zerosInHole = head;
    zerosInHole.push_back({6 * kMiB, 512 << 10, 0});
    std::vector<Written> otherFarData = startHole;
    otherFarData.back().seed = 9;
    std::vector<Written> zerosElsewhere = head;
    zerosElsewhere.push_back({10 * kMiB, 256 << 10, 0});
    std::vector<Written> dataInItsHole = head;
    dataInItsHole.push_back({10 * kMiB, 4096, 10});
    return {
        {"holes at the start", {startHole, startHole}, "aa"},
        {"a hole in the middle", {middleHole, middleHole}, "aa"},
        {"a hole at the end", {endHole, endHole}, "aa"},
        {"all holes", {{}, {}}, "aa"},
        {"written zeros where the other has a hole",
         {head, zerosInHole},
         "aa",
         int64_t{2} * (512 << 10)},
        {"holes at different offsets, zeros in each where the other has a hole",
         {zerosInHole, zerosElsewhere},
         "aa",
         int64_t{2} * ((512 << 10) + (256 << 10))},
        {"a sparse file and its dense copy",
         {middleHole, denseCopyOf(middleHole, kImage)},
         "aa",
         2 * (kImage - kMiB)},
        {"data differing past a hole", {startHole, otherFarData}, "--"},
        {"data where the other has a hole", {head, dataInItsHole}, "--"},
        {"three, two alike", {middleHole, startHole, middleHole}, "a-a"},
        {"an unwritten extent where the other has a hole", {head, head}, "aa", 0, 4 * kMiB},
    };
}

// How a case's files are read: each file there once, side by side on one thread; five times,
// in shared steps among helper threads; five times with 3 open at once and no bytes kept, so that
// the steps join files on hashes alone and the files are then read whole batch by batch, the sets
// of different batches meeting by their fingerprints (a file alone in its batch has no partner
// to pass holes beside).
struct ReadMode {
    const char* name;
    int times;
    bool helpers;
    size_t openAtOnce = 64;
    size_t contentsInMemory = size_t{48} << 20;
};
constexpr ReadMode kReadModes[] = {
    {"", 1, false}, {", each five times", 5, true}, {", five times, in batches", 5, false, 3, 0}};

// The most bytes a file is read in batches: up to three times (a shared step, its batch, and
// again beside another batch's file), each time its first MiB, every run of data rounded out to
// whole chunks, and its last page.
int64_t batchBound(const std::vector<std::vector<Written>>& layouts) {
    size_t runs = 0;
    for (const auto& layout : layouts) runs += layout.size();
    constexpr int64_t kChunk = 256 << 10;
    return 3 * (kMiB + dataPastFirstMiB(layouts) + 2 * kChunk * static_cast<int64_t>(runs) + 4096);
}

TEST(SparseCompare, HolesInEveryFileAreEqualUnreadAndDataInAnyIsReadInAll) {
    onEachDisk([](const std::string& point) {
        for (const SparseCase& c : sparseCases())
            for (const ReadMode& mode : kReadModes) {
                SCOPED_TRACE(std::string(c.name) + mode.name);
                const int times = mode.times;
                const bool many = times > 1;
                SplitRun split;
                std::string expected;
                for (size_t f = 0; f < c.files.size(); ++f)
                    for (int t = 0; t < times; ++t) {
                        const std::string path =
                            point + "/f" + std::to_string(f) + "-" + std::to_string(t);
                        testing::sparseFile(path, kImage, c.files[f]);
                        if (f == 0 && c.fallocated != 0) {
                            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                            ASSERT_EQ(::fallocate(fd, 0, 6 * kMiB, c.fallocated), 0);
                            ::close(fd);
                        }
                        testing::addFile(split.list, path);
                        expected += c.classes[f];
                    }
                ComparisonObserver observer;
                split.run(observer, mode.helpers, mode.openAtOnce, mode.contentsInMemory);
                EXPECT_TRUE(split.failures.empty());
                EXPECT_EQ(testing::classLetters(split.list),
                          many ? fiveFold(c.classes) : c.classes);
                const auto n = static_cast<int64_t>(c.files.size()) * times;
                // Each file: its first MiB, what is data past it in any file, its last page (the
                // test's own read of /proc/self/io takes a page).
                const int64_t bound = mode.contentsInMemory == 0
                                          ? n * batchBound(c.files)
                                          : n * (kMiB + dataPastFirstMiB(c.files) + 4096) + 4096;
                if (c.fallocated == 0) {
                    EXPECT_LE(split.read, bound);
                }
                EXPECT_GE(split.read, c.mustRead);
                std::cout << c.name << mode.name << ": " << split.read / n
                          << " bytes read per file (bound " << bound / n << ")\n";
                // The digest of each set takes the holes as zeros.
                for (const TFileItem* p = split.list.First(); p; p = p->Next) {
                    if (p->ContentClass == 0) continue;
                    const std::optional<ContentDigest> digest = split.digests.find(p->ContentClass);
                    ASSERT_TRUE(digest) << p->Path;
                    if (testing::haveXxh128sum()) {
                        EXPECT_EQ(testing::hexOf(*digest),
                                  testing::xxh128sumOf(std::string(p->Path)));
                    }
                }
                for (const TFileItem* p = split.list.First(); p; p = p->Next)
                    ::unlink(std::string(p->Path).c_str());
            }
    });
}

// Another program changes a file once, the first time the reads of one file (the trigger) pass
// an offset: as it would while a run compares them.
class ChangeMidway : public ComparisonObserver {
public:
    ChangeMidway(const TFileItem& trigger, int64_t after, std::function<void()> change)
        : trigger_(trigger), after_(after), change_(std::move(change)) {}
    void bytesRead(const TFileItem& item, int64_t bytes) override {
        if (changed || &item != &trigger_ || bytes < after_) return;
        changed = true;
        change_();
    }
    bool changed = false;

private:
    const TFileItem& trigger_;
    int64_t after_;
    std::function<void()> change_;
};

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& path)> change;
    bool leftOut; // found unreadable (a size not the walk's), or else merely told apart
};

TEST(SparseCompare, AFileThatGainsDataOrGrowsWhileComparedIsNeverCalledIdentical) {
    const std::vector<Written> layout = {{0, k64, 1}, {8 * kMiB, k64, 2}};
    const ChangeCase cases[] = {
        {"data written into a hole the reads have not reached",
         [](const std::string& path) {
             testing::writeInto(path, {4 * kMiB, 4096, 21});
         },
         false},
        {"data written into its last hole",
         [](const std::string& path) {
             testing::writeInto(path, {15 * kMiB, 4096, 22});
         },
         false},
        {"grown",
         [](const std::string& path) {
             testing::writeInto(path, {kImage, 4096, 23});
         },
         true},
        {"cut short",
         [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 12 * kMiB), 0); }, true},
    };
    onEachDisk([&](const std::string& point) {
        for (const ChangeCase& c : cases)
            for (const int files : {2, 10}) { // side by side; in shared steps
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(files) + " files");
                SplitRun split;
                std::vector<std::string> paths;
                for (int i = 0; i < files; ++i) {
                    paths.push_back(
                        testing::sparseFile(point + "/f" + std::to_string(i), kImage, layout));
                    testing::addFile(split.list, paths.back());
                }
                // Files are read in inode order: the first one read changes once the last has
                // been read past its first MiB, after the first has asked where its data lies.
                std::vector<TFileItem*> byInode;
                for (TFileItem* p = split.list.First(); p; p = p->Next) byInode.push_back(p);
                std::sort(
                    byInode.begin(), byInode.end(),
                    [](const TFileItem* x, const TFileItem* y) { return x->Inode < y->Inode; });
                const TFileItem& changed = *byInode.front();
                ChangeMidway observer(*byInode.back(), kMiB,
                                      [&] { c.change(std::string(changed.Path)); });
                split.run(observer, false);
                ASSERT_TRUE(observer.changed);
                std::string expected;
                for (const TFileItem* p = split.list.First(); p; p = p->Next)
                    expected += p == &changed || files == 2 ? '-' : 'a';
                EXPECT_EQ(testing::classLetters(split.list), expected);
                ASSERT_EQ(split.failures.size(), c.leftOut ? 1u : 0u);
                if (c.leftOut) {
                    EXPECT_EQ(split.failures[0].item, &changed);
                    EXPECT_EQ(split.failures[0].problem.failure, Failure::FileResized);
                }
                for (const std::string& path : paths) ::unlink(path.c_str());
            }
    });
}

// What the file system's answers mean for a read of the recorded size: no data left is a hole
// to the end only while the file still has that size, and where it gives no answer (a pipe
// seeks nowhere) everything is data.
TEST(SparseCompare, NoDataLeftIsAHoleToTheEndAndNoAnswerIsAllData) {
    testing::TempTree tree;
    const std::string holes = testing::sparseFile(tree.path("holes"), kImage, {{0, k64, 1}});
    const std::string shorter = testing::sparseFile(tree.path("shorter"), 4 * kMiB, {});
    const UniqueFd fdHoles(::open(holes.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd fdShorter(::open(shorter.c_str(), O_RDONLY | O_CLOEXEC));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    ASSERT_TRUE(fdHoles && fdShorter);
    struct Answer {
        const char* name;
        int fd;
        int64_t offset;
        DataFound expected;
    };
    const Answer answers[] = {
        {"data at the offset", fdHoles.get(), 0, {{0, k64}, true}},
        {"a hole to the end", fdHoles.get(), 2 * kMiB, {{kImage, kImage}, true}},
        {"at the end", fdHoles.get(), kImage, {{kImage, kImage}, true}},
        {"no data left, the file cut short", fdShorter.get(), 2 * kMiB, {{2 * kMiB, kImage}, true}},
        {"no answer", readEnd.get(), 2 * kMiB, {{2 * kMiB, kImage}, false}},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        const DataFound found = findData(a.fd, a.offset, kImage);
        EXPECT_EQ(found.run.start, a.expected.run.start);
        EXPECT_EQ(found.run.end, a.expected.run.end);
        EXPECT_EQ(found.answered, a.expected.answered);
    }
    // Below its first MiB a file is taken as all data, unasked.
    DataRuns holesRuns(kImage, kAskForDataFrom);
    EXPECT_EQ(holesRuns.from(fdHoles.get(), 0).end, kImage) << "nothing is asked below a MiB";
    EXPECT_EQ(holesRuns.from(fdHoles.get(), 2 * kMiB).start, kImage);
}

// The hand-over's last comparison of a copy with the file that stays.
struct PairCase {
    const char* name;
    std::vector<Written> a, b;
    int64_t sizeB; // as the file is now; the comparison is asked for kImage bytes
    bool same;
    int64_t mustRead = 0;
};

TEST(SparseCompare, TheHandOverComparesTwoSparseFilesWhereTheirDataIs) {
    const std::vector<Written> layout = {{0, k64, 1}, {5 * kMiB, 3 * k64, 2}, {11 * kMiB, k64, 3}};
    std::vector<Written> withZeros = layout;
    withZeros.push_back({7 * kMiB, 1 * kMiB, 0});
    std::vector<Written> otherFar = layout;
    otherFar.back().seed = 4;
    const PairCase cases[] = {
        {"alike", layout, layout, kImage, true},
        {"written zeros where the other has a hole", layout, withZeros, kImage, true, 2 * kMiB},
        {"a dense copy", layout, denseCopyOf(layout, kImage), kImage, true, 2 * (kImage - kMiB)},
        {"differing past a hole", layout, otherFar, kImage, false},
        {"the copy longer", layout, layout, kImage + 4096, false},
        {"the copy shorter", layout, layout, 12 * kMiB, false},
    };
    onEachDisk([&](const std::string& point) {
        for (const PairCase& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string a = testing::sparseFile(point + "/a", kImage, c.a);
            const std::string b = testing::sparseFile(point + "/b", c.sizeB, c.b);
            const UniqueFd fdA(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
            const UniqueFd fdB(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(fdA && fdB);
            const int64_t before = testing::bytesReadByProcess();
            const Check check = sameBytes(fdA.get(), fdB.get(), kImage);
            const int64_t read = testing::bytesReadByProcess() - before;
            EXPECT_EQ(check.reason, c.same ? Reason::None : Reason::ContentDiffers);
            if (c.same) {
                // Both: the first MiB and what is data past it in either, and the test's page.
                EXPECT_LE(read, 2 * (kMiB + dataPastFirstMiB({c.a, c.b})) + 2 + 4096);
            }
            EXPECT_GE(read, c.mustRead);
            ::unlink(a.c_str());
            ::unlink(b.c_str());
        }
    });
}

} // namespace
} // namespace vellicor
