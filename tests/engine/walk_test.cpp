// The folder walk on real trees: order, what is recorded, what is passed over.
#include "scan/folder_walk.h"
#include "support/as_unprivileged.h"
#include "support/recording_read_outs.h"
#include "support/temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

using testing::RecordingReadOuts;
using testing::TempTree;

// Each test lays out a real tree in a temporary folder, runs FolderWalk over it through walk(),
// and then inspects the TFileList and read-outs kept in a Walked. Expected values come from the
// file system itself: deliveryOrder() repeats the traversal with readdir, and stat supplies sizes,
// identities and times. The trees must stay unchanged between the walk and the comparison, because
// readdir promises no particular order of names.
std::vector<std::string> paths(const TFileList& list) {
    std::vector<std::string> out;
    for (const TFileItem* p = list.First(); p; p = p->Next) out.emplace_back(p->Path);
    return out;
}

// The order the walk must give: depth-first, each folder's entries as readdir delivers them.
void deliveryOrder(const std::string& folder, std::vector<std::string>& out) {
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Only these two exact names are dropped, so names such as ".hidden" and "..twodots" stay
        // in the expected order.
        if (name == "." || name == "..") continue;
        const std::string full = folder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is neither a folder nor a regular file
        // here and adds nothing. ASSERT_EQ returns from the function on failure, which gtest
        // allows only in functions returning void; hence the out parameter.
        ASSERT_EQ(::lstat(full.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode))
            deliveryOrder(full, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(full);
    }
    ::closedir(dir);
}

// Outlives the call to walk(), so a test can read the list and the read-outs afterwards, even when
// it walks several roots into the same list.
struct Walked {
    TFileList list;
    RecordingReadOuts readOuts;
    SystemFileOpener opener;
};

// The default token belongs to no stop_source, so a stop can never be requested through it and the
// walk runs to its end.
void walk(Walked& w, const std::string& root, std::stop_token stop = {}) {
    RunContext context{w.readOuts, w.opener, stop};
    FolderWalk(w.list, context).ScanFolder(root);
}

TEST(FolderWalk, DepthFirstInDeliveryOrderWithCounterAndStatus) {
    TempTree tree;
    tree.file("a.txt", "a");
    tree.file("sub/x.txt", "xx");
    tree.file("sub/deeper/y.txt", "yyy");
    tree.file("b.txt", "");
    tree.file(".hidden", "h");
    tree.file(".dotfolder/z", "z");
    tree.file("..twodots", "t");
    Walked w;
    walk(w, tree.root().string());

    std::vector<std::string> expected;
    deliveryOrder(tree.root().string(), expected);
    // Guards the helper before its result is used as the yardstick: three visible names outside
    // the dot group would not do, all seven files must be there, including the empty b.txt and the
    // three whose paths contain a leading dot.
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(paths(w.list), expected);
    EXPECT_EQ(w.readOuts.filesFound, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    // Must hold before the loop below, which indexes status by the positions of expected.
    ASSERT_EQ(w.readOuts.status.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(w.readOuts.status[i], "Сканирование - " + expected[i]);
    // Status text and counter alternate, one pair per file, status first.
    EXPECT_EQ(w.readOuts.events[0], "status: Сканирование - " + expected[0]);
    EXPECT_EQ(w.readOuts.events[1], "found: 1");
}

TEST(FolderWalk, RecordsSizesAndWhoTheFileIs) {
    TempTree tree;
    const std::string empty = tree.file("empty", "");
    const std::string three = tree.file("three", "abc");
    Walked w;
    walk(w, tree.root().string());
    ASSERT_EQ(w.list.Count(), 2);
    // The empty file is recorded too but adds nothing: 0 + 3 = 3.
    EXPECT_EQ(w.list.TotalSize(), 3);
    for (const TFileItem* p = w.list.First(); p; p = p->Next) {
        struct stat st {};
        ASSERT_EQ(::stat(std::string(p->Path).c_str(), &st), 0);
        EXPECT_EQ(p->Size, st.st_size);
        EXPECT_EQ(p->Device, st.st_dev);
        EXPECT_EQ(p->Inode, st.st_ino);
        // Times are whole nanoseconds since the epoch: 2 s and 5 ns would give 2'000'000'005.
        // Comparing seconds alone would miss a lost fraction.
        EXPECT_EQ(p->ModTime, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
        EXPECT_EQ(p->ChangeTime, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
        // The walk by itself computes no checksum, so the field must still be zero.
        EXPECT_EQ(p->CheckSum, 0);
    }
}

TEST(FolderWalk, OnlyRegularFilesAreRecordedAndEachFileOnce) {
    TempTree tree;
    const std::string target = tree.file("real/target", "data");
    tree.folder("elsewhere");
    tree.file("elsewhere/inside", "x");
    ASSERT_EQ(::symlink(target.c_str(), tree.path("link-to-file").c_str()), 0);
    // A walk that followed this link could reach "inside" by a second path, under real/ instead of
    // elsewhere/.
    ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), tree.path("real/link-to-folder").c_str()),
              0);
    // The link points at the folder that holds it, so following it would lead back into real/
    // again and again.
    ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("real/loop").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", tree.path("dangling").c_str()), 0);
    // A second name for the same inode: device and inode match those of real/target, so only one
    // of the two names may be recorded.
    ASSERT_EQ(::link(target.c_str(), tree.path("hard-link").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0); // opening it would block
    Walked w;
    walk(w, tree.root().string());

    const auto found = paths(w.list);
    // Two distinct regular files exist: the one named both real/target and hard-link, and
    // elsewhere/inside. The links and the fifo add nothing.
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    // Of the two names of the hard-linked file, whichever the walk met first is kept.
    EXPECT_TRUE(found[0] == target || found[0] == tree.path("hard-link") || found[1] == target ||
                found[1] == tree.path("hard-link"));
    // The file must appear under its real folder's path, not under the path through
    // real/link-to-folder.
    EXPECT_NE(std::find(found.begin(), found.end(), tree.path("elsewhere/inside")), found.end());
}

TEST(FolderWalk, UnreadableSubfolderIsSkippedAndItsSiblingsWalked) {
    TempTree tree;
    tree.file("before/a", "a");
    tree.file("locked/secret", "s");
    tree.file("after/b", "b");
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    // Mode 0 does not stop root, who bypasses permission bits, so the walk below runs inside
    // passesUnprivileged. The root folder gets 0755 first so that it can still be listed there.
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    const std::string root = tree.root().string();
    const bool ok = testing::passesUnprivileged([&] {
        Walked w;
        walk(w, root);
        const auto found = paths(w.list);
        // With both siblings required by name, a size of exactly 2 leaves no room for
        // locked/secret.
        return found.size() == 2 &&
               std::find(found.begin(), found.end(), root + "/before/a") != found.end() &&
               std::find(found.begin(), found.end(), root + "/after/b") != found.end();
    });
    EXPECT_TRUE(ok);
}

TEST(FolderWalk, RootThatCannotBeOpenedRecordsNothingAndShowsNothing) {
    TempTree tree;
    Walked w;
    // Neither a missing root nor an empty one may throw, and both walks share one Walked, so the
    // checks below cover the two together.
    walk(w, tree.path("missing"));
    walk(w, tree.root().string()); // empty
    EXPECT_EQ(w.list.Count(), 0);
    EXPECT_TRUE(w.readOuts.events.empty());
}

TEST(FolderWalk, KernelPseudoFileSystemsAreNotEntered) {
    Walked w;
    // Both roots already lie inside a pseudo file system, so a check made only when descending
    // from another file system would not be enough.
    walk(w, "/proc/self");
    walk(w, "/sys/kernel");
    EXPECT_EQ(w.list.Count(), 0);
}

TEST(FolderWalk, PathsLongerThanPathMaxAreWalked) {
    TempTree tree;
    const std::string segment(200, 'd');
    // The chain is built one level at a time relative to an open folder, because the kernel
    // rejects a single path argument longer than PATH_MAX.
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string expected = tree.root().string();
    for (int level = 0; level < 25; ++level) { // 25 × 201 bytes, past PATH_MAX
        ASSERT_EQ(::mkdirat(fd, segment.c_str(), 0755), 0);
        const int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // The parent is already closed at this point, so only one folder descriptor is carried
        // from level to level.
        ASSERT_GE(next, 0);
        fd = next;
        expected += "/" + segment;
    }
    const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "xyz", 3), 3);
    ::close(file);
    ::close(fd);
    expected += "/leaf";
    // Makes sure the tree really tests the limit: the folders add 25 × 201 = 5025 bytes and
    // "/leaf" 5 more, against a PATH_MAX of 4096 on Linux.
    ASSERT_GT(expected.size(), static_cast<size_t>(PATH_MAX));

    Walked w;
    walk(w, tree.root().string());
    ASSERT_EQ(w.list.Count(), 1);
    EXPECT_EQ(w.list.First()->Path, expected);
    EXPECT_EQ(w.list.First()->Size, 3);
}

TEST(FolderWalk, StopRequestEndsTheWalk) {
    TempTree tree;
    tree.file("a", "1");
    std::stop_source stop;
    // The stop is requested before the walk begins, so the outcome depends on no timing. The walk
    // must leave by ScanStopped instead of returning normally with a partial list.
    stop.request_stop();
    Walked w;
    EXPECT_THROW(walk(w, tree.root().string(), stop.get_token()), ScanStopped);
}

} // namespace
} // namespace vellicor
