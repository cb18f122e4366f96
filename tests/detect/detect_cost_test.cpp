// What the comparison costs on the shapes that used to make it quadratic, counted through the
// file opener (every open, every byte read from what it handed out), never timed.
#include "detect/same_content.h"
#include "results/find_duplicates.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"
#include "support/threaded_sharing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::bytesReadByProcess;
using testing::patternBytes;
using testing::TempTree;
using testing::ThreadedSharing;

// Counts every open asked of the system's opener.
class CountingOpener : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem& item) override {
        std::lock_guard lock(mutex_);
        ++opens;
        return real_.openForReading(item);
    }
    std::mutex mutex_;
    int64_t opens = 0;

private:
    SystemFileOpener real_;
};

// n files of one size, all alike but for the two bytes in the middle: the first and last
// pages agree, so every file reaches the whole-file stage. File i has contents i % sets.
std::vector<std::string> sharingPages(const TempTree& tree, size_t size, int files, int sets) {
    const std::string base = patternBytes(size, 7);
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        std::string bytes = base;
        const int set = i % sets;
        bytes[size / 2] = static_cast<char>(set & 0xff);
        bytes[size / 2 + 1] = static_cast<char>(set >> 8);
        paths.push_back(tree.file("f" + std::to_string(i), bytes));
    }
    return paths;
}

struct Shape {
    const char* name;
    size_t size;
    int files;
    int sets;
    size_t openAtOnce;
};

TEST(ComparisonCost, EachCandidateIsOpenedOnceMoreAndReadOnceWhateverTheShape) {
    const Shape shapes[] = {
        {"200 distinct of 12 KiB", 12 << 10, 200, 200, 64},
        {"2,000 distinct of 12 KiB", 12 << 10, 2000, 2000, 64},
        {"4,000 distinct of 12 KiB", 12 << 10, 4000, 4000, 64},
        {"20 sets of 100 of 12 KiB", 12 << 10, 2000, 20, 64},
        {"2,000 distinct of 24 KiB, 8 open at once", 24 << 10, 2000, 2000, 8},
        {"20 sets of 100 of 24 KiB, 8 open at once", 24 << 10, 2000, 20, 8},
        {"20 sets of 100 of 100 KiB", 100 << 10, 2000, 20, 64},
        {"20 sets of 100 of 100 KiB, 8 open at once", 100 << 10, 2000, 20, 8},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempTree tree;
        TFileList list;
        for (const std::string& path : sharingPages(tree, shape.size, shape.files, shape.sets))
            testing::addFile(list, path);
        std::vector<TFileItem*> files;
        for (TFileItem* p = list.First(); p; p = p->Next) files.push_back(p);
        CountingOpener opener;
        DescriptorBudget budget(shape.openAtOnce + 4);
        ComparisonObserver observer;
        ClassCounter classes{0};
        std::vector<UnreadableFile> failures;
        const SplitterSetup setup{opener, budget, {}, size_t{1} << 20, shape.openAtOnce};
        const int64_t before = bytesReadByProcess();
        SameContentSplitter(setup, classes, observer).split(files, failures);
        const int64_t read = bytesReadByProcess() - before;

        const int64_t n = shape.files;
        const auto size = static_cast<int64_t>(shape.size);
        const auto b = static_cast<double>(shape.openAtOnce);
        // A file of up to four pages is opened once, for the whole file; a larger one for its
        // first page, its last page and the whole file.
        const int pages = shape.size <= size_t{4} * 4096 ? 0 : 2;
        EXPECT_LE(opener.opens, (pages + 1) * n);
        // The pages, then the whole file within (1 + 1 / (B - 1)) of once; the test's own reads
        // of /proc/self/io take a page.
        const double wholeStage = static_cast<double>(read - int64_t{pages} * 4096 * n - 4096);
        EXPECT_LE(wholeStage, (1.0 + 1.0 / (b - 1.0)) * static_cast<double>(n * size));
        std::cout << shape.name << ": "
                  << static_cast<double>(opener.opens) / static_cast<double>(n) << " opens and "
                  << static_cast<double>(read) / static_cast<double>(n) << " bytes read per file\n";
        // Every set found, each exactly.
        std::map<uint32_t, std::set<int>> contentsOfClass;
        int i = 0;
        for (const TFileItem* p = list.First(); p; p = p->Next, ++i) {
            if (shape.sets == shape.files) {
                EXPECT_EQ(p->ContentClass, 0u);
            } else {
                ASSERT_NE(p->ContentClass, 0u);
                contentsOfClass[p->ContentClass].insert(i % shape.sets);
            }
        }
        if (shape.sets < shape.files) {
            EXPECT_EQ(contentsOfClass.size(), static_cast<size_t>(shape.sets));
            for (const auto& [id, contents] : contentsOfClass) EXPECT_EQ(contents.size(), 1u);
        }
        EXPECT_TRUE(failures.empty());
    }
}

// Where a file stops agreeing with every other: the largest offset at which it first differs
// from one of them, or its size when another holds the same bytes.
std::vector<int64_t> whereEachDiffers(const std::vector<std::string>& contents) {
    const auto firstDifference = [](const std::string& a, const std::string& b) {
        size_t at = 0;
        while (at + 4096 <= a.size() && std::memcmp(a.data() + at, b.data() + at, 4096) == 0)
            at += 4096;
        while (at < a.size() && a[at] == b[at]) ++at;
        return static_cast<int64_t>(at);
    };
    std::vector<int64_t> d(contents.size(), 0);
    for (size_t i = 0; i < contents.size(); ++i)
        for (size_t j = i + 1; j < contents.size(); ++j) {
            const int64_t at = firstDifference(contents[i], contents[j]);
            d[i] = std::max(d[i], at);
            d[j] = std::max(d[j], at);
        }
    return d;
}

// Files of one size that share a head and a tail; those between differ from file to file from
// their first byte on, and the first copied of them have a copy.
struct FixedSizeShape {
    const char* name;
    size_t size;
    int contents;
    int copied;
    size_t head, tail;
    size_t openAtOnce;
    size_t holdAtOnce; // 0: as many as there are files
};

TEST(ComparisonCost, AFileIsReadToTwiceWhereItDiffersAndItsLastPageWhateverTheShape) {
    const size_t k64 = 64 << 10;
    const FixedSizeShape shapes[] = {
        {"120 of 256 KiB differing in the middle page", 256 << 10, 120, 0, 128 << 10, 124 << 10, 64,
         0},
        {"120 of 256 KiB, 6 with a copy", 256 << 10, 120, 6, 128 << 10, 124 << 10, 64, 0},
        {"36 of 1 MiB sharing a 64 KiB head and tail, 4 with a copy", 1 << 20, 36, 4, k64, k64, 8,
         0},
        {"80 of 256 KiB differing at 200 KiB", 256 << 10, 80, 0, 200 << 10, 4096, 64, 0},
        {"6 of 512 KiB differing at 300 KiB, side by side", 512 << 10, 6, 0, 300 << 10, 4096, 64,
         0},
        {"80 of 100 KiB differing at 3 KiB", 100 << 10, 80, 0, 3 << 10, 4096, 64, 0},
        {"60 of 1 MiB differing at 320 KiB, not held", 1 << 20, 60, 3, 320 << 10, 4096, 8, 8},
    };
    for (const FixedSizeShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempTree tree;
        const std::string head = patternBytes(shape.head, 11);
        const std::string tail = patternBytes(shape.tail, 12);
        std::vector<std::string> contents;
        TFileList list;
        for (int c = 0; c < shape.contents; ++c) {
            std::string bytes =
                head + patternBytes(shape.size - shape.head - shape.tail, 100 + c) + tail;
            const int copies = c < shape.copied ? 2 : 1;
            for (int k = 0; k < copies; ++k) {
                testing::addFile(
                    list, tree.file("f" + std::to_string(c) + "-" + std::to_string(k), bytes));
                contents.push_back(bytes);
            }
        }
        const std::vector<int64_t> d = whereEachDiffers(contents);
        std::vector<TFileItem*> files;
        for (TFileItem* p = list.First(); p; p = p->Next) files.push_back(p);
        const auto n = static_cast<int64_t>(files.size());
        const auto size = static_cast<int64_t>(shape.size);

        CountingOpener opener;
        DescriptorBudget budget(4096);
        ComparisonObserver observer;
        ClassCounter classes{0};
        std::vector<UnreadableFile> failures;
        const size_t hold = shape.holdAtOnce != 0 ? shape.holdAtOnce : files.size();
        SplitterSetup setup{opener, budget, {}, size_t{1} << 20, shape.openAtOnce};
        setup.holdAtOnce = hold;
        ThreadedSharing sharing(setup, classes, 3);
        setup.sharing = &sharing;
        const int64_t before = bytesReadByProcess();
        SameContentSplitter(setup, classes, observer).split(files, failures);
        const int64_t read = bytesReadByProcess() - before;
        EXPECT_TRUE(failures.empty());

        // Each file to max(64 KiB, 2d), and its last page; a file with a copy to its end. The
        // test's own read of /proc/self/io takes a page.
        int64_t bound = 4096;
        for (const int64_t at : d) bound += std::min(size, std::max<int64_t>(k64, 2 * at)) + 4096;
        EXPECT_LE(read, bound);
        // Once each while the files fit what may be held; else once per step: the first block,
        // the last page, and the stretches after the first block, each at least as long as all
        // before it (up to 16 blocks).
        if (hold >= files.size()) {
            EXPECT_LE(opener.opens, 2 * n);
        } else {
            int64_t steps = 2;
            for (int64_t at = static_cast<int64_t>(k64); at < size;
                 at += std::clamp<int64_t>(at, k64, 16 * k64))
                ++steps;
            EXPECT_LE(opener.opens, (1 + steps) * n);
        }
        if (files.size() > shape.openAtOnce) {
            EXPECT_GT(sharing.calls, 0) << "steps were shared";
        }
        std::cout << shape.name << ": "
                  << static_cast<double>(opener.opens) / static_cast<double>(n) << " opens and "
                  << static_cast<double>(read) / static_cast<double>(n)
                  << " bytes read per file (bound "
                  << static_cast<double>(bound) / static_cast<double>(n) << ")\n";

        // Exactly the copies share a class, each pair its own, with their byte sums.
        std::map<uint32_t, std::set<std::string>> members;
        size_t i = 0;
        for (const TFileItem* p = list.First(); p; p = p->Next, ++i) {
            const bool copied = d[i] == size;
            EXPECT_EQ(p->ContentClass != 0, copied) << p->Path;
            if (!copied) continue;
            const std::string path(p->Path);
            members[p->ContentClass].insert(path.substr(0, path.rfind('-'))); // its content
            int64_t sum = 0;
            for (const unsigned char b : contents[i]) sum += b;
            EXPECT_EQ(p->CheckSum, sum) << p->Path;
        }
        EXPECT_EQ(members.size(), static_cast<size_t>(shape.copied));
        for (const auto& [id, names] : members) EXPECT_EQ(names.size(), 1u);
    }
}

// Large files of a set that spans batches meet through their fingerprints and are confirmed by
// reading one file of each again: exact all the same, and the re-reads stay one per batch.
TEST(ComparisonCost, SetsOfLargeFilesSpanningBatchesAreConfirmedByReadingAgain) {
    TempTree tree;
    TFileList list;
    const std::string base = patternBytes(40000, 3);
    const int files = 30, sets = 3;
    for (int i = 0; i < files; ++i) {
        std::string bytes = base;
        bytes[20000] = static_cast<char>(i % sets);
        testing::addFile(list, tree.file("f" + std::to_string(i), bytes));
    }
    std::vector<TFileItem*> all;
    for (TFileItem* p = list.First(); p; p = p->Next) all.push_back(p);
    CountingOpener opener;
    DescriptorBudget budget(16);
    ComparisonObserver observer;
    ClassCounter classes{0};
    std::vector<UnreadableFile> failures;
    // No bytes kept in memory: every meeting is read again.
    const SplitterSetup setup{opener, budget, {}, 4096, 5, 0};
    SameContentSplitter(setup, classes, observer).split(all, failures);
    std::map<uint32_t, std::set<int>> members;
    int i = 0;
    for (const TFileItem* p = list.First(); p; p = p->Next, ++i) {
        ASSERT_NE(p->ContentClass, 0u) << p->Path;
        members[p->ContentClass].insert(i % sets);
    }
    EXPECT_EQ(members.size(), static_cast<size_t>(sets));
    for (const auto& [id, contents] : members) EXPECT_EQ(contents.size(), 1u);
    // 6 batches of 5; each later batch meets each of the 3 sets once: one earlier and one later
    // file of it read again per meeting, 4 files to a confirming batch.
    EXPECT_LE(opener.opens, 3 * files + 2 * 5 * sets);
}

// An open refused for want of descriptors while the run holds none of its own is tried again
// until it works: the file is compared, not left out.
class ExhaustedOpener : public FileOpener {
public:
    explicit ExhaustedOpener(int refusals) : refusals_(refusals) {}
    OpenedFile openForReading(const TFileItem& item) override {
        std::lock_guard lock(mutex_);
        if (refusals_ > 0) {
            --refusals_;
            return {UniqueFd(), Problem{Failure::FileNotOpened, EMFILE}};
        }
        return real_.openForReading(item);
    }

private:
    std::mutex mutex_;
    int refusals_;
    SystemFileOpener real_;
};

TEST(DescriptorExhaustion, AnOpenRefusedWithEmfileIsTriedAgainNotLeftOut) {
    TempTree tree;
    TFileList list;
    for (int i = 0; i < 3; ++i) testing::addFile(list, tree.file("f" + std::to_string(i), "same"));
    ExhaustedOpener opener(5);
    testing::DetectRun run(opener);
    TFileTree sizes, copies;
    FindDuplicates(list, sizes, copies, run.context);
    EXPECT_TRUE(run.readOuts.unreadable.empty());
    ASSERT_EQ(copies.Count(), 1);
    EXPECT_EQ(copies.First()->Files.Count(), 3);
}

// A tree of many sets, some of many files of one size: the groups under a limit of 32
// descriptors (soft and hard, in a child process) are exactly those at the default.
std::vector<std::vector<std::string>> groupsOf(const std::string& root) {
    TFileList list;
    testing::addTree(list, root);
    SystemFileOpener opener;
    testing::DetectRun run(opener, 4096);
    TFileTree sizes, copies;
    FindDuplicates(list, sizes, copies, run.context);
    if (!run.readOuts.unreadable.empty()) return {{"left out: " + run.readOuts.unreadable[0]}};
    return testing::groupNames(copies, root);
}

std::string joined(const std::vector<std::vector<std::string>>& groups) {
    std::string out;
    for (const auto& group : groups) {
        for (const auto& name : group) out += name + ";";
        out += "\n";
    }
    return out;
}

TEST(DescriptorExhaustion, ThirtyTwoDescriptorsGiveTheGroupsOfTheDefault) {
    TempTree tree;
    for (int set = 0; set < 80; ++set) {
        const std::string bytes = patternBytes(static_cast<size_t>(5000 + set % 7), set + 1);
        for (int copy = 0; copy <= set % 5; ++copy)
            tree.file("d" + std::to_string(set % 9) + "/s" + std::to_string(set) + "-" +
                          std::to_string(copy),
                      bytes);
    }
    const std::string expected = joined(groupsOf(tree.root().string()));
    ASSERT_FALSE(expected.empty());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        const rlimit low{32, 32};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
        const std::string got = joined(groupsOf(tree.root().string()));
        const bool written =
            ::write(out[1], got.data(), got.size()) == static_cast<ssize_t>(got.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace vellicor
