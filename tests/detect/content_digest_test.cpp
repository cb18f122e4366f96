// The digest each set of copies gets when a run asks for one: the XXH3-128 of the whole
// contents, holes as zeros, exactly what xxh128sum prints, whichever way the files were read.
#include "detect/same_content.h"
#include "support/detect_helpers.h"
#include "support/oracle.h"
#include "support/sparse_files.h"
#include "support/threaded_sharing.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace vellicor {
namespace {

using testing::Written;

// The contents a test writes: a size and what is written into it (the rest holes).
struct Contents {
    const char* name;
    int64_t size;
    std::vector<Written> written;
};

// Files of one size: copies of each of sets contents (the last set one copy short where there
// are two), the contents told apart by a byte in the middle. How the splitter reads them
// follows from how many there are and how many it may open.
struct Shape {
    const char* name;
    int sets;
    int copies;
    size_t openAtOnce = 64;
    size_t contentsInMemory = size_t{48} << 20;
};

std::vector<Written> variant(const Contents& contents, int set) {
    std::vector<Written> written = contents.written;
    if (set > 0) written.push_back({contents.size / 2, 1, static_cast<unsigned>(100 + set)});
    return written;
}

TEST(ContentDigest, EachSetGetsWhatXxh128sumPrintsForItsFiles) {
    if (!testing::haveXxh128sum()) GTEST_SKIP() << "xxh128sum (package xxhash) is not installed";
    const int64_t k64 = 64 << 10, mib = 1 << 20;
    const Contents sizes[] = {
        {"empty", 0, {}},
        {"one byte", 1, {{0, 1, 3}}},
        {"a page", 4096, {{0, 4096, 4}}},
        {"a block less one", k64 - 1, {{0, k64 - 1, 5}}},
        {"a block", k64, {{0, k64, 6}}},
        {"a block and one", k64 + 1, {{0, k64 + 1, 7}}},
        {"several blocks", 5 * k64 + 123, {{0, 5 * k64 + 123, 8}}},
        {"holes at the start, middle and end",
         6 * mib + 5000,
         {{2 * mib + 4096, 3 * k64, 9}, {3 * mib, 40000, 10}, {5 * mib, k64, 11}}},
    };
    const Shape shapes[] = {
        {"a set of 2", 1, 2},
        {"a set of 12", 1, 12},
        {"3 sets of 4, told apart in shared steps, then side by side", 3, 4},
        {"2 sets of 4 and 3, more than open at once and nothing kept", 2, 4, 3, 0},
    };
    for (const Contents& contents : sizes)
        for (const Shape& shape : shapes) {
            if (contents.size == 0 && shape.sets > 1) continue; // empty files are all alike
            SCOPED_TRACE(std::string(contents.name) + ", " + shape.name);
            testing::TempTree tree;
            TFileList list;
            for (int c = 0; c < shape.copies; ++c)
                for (int set = 0; set < shape.sets; ++set) {
                    if (shape.sets == 2 && set == 1 && c == shape.copies - 1) continue;
                    const std::string path =
                        tree.path("f" + std::to_string(set) + "-" + std::to_string(c));
                    testing::sparseFile(path, contents.size, variant(contents, set));
                    testing::addFile(list, path);
                }
            std::vector<TFileItem*> files;
            for (TFileItem* p = list.First(); p; p = p->Next) files.push_back(p);

            testing::LoggingOpener opener;
            DescriptorBudget budget(256);
            ComparisonObserver observer;
            ClassCounter classes{0};
            ContentDigests digests;
            std::vector<UnreadableFile> failures;
            SplitterSetup setup{opener,          budget,           {},
                                size_t{1} << 20, shape.openAtOnce, shape.contentsInMemory};
            setup.digests = &digests;
            testing::ThreadedSharing sharing(setup, classes, 2);
            setup.sharing = &sharing;
            SameContentSplitter(setup, classes, observer).split(files, failures);
            ASSERT_TRUE(failures.empty());

            std::set<uint32_t> found;
            std::set<std::string> distinct; // the contents, read back whole
            for (const TFileItem* p = list.First(); p; p = p->Next) {
                distinct.insert(testing::oracle::readWhole(p->Path, p->Size));
                ASSERT_NE(p->ContentClass, 0u) << p->Path;
                found.insert(p->ContentClass);
                const std::optional<ContentDigest> digest = digests.find(p->ContentClass);
                ASSERT_TRUE(digest) << p->Path;
                EXPECT_EQ(testing::hexOf(*digest), testing::xxh128sumOf(std::string(p->Path)))
                    << p->Path;
            }
            EXPECT_EQ(found.size(), distinct.size());
        }
}

} // namespace
} // namespace vellicor
