// Listing and examining ahead of the walk: every result is the file's own, whoever examined it,
// and the walk's records are those of a walk that does everything itself.
#include "scan/walk_ahead.h"
#include "support/temp_tree.h"
#include "support/walk_helpers.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace vellicor {
namespace {

using testing::TempTree;

// A FOLDER's WalkFolder as the walk makes it: claimed by the walk, its descriptor held.
std::shared_ptr<WalkFolder> folderAt(const std::string& path) {
    auto folder = std::make_shared<WalkFolder>(nullptr, 0, 0);
    folder->claim.store(static_cast<uint8_t>(Claim::Walk));
    folder->key->taken.store(true);
    folder->fd.install(UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    folder->holdsFd = true;
    struct stat st {};
    ::fstat(folder->fd.get(), &st);
    folder->device = st.st_dev;
    folder->inode = st.st_ino;
    return folder;
}

TEST(WalkAhead, EachResultIsTheFilesOwnWhoeverExaminedIt) {
    struct Case {
        const char* name;
        unsigned helpers;
        bool helpersFirst; // the walk comes only once the helpers examined the last file
    };
    const Case cases[] = {
        {"one helper racing the walk", 1, false},
        {"three helpers racing the walk", 3, false},
        {"one helper well ahead of the walk", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        constexpr int kFiles = 600;
        for (int i = 0; i < kFiles; ++i)
            tree.file("f" + std::to_string(i), std::string(static_cast<size_t>(i), 'x'));
        const ExcludeRules none;
        WalkAhead ahead(none, {c.helpers, 64, true});
        const auto folder = folderAt(tree.root().string());
        ahead.list(*folder);
        ASSERT_EQ(folder->examined.size(), static_cast<size_t>(kFiles));
        // Some vanish after the listing: whoever examines them must say so.
        for (const WalkEntry& entry : folder->entries) {
            const std::string name = folder->names.data() + entry.name;
            if (std::stoi(name.substr(1)) % 7 == 0) {
                ASSERT_EQ(::unlink(tree.path(name).c_str()), 0);
            }
        }
        ahead.offer(folder);
        if (c.helpersFirst) {
            // Helpers are given the first kFilesAhead, window by window, each from its back:
            // wait until one has been at the last of them.
            const uint32_t last = WalkAhead::kFilesAhead - 1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ahead.examinedAhead(*folder, last) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            ASSERT_TRUE(ahead.examinedAhead(*folder, last));
        }
        int byHelpers = 0;
        for (uint32_t ordinal = 0; ordinal < kFiles; ++ordinal) {
            const std::string name =
                folder->names.data() + folder->entries[folder->examined[ordinal]].name;
            EntryExamined examined;
            std::shared_ptr<WalkFolder> child;
            if (ahead.take(folder, ordinal, examined, child))
                ++byHelpers;
            else
                examined = examineEntry(folder->fd.get(), name.c_str());
            EXPECT_EQ(child, nullptr);
            const int number = std::stoi(name.substr(1));
            if (number % 7 == 0) {
                EXPECT_EQ(examined.error, ENOENT) << name;
                continue;
            }
            ASSERT_EQ(examined.error, 0) << name;
            struct stat st {};
            ASSERT_EQ(::lstat(tree.path(name).c_str(), &st), 0);
            EXPECT_EQ(examined.size, number) << name;
            EXPECT_EQ(examined.inode, st.st_ino) << name;
            EXPECT_TRUE(S_ISREG(examined.mode)) << name;
        }
        if (c.helpersFirst) {
            EXPECT_GT(byHelpers, 0) << "the helper examined none of the files";
        }
    }
}

TEST(WalkAhead, WithoutHelpersNothingIsTakenOver) {
    TempTree tree;
    tree.file("a", "a");
    tree.folder("sub");
    const ExcludeRules none;
    WalkAhead ahead(none, {});
    EXPECT_FALSE(ahead.active());
    const auto folder = folderAt(tree.root().string());
    ahead.list(*folder);
    ahead.offer(folder);
    EXPECT_EQ(folder->entries.size(), 2u);
    EXPECT_TRUE(folder->children.empty());
    EXPECT_TRUE(folder->examined.empty());
    EntryExamined examined;
    std::shared_ptr<WalkFolder> child;
    EXPECT_FALSE(ahead.take(folder, 0, examined, child));
}

// Folders of many files between subfolders, few files in a folder, and untyped entries none
// here: the records, their order and what is known of each match a walk without helpers.
TEST(WalkAhead, TheWalkRecordsTheSameWithHelpersAsWithout) {
    TempTree tree;
    for (int folder = 0; folder < 3; ++folder) {
        const std::string at = "big" + std::to_string(folder) + "/";
        for (int i = 0; i < 700; ++i) {
            tree.file(at + "f" + std::to_string(i), std::string(static_cast<size_t>(i % 50), 'y'));
            if (i % 150 == 0) tree.file(at + "sub" + std::to_string(i) + "/g", "g");
        }
    }
    tree.file("few/a", "a");
    tree.file("few/b", "bb");
    auto recorded = [&](int helpers) {
        testing::Walked w;
        testing::walk(w, {tree.root().string()}, {}, {}, {}, helpers);
        std::string out;
        for (const TFileItem* p = w.list.First(); p; p = p->Next)
            out += std::string(p->Path) + " " + std::to_string(p->Size) + " " +
                   std::to_string(p->Inode) + " " + std::to_string(p->ModTime) + "\n";
        return out;
    };
    const std::string alone = recorded(0);
    EXPECT_EQ(std::count(alone.begin(), alone.end(), '\n'), 3 * 705 + 2);
    for (const int helpers : {1, 4}) {
        SCOPED_TRACE(helpers);
        EXPECT_EQ(recorded(helpers), alone);
    }
}

} // namespace
} // namespace vellicor
