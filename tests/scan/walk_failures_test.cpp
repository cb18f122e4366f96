// The walk where the tree fights back: FOLDERs it must refuse, folders and entries it cannot
// read (each named with its errno), deep chains under few descriptors, and descriptors taken
// by someone else.
#include "scan/folder_check.h"
#include "support/as_unprivileged.h"
#include "support/cli_support.h"
#include "support/failing_listing_mount.h"
#include "support/temp_tree.h"
#include "support/walk_helpers.h"
#include "support/walk_order.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace vellicor {
namespace {

using testing::ReadOutsWithHook;
using testing::TempTree;
using testing::Walked;

TEST(FolderWalk, FoldersThatCannotBeScannedAreRefusedBeforeAnythingIsRecorded) {
    TempTree tree;
    const std::string file = tree.file("file", "x");
    tree.file("real/a", "1");
    ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("link").c_str()), 0);
    struct Case {
        std::string path;
        FolderUse use;
        FolderVerdict verdict;
    };
    const Case cases[] = {
        {tree.path("missing"), FolderUse::Scan, {FolderRefusal::NotOpened, ENOENT}},
        {file, FolderUse::Scan, {FolderRefusal::NotAFolder, 0}},
        {"/proc", FolderUse::Scan, {FolderRefusal::PseudoFileSystem, 0}},
        {"/sys/kernel", FolderUse::Scan, {FolderRefusal::PseudoFileSystem, 0}},
        {tree.path("link"), FolderUse::ScanAndDelete, {FolderRefusal::ThroughLink, 0}},
        {tree.path("link"), FolderUse::Scan, {}},
        {tree.path("real"), FolderUse::ScanAndDelete, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FolderVerdict verdict = checkFolder(c.path, c.use);
        EXPECT_EQ(verdict.refusal, c.verdict.refusal);
        EXPECT_EQ(verdict.error, c.verdict.error);
        if (c.use != FolderUse::Scan || c.verdict) continue;
        // A refused FOLDER among several fails the walk before the first is walked.
        Walked w;
        try {
            testing::walk(w, {tree.path("real"), c.path});
            ADD_FAILURE() << "not refused";
        } catch (const FolderRefused& refused) {
            EXPECT_EQ(refused.verdict().refusal, c.verdict.refusal);
            EXPECT_EQ(refused.path(), c.path);
            EXPECT_NE(std::string(refused.what()), "");
        }
        EXPECT_EQ(w.list.Count(), 0);
        EXPECT_TRUE(w.readOuts.events.empty());
    }
}

// Run as an unprivileged user: permission bits bite. Each failure is named with its errno and
// the rest of the tree is still walked.
TEST(FolderWalk, WhatCannotBeReadIsLeftOutWithItsReason) {
    TempTree tree;
    tree.file("before/a", "a");
    tree.file("locked/secret", "s");
    tree.file("listable/inside", "i");
    tree.folder("listable/folder");
    tree.file("after/b", "b");
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.path("listable").c_str(), 0444), 0); // read, but no search
    const std::string root = tree.root().string();
    const bool ok = testing::passesUnprivileged([&] {
        Walked w;
        testing::walk(w, {root});
        std::vector<std::string> found = w.paths();
        std::sort(found.begin(), found.end());
        std::vector<std::string> left;
        for (const LeftOut& entry : w.readOuts.leftOutEntries)
            left.push_back(entry.path + " " + std::to_string(int(entry.problem.failure)) + " " +
                           std::to_string(entry.problem.error));
        std::sort(left.begin(), left.end());
        auto code = [](Failure f) { return std::to_string(int(f)); };
        const std::string eacces = std::to_string(EACCES);
        std::vector<std::string> expectedLeft = {
            root + "/listable/folder " + code(Failure::FolderNotOpened) + " " + eacces,
            root + "/listable/inside " + code(Failure::EntryNotExamined) + " " + eacces,
            root + "/locked " + code(Failure::FolderNotOpened) + " " + eacces,
        };
        const bool good =
            found == std::vector<std::string>{root + "/after/b", root + "/before/a"} &&
            left == expectedLeft;
        for (const std::string& l : left) std::fprintf(stderr, "left out: %s\n", l.c_str());
        return good;
    });
    EXPECT_TRUE(ok);
}

// A chain far deeper than the descriptor limit, at a few limits: walked whole, in order.
TEST(FolderWalk, DeepChainIsWalkedWholeUnderAnyDescriptorLimit) {
    TempTree tree;
    const int depth = 1500; // "/d" per level: within PATH_MAX, so the oracle can use paths
    const std::vector<std::string> files =
        testing::makeChain(tree.root().string(), depth, {1, 2, 17, 18, 700, 1499, 1500});
    ASSERT_EQ(files.size(), 7u);
    const std::vector<std::string> expected = testing::filesInWalkOrder(tree.root().string());
    ASSERT_EQ(expected.size(), files.size());
    for (const rlim_t limit : {rlim_t{24}, rlim_t{64}, rlim_t{1'048'576}}) {
        SCOPED_TRACE(limit);
        const bool ok = testing::passesInChild([&] {
            rlimit wanted{limit, limit};
            if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
                rlimit now{};
                ::getrlimit(RLIMIT_NOFILE, &now);
                wanted = {now.rlim_max, now.rlim_max}; // as high as this machine lets us
                ::setrlimit(RLIMIT_NOFILE, &wanted);
            }
            Walked w;
            testing::walk(w, {tree.root().string()});
            for (const LeftOut& entry : w.readOuts.leftOutEntries)
                std::fprintf(stderr, "left out: %s: %s\n", entry.path.c_str(),
                             std::strerror(entry.problem.error));
            return w.paths() == expected && w.readOuts.leftOutEntries.empty() &&
                   w.readOuts.filesFound.size() == expected.size();
        });
        EXPECT_TRUE(ok);
    }
}

// Leaves exactly free descriptors unused below the limit, by holding all the others.
void holdAllBut(int free) {
    rlimit limit{48, 48};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
    for (int i = 0; i < free && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
    }
}

// Descriptors held by another part of the process: the walk gives back its own first, and
// where it holds none to give, waits a bounded time, then names the folder it could not open.
TEST(FolderWalk, FolderOpensThatFindNoDescriptorGiveBackWaitAndThenLeaveOut) {
    TempTree tree;
    const std::vector<std::string> files =
        testing::makeChain(tree.root().string(), 30, {10, 20, 30});
    struct Case {
        int free;
        size_t found;
        bool leftOut;
    };
    for (const Case c : {Case{3, 3, false}, Case{2, 0, true}}) {
        SCOPED_TRACE(c.free);
        const bool ok = testing::passesInChild([&] {
            Walked w;
            // UBSan checks the type behind a virtual call once per type, with a pipe: let it
            // do so while there are descriptors, by a walk of a folder of one file first.
            static_cast<ReadOuts&>(w.readOuts).tableFontHeight();
            Walked first;
            testing::walk(first, {tree.path("d/d/d/d/d/d/d/d/d/d")});
            holdAllBut(c.free);
            testing::walk(w, {tree.root().string()});
            const auto& left = w.readOuts.leftOutEntries;
            const bool namedLevelTwo = left.size() == 1 &&
                                       left[0].path == tree.root().string() + "/d/d" &&
                                       left[0].problem == Problem{Failure::FolderNotOpened, EMFILE};
            return static_cast<size_t>(w.list.Count()) == c.found &&
                   (c.leftOut ? namedLevelTwo : left.empty());
        });
        EXPECT_TRUE(ok);
    }
}

// A listing that fails part-way (EIO after 1,000 of 3,000 names): what was listed is walked,
// the folder is named as not listed whole, and the walk goes on beside it.
TEST(FolderWalk, ListingThatFailsPartWayIsNamedAndWhatCameBeforeIsKept) {
    TempTree tree;
    const std::string point = tree.folder("mnt");
    const testing::FailingListingMount mount(point);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    Walked w;
    testing::walk(w, {point});
    ASSERT_EQ(w.readOuts.leftOutEntries.size(), 1u);
    EXPECT_EQ(w.readOuts.leftOutEntries[0].path, point + "/dir");
    EXPECT_EQ(w.readOuts.leftOutEntries[0].problem, (Problem{Failure::FolderNotListed, EIO}));
    const std::vector<std::string> found = w.paths();
    ASSERT_EQ(found.size(), 1001u);
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%04d", i);
        EXPECT_EQ(found[static_cast<size_t>(i)], point + "/dir/" + name);
    }
    EXPECT_EQ(found.back(), point + "/after");
}

// Another program empties a folder while the walk is in it (a browser's cache): what was listed
// and is gone when the walk comes to it, file or folder, is noted as vanished, never left out.
TEST(FolderWalk, EntriesGoneSinceTheirFolderWasListedAreNotedAsVanished) {
    TempTree tree;
    for (int i = 0; i < 6; ++i) {
        tree.file("live/f" + std::to_string(i), "file " + std::to_string(i));
        tree.file("live/d" + std::to_string(i) + "/inner", "inner " + std::to_string(i));
    }
    // The first file in the order the walk takes them sets it off; everything after it goes.
    std::vector<std::string> order;
    DIR* dir = ::opendir(tree.path("live").c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') order.emplace_back(e->d_name);
    ::closedir(dir);
    const auto trigger = std::find_if(order.begin(), order.end(),
                                      [](const std::string& name) { return name[0] == 'f'; });
    ASSERT_NE(trigger, order.end());
    std::vector<std::string> gone(std::next(trigger), order.end());
    ASSERT_FALSE(gone.empty());
    ReadOutsWithHook readOuts("/live/" + *trigger, [&] {
        for (const std::string& name : gone) std::filesystem::remove_all(tree.path("live/" + name));
    });
    TFileList list;
    SystemFileOpener opener;
    RunContext context{readOuts, opener, {}};
    FolderWalk(list, context).ScanFolder(tree.root().string());

    EXPECT_TRUE(readOuts.leftOutEntries.empty())
        << readOuts.leftOutEntries.front().path << " was left out";
    std::vector<std::string> expected;
    for (const std::string& name : gone) expected.push_back(tree.path("live/" + name));
    EXPECT_EQ(readOuts.vanished(), expected);
    EXPECT_EQ(list.Count(), std::distance(order.begin(), trigger) + 1) << "all before it, and it";
}

// A listing of entries that are gone when looked up, a file, a folder, and one the listing gave
// no type: each is noted as vanished, the rest is walked, and the scan succeeds.
TEST(FolderWalk, EntriesListedButGoneWhenLookedUpAreNotedWhateverTheirType) {
    TempTree tree;
    const std::string point = tree.folder("mnt");
    const testing::FailingListingMount mount(point);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    const std::string ghosts = point + "/ghosts";
    const std::vector<std::string> gone = {ghosts + "/gone-file", ghosts + "/gone-folder",
                                           ghosts + "/gone-unknown"};
    Walked w;
    testing::walk(w, {ghosts});
    EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
    EXPECT_EQ(w.readOuts.vanished(), gone);
    EXPECT_EQ(w.paths(), std::vector<std::string>{ghosts + "/here"});

    SKIP_WITHOUT_CLI();
    const testing::CliResult result = testing::runCli({ghosts});
    EXPECT_EQ(result.status, 0) << "a vanished entry is no failure: " << result.err;
    for (const std::string& path : gone)
        EXPECT_NE(result.err.find("note: " + path + ": vanished during the scan\n"),
                  std::string::npos)
            << result.err;
    EXPECT_EQ(result.err.find("warning: "), std::string::npos) << result.err;
}

// While the walk is deep below it, a folder whose descriptor the walk gave up is moved away
// and another put in its place: coming back up finds a stranger, so the rest of that folder
// is named as not listed whole instead of being walked as if nothing happened.
TEST(FolderWalk, FolderReplacedWhileTheWalkIsBelowItIsNamed) {
    TempTree tree, away;
    const std::string root = tree.root().string();
    testing::makeChain(root, 40, {35});
    std::string level8 = root, level9, level10;
    for (int i = 0; i < 8; ++i) level8 += "/d";
    level9 = level8 + "/d";
    level10 = level9 + "/d";
    ReadOutsWithHook readOuts("/f35", [&] {
        ASSERT_EQ(::rename(level10.c_str(), away.path("ten").c_str()), 0);
        ASSERT_EQ(::rename(level9.c_str(), (level8 + "/moved").c_str()), 0);
        ASSERT_EQ(::mkdir(level9.c_str(), 0755), 0);
    });
    TFileList list;
    SystemFileOpener opener;
    RunContext context{readOuts, opener, {}};
    FolderWalk(list, context).ScanFolder(root);
    EXPECT_EQ(list.Count(), 1);
    ASSERT_EQ(readOuts.leftOutEntries.size(), 1u);
    EXPECT_EQ(readOuts.leftOutEntries[0].path, level9);
    EXPECT_EQ(readOuts.leftOutEntries[0].problem, (Problem{Failure::FolderNotListed, ESTALE}));
}

} // namespace
} // namespace vellicor
