// Opening recorded files: only beneath the FOLDER they were found in, no link followed, no
// block on a FIFO, whether the kernel resolves the path (openat2) or we do, one folder at a time.
#include "platform/file_open.h"
#include "support/temp_tree.h"
#include "support/walk_helpers.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

using testing::TempTree;
using testing::Walked;

class EveryResolution : public ::testing::TestWithParam<Resolution> {};

INSTANTIATE_TEST_SUITE_P(Opener, EveryResolution,
                         ::testing::Values(Resolution::Kernel, Resolution::ComponentWise),
                         [](const auto& info) {
                             return info.param == Resolution::Kernel ? "openat2" : "componentwise";
                         });

// Watches a folder for opens of anything in it.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    bool sawAny() const {
        char buffer[4096];
        return ::read(fd_.get(), buffer, sizeof buffer) > 0;
    }

private:
    UniqueFd fd_;
};

// The walk recorded sub/f0..f3; then sub is swapped for a link to a folder of FIFOs of the
// same names outside the tree. Not one open may reach them.
TEST_P(EveryResolution, SubfolderSwappedForALinkOutsideTheTreeIsNeverFollowed) {
    TempTree tree, outside;
    for (int i = 0; i < 4; ++i) {
        tree.file("sub/f" + std::to_string(i), "same");
        ASSERT_EQ(::mkfifo(outside.path("f" + std::to_string(i)).c_str(), 0666), 0);
    }
    Walked w;
    testing::walk(w, {tree.root().string()});
    ASSERT_EQ(w.list.Count(), 4);
    ASSERT_EQ(::rename(tree.path("sub").c_str(), tree.path("moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.root().c_str(), tree.path("sub").c_str()), 0);
    const OpenWatch watch(outside.root().string());

    SystemFileOpener opener(GetParam());
    for (const bool withRoots : {true, false}) {
        SCOPED_TRACE(withRoots ? "beneath the FOLDER" : "without a FOLDER given");
        if (withRoots) opener.setRoots({tree.root().string()});
        for (const TFileItem* item = w.list.First(); item; item = item->Next) {
            const OpenedFile file = opener.openForReading(*item);
            EXPECT_FALSE(file.fd) << item->Path;
            EXPECT_EQ(file.problem.failure, Failure::FileNotOpened);
            EXPECT_TRUE(file.problem.error == ELOOP || file.problem.error == ENOTDIR)
                << std::strerror(file.problem.error);
        }
        opener.releaseRoots();
    }
    EXPECT_FALSE(watch.sawAny()) << "something outside the tree was opened";
}

// A name swapped for a FIFO inside the tree: opened without blocking, refused by its type.
TEST_P(EveryResolution, FileSwappedForAFifoIsRefusedWithoutBlocking) {
    TempTree tree;
    tree.file("a/f", "data");
    Walked w;
    testing::walk(w, {tree.root().string()});
    ASSERT_EQ(w.list.Count(), 1);
    ASSERT_EQ(::unlink(tree.path("a/f").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree.path("a/f").c_str(), 0666), 0);
    SystemFileOpener opener(GetParam());
    opener.setRoots({tree.root().string()});
    EXPECT_EQ(opener.openForReading(*w.list.First()).problem.failure, Failure::FileNotRegular);
}

TEST_P(EveryResolution, FilesBeyondPathMaxAndInEachOfSeveralFoldersOpen) {
    TempTree first, second;
    const std::vector<std::string> deep =
        testing::makeChain(first.root().string(), 30, {30}, std::string(200, 'n'));
    ASSERT_EQ(deep.size(), 1u);
    ASSERT_GT(deep[0].size(), size_t{PATH_MAX});
    second.file("x", "xx");
    Walked w;
    testing::walk(w, {first.root().string(), second.root().string()});
    ASSERT_EQ(w.list.Count(), 2);
    SystemFileOpener opener(GetParam());
    opener.setRoots({first.root().string(), second.root().string()});
    for (const TFileItem* item = w.list.First(); item; item = item->Next) {
        const OpenedFile file = opener.openForReading(*item);
        EXPECT_TRUE(file.fd) << item->Path.substr(0, 80) << ": "
                             << std::strerror(file.problem.error);
        char bytes[4] = {};
        EXPECT_EQ(readFully(file.fd.get(), bytes, sizeof bytes), item->Size);
    }
}

// Beneath means beneath: a path that climbs out of the FOLDER is refused however it is spelt.
TEST_P(EveryResolution, PathsThatClimbOutOfTheFolderAreRefused) {
    TempTree tree;
    tree.file("inside/f", "x");
    const std::string outside = tree.file("outside", "y");
    UniqueFd top(::open(tree.path("inside").c_str(), O_PATH | O_DIRECTORY));
    for (const char* path : {"../outside", "f/../../outside", "/etc/hostname"}) {
        SCOPED_TRACE(path);
        const BeneathOpen opened = openBeneath(top.get(), path, O_RDONLY, GetParam());
        EXPECT_FALSE(opened.fd);
        EXPECT_NE(opened.error, 0);
    }
    EXPECT_TRUE(openBeneath(top.get(), "f", O_RDONLY, GetParam()).fd);
}

} // namespace
} // namespace vellicor
