// The walk with helpers listing and examining ahead, held against the walk of one thread: the
// same records, status texts, counter values, notes and left-out entries in the same order, on
// the shapes that stress a look-ahead (many folders, a deep chain, a huge folder, listings
// without entry types), with files going while it walks, and under a low descriptor limit.
#include "support/mounts.h"
#include "support/recording_read_outs.h"
#include "support/temp_tree.h"
#include "support/walk_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::ReadOutsWithHook;
using testing::TempTree;
using testing::Walked;

// Everything the walk tells of a record, one line each, in walk order.
std::string recordsOf(const TFileList& list) {
    std::string out;
    for (const TFileItem* p = list.First(); p; p = p->Next)
        out += std::string(p->Path) + " " + std::to_string(p->Size) + " " +
               std::to_string(p->Device) + ":" + std::to_string(p->Inode) + " " +
               std::to_string(p->ModTime) + " " + std::to_string(p->ChangeTime) + " " +
               std::to_string(p->WalkIndex) + (p->OtherNames ? " linked" : "") +
               (p->InTrash ? " trash" : "") + "\n";
    return out;
}

void expectSameWalk(const Walked& threaded, const Walked& alone) {
    EXPECT_EQ(recordsOf(threaded.list), recordsOf(alone.list));
    EXPECT_EQ(threaded.readOuts.events, alone.readOuts.events);
    ASSERT_EQ(threaded.readOuts.notes.size(), alone.readOuts.notes.size());
    for (size_t i = 0; i < alone.readOuts.notes.size(); ++i) {
        EXPECT_EQ(threaded.readOuts.notes[i].kind, alone.readOuts.notes[i].kind);
        EXPECT_EQ(threaded.readOuts.notes[i].other, alone.readOuts.notes[i].other);
    }
}

void manyFolders(const TempTree& tree) {
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 8; ++b)
            for (int c = 0; c < 12; ++c) {
                const std::string folder =
                    "a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
                tree.folder(folder);
                for (int f = 0; f < c % 4; ++f)
                    tree.file(folder + "/f" + std::to_string(f), std::to_string(a * b + c));
            }
}

int deepChainLevels() {
    // VELLICOR_DEEP_CHAIN=100000 walks the chain users have; the default keeps the suite quick.
    const char* levels = std::getenv("VELLICOR_DEEP_CHAIN");
    return levels ? std::atoi(levels) : 4000;
}

void deepChain(const TempTree& tree) {
    const int depth = deepChainLevels();
    std::vector<int> withFiles;
    for (int level = 1; level <= depth; level += 397) withFiles.push_back(level);
    withFiles.push_back(depth);
    testing::makeChain(tree.root().string(), depth, withFiles);
    tree.file("beside", "after the chain");
}

void hugeFolder(const TempTree& tree) {
    for (int i = 0; i < 6000; ++i) {
        tree.file("huge/f" + std::to_string(i), std::to_string(i % 97));
        if (i % 1500 == 0) tree.file("huge/sub" + std::to_string(i) + "/g", "g");
    }
}

// Links, a FIFO, hard links, empty files, a Trash and hidden names among ordinary ones.
void mixed(const TempTree& tree) {
    for (int i = 0; i < 300; ++i) {
        const std::string folder = "m" + std::to_string(i % 17) + "/n" + std::to_string(i % 5);
        const std::string file =
            tree.file(folder + "/f" + std::to_string(i), std::string(i % 3, 'x'));
        if (i % 11 == 0) ::link(file.c_str(), (file + ".link").c_str());
        if (i % 13 == 0) ::symlink(file.c_str(), (file + ".sym").c_str());
    }
    tree.file(".hidden/.f", "h");
    tree.file("disk/.Trash-1000/files/t", "t");
    ::mkfifo(tree.path("m0/fifo").c_str(), 0600);
}

struct Shape {
    const char* name;
    std::function<void(const TempTree&)> make;
};

const Shape kShapes[] = {
    {"many folders", manyFolders},
    {"a deep chain", deepChain},
    {"a huge folder", hugeFolder},
    {"links, FIFOs, hard links and a Trash", mixed},
};

TEST(ThreadedWalk, RecordsAndReadOutsAreThoseOfOneThread) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        TempTree tree;
        shape.make(tree);
        Walked alone;
        testing::walk(alone, {tree.root().string()}, {}, {}, {}, 0);
        EXPECT_GT(alone.list.Count(), 0);
        EXPECT_TRUE(alone.readOuts.leftOutEntries.empty());
        for (const int helpers : {1, 3, 8, -1}) {
            SCOPED_TRACE(helpers);
            Walked threaded;
            testing::walk(threaded, {tree.root().string()}, {}, {}, {}, helpers);
            expectSameWalk(threaded, alone);
        }
        if (std::string(shape.name) == "a deep chain")
            testing::removeChain(tree.root().string(), deepChainLevels());
    }
}

// Excludes judged ahead by helpers and again by the walk: the same entries are left aside, and
// a pattern that matched nothing is still named.
TEST(ThreadedWalk, ExcludesLeaveAsideWhatTheyLeaveAsideWithOneThread) {
    TempTree tree;
    manyFolders(tree);
    mixed(tree);
    ScanChoices choices;
    choices.excludes = {"c1?", "/a3/**", "b5/", "f1", "nothing-here", "m*/n2/*.link"};
    Walked alone;
    testing::walk(alone, {tree.root().string()}, choices, {}, {}, 0);
    for (const int helpers : {2, 8}) {
        SCOPED_TRACE(helpers);
        Walked threaded;
        testing::walk(threaded, {tree.root().string()}, choices, {}, {}, helpers);
        expectSameWalk(threaded, alone);
    }
    ASSERT_FALSE(alone.readOuts.notes.empty());
    EXPECT_EQ(alone.readOuts.notes.back().kind, NoteKind::ExcludeUnused);
}

// Through the tests' FUSE mirror, whose listings give no entry types: the helpers examine each
// entry to learn what it is, and the walk gets the same answers as alone.
TEST(ThreadedWalk, ListingsWithoutEntryTypesGiveTheSameWalk) {
    TempTree tree;
    for (int i = 0; i < 200; ++i)
        tree.file("disk/d" + std::to_string(i % 13) + "/e" + std::to_string(i % 3) + "/f" +
                      std::to_string(i),
                  std::to_string(i % 7));
    const std::string point = tree.folder("view");
    const testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", tree.path("disk"),
                                     point);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    Walked alone;
    testing::walk(alone, {point}, {}, {}, {}, 0);
    EXPECT_EQ(alone.list.Count(), 200);
    for (const int helpers : {2, 8}) {
        SCOPED_TRACE(helpers);
        Walked threaded;
        testing::walk(threaded, {point}, {}, {}, {}, helpers);
        expectSameWalk(threaded, alone);
    }
}

// Another program empties folders while the walk is in them. A helper may have looked at an
// entry before it went: it is then recorded; otherwise it is noted as vanished, or lies in a
// folder that is. Nothing is left out, the records keep the walk's order, and the read-outs
// follow the records one by one.
TEST(ThreadedWalk, FilesGoingWhileHelpersLookAheadAreRecordedOrNotedNeverLeftOut) {
    for (const int helpers : {2, 8}) {
        SCOPED_TRACE(helpers);
        TempTree tree;
        for (int i = 0; i < 400; ++i) tree.file("live/f" + std::to_string(i), std::to_string(i));
        for (int d = 0; d < 40; ++d)
            for (int i = 0; i < 10; ++i)
                tree.file("live/d" + std::to_string(d) + "/g" + std::to_string(i),
                          std::to_string(d));
        const std::string root = tree.root().string();
        Walked intact;
        testing::walk(intact, {root}, {}, {}, {}, 0);
        const std::vector<std::string> order = intact.paths();
        const std::string trigger = order[order.size() / 3];
        ReadOutsWithHook readOuts(trigger, [&] {
            // Everything the walk meets after the trigger goes, files and folders.
            for (const auto& entry : std::filesystem::directory_iterator(tree.path("live")))
                if (entry.path().string() != trigger &&
                    !trigger.starts_with(entry.path().string() + "/"))
                    std::filesystem::remove_all(entry.path());
        });
        TFileList list;
        SystemFileOpener opener;
        RunContext context{readOuts, opener, {}};
        context.walkHelpers = helpers;
        FolderWalk(list, context).ScanFolder(root);

        EXPECT_TRUE(readOuts.leftOutEntries.empty()) << readOuts.leftOutEntries.front().path;
        std::vector<std::string> recorded;
        for (const TFileItem* p = list.First(); p; p = p->Next) recorded.emplace_back(p->Path);
        // In the walk's order: a subsequence of the intact walk, the same up to the trigger.
        auto at = order.begin();
        for (const std::string& path : recorded) {
            at = std::find(at, order.end(), path);
            ASSERT_NE(at, order.end()) << path << " recorded out of order";
        }
        const auto upTo = std::find(order.begin(), order.end(), trigger) + 1;
        ASSERT_GE(recorded.size(), static_cast<size_t>(upTo - order.begin()));
        EXPECT_TRUE(std::equal(order.begin(), upTo, recorded.begin()));
        // Every entry after it: recorded, or noted as vanished itself or with a folder above.
        const std::vector<std::string> gone = readOuts.vanished();
        const std::set<std::string> noted(gone.begin(), gone.end());
        const std::set<std::string> kept(recorded.begin(), recorded.end());
        for (auto path = upTo; path != order.end(); ++path) {
            bool accounted = kept.contains(*path);
            for (std::string folder = *path; !accounted && folder.size() > root.size();
                 folder = folder.substr(0, folder.rfind('/')))
                accounted = noted.contains(folder);
            EXPECT_TRUE(accounted) << *path << " neither recorded nor noted";
        }
        // One status text and one counter value per record, in order.
        ASSERT_EQ(readOuts.status.size(), recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            EXPECT_EQ(readOuts.status[i], "Сканирование - " + recorded[i]);
            EXPECT_EQ(readOuts.filesFound[i], std::to_string(i + 1));
        }
    }
}

// Under a low descriptor limit the helpers get what is left beside the walk's own, or none at
// all; either way the walk is the walk of one thread, and nothing is left out for want of a
// descriptor.
TEST(ThreadedWalk, ALowDescriptorLimitKeepsTheWalkWhole) {
    TempTree tree;
    manyFolders(tree);
    testing::makeChain(tree.path("a0"), 300, {1, 50, 299, 300}, "deep");
    Walked alone;
    testing::walk(alone, {tree.root().string()}, {}, {}, {}, 0);
    const std::string expected = recordsOf(alone.list);
    for (const rlim_t limit : {rlim_t{40}, rlim_t{64}, rlim_t{128}}) {
        SCOPED_TRACE(limit);
        EXPECT_TRUE(testing::passesInChild([&] {
            const rlimit low{limit, limit};
            if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return false;
            Walked threaded;
            testing::walk(threaded, {tree.root().string()}, {}, {}, {}, 8);
            for (const LeftOut& entry : threaded.readOuts.leftOutEntries)
                std::fprintf(stderr, "left out: %s: %s\n", entry.path.c_str(),
                             std::strerror(entry.problem.error));
            if (recordsOf(threaded.list) == expected && threaded.readOuts.leftOutEntries.empty())
                return true;
            std::fprintf(stderr, "the walk under %lu descriptors recorded otherwise\n",
                         static_cast<unsigned long>(limit));
            return false;
        }));
    }
}

} // namespace
} // namespace vellicor
