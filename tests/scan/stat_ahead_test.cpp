// Files examined ahead of the walk by helper threads: every result is the file's own, whoever
// examined it, and the walk's records are those of a walk that examines everything itself.
#include "scan/stat_ahead.h"
#include "support/temp_tree.h"
#include "support/walk_helpers.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace vellicor {
namespace {

using testing::TempTree;

struct Case {
    const char* name;
    unsigned helpers;
    std::chrono::milliseconds walkArrivesAfter; // how far the helpers may get first
};

TEST(StatAhead, EachResultIsTheFilesOwnWhoeverExaminedIt) {
    const Case cases[] = {
        {"one helper racing the walk", 1, std::chrono::milliseconds(0)},
        {"three helpers racing the walk", 3, std::chrono::milliseconds(0)},
        {"one helper well ahead of the walk", 1, std::chrono::milliseconds(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        constexpr int kFiles = 600;
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; ++i) {
            names.push_back("f" + std::to_string(i));
            tree.file(names.back(), std::string(static_cast<size_t>(i), 'x'));
        }
        auto window = std::make_shared<StatAhead::Window>(kFiles);
        for (const std::string& name : names) window->add(name);
        // Some vanish after the listing: whoever examines them must report it.
        for (int i = 0; i < kFiles; i += 7) ASSERT_EQ(::unlink(tree.path(names[i]).c_str()), 0);
        const UniqueFd folder(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);

        StatAhead ahead(c.helpers);
        ASSERT_TRUE(ahead.offer(window, folder.get()));
        std::this_thread::sleep_for(c.walkArrivesAfter);
        int byHelpers = 0;
        for (int i = 0; i < kFiles; ++i) {
            const StatAhead::Examined* examined = window->take(static_cast<uint32_t>(i));
            StatAhead::Examined own{};
            if (examined) {
                ++byHelpers;
            } else {
                if (::fstatat(folder.get(), names[i].c_str(), &own.st, AT_SYMLINK_NOFOLLOW) != 0)
                    own.error = errno;
                examined = &own;
            }
            if (i % 7 == 0) {
                EXPECT_EQ(examined->error, ENOENT) << names[i];
                continue;
            }
            ASSERT_EQ(examined->error, 0) << names[i];
            struct stat st {};
            ASSERT_EQ(::lstat(tree.path(names[i]).c_str(), &st), 0);
            EXPECT_EQ(examined->st.st_size, i) << names[i];
            EXPECT_EQ(examined->st.st_ino, st.st_ino) << names[i];
        }
        if (c.walkArrivesAfter.count() > 0) {
            EXPECT_GT(byHelpers, 0) << "in a second the helper examined none of the files";
        }
    }
}

TEST(StatAhead, WithoutHelpersNothingIsTakenOver) {
    TempTree tree;
    tree.file("a", "a");
    const UniqueFd folder(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto window = std::make_shared<StatAhead::Window>(1);
    window->add("a");
    StatAhead none(0);
    EXPECT_FALSE(none.active());
    EXPECT_FALSE(none.offer(window, folder.get()));
    EXPECT_EQ(window->take(0), nullptr);
}

// Folders of many files between subfolders and a few files too few to hand over: the records,
// their order and what is known of each match a walk that examines every file itself (below
// the descriptor limit at which the walk starts no helpers).
TEST(StatAhead, TheWalkRecordsTheSameWithHelpersAsWithout) {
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
    auto recorded = [&] {
        testing::Walked w;
        testing::walk(w, {tree.root().string()});
        std::string out;
        for (const TFileItem* p = w.list.First(); p; p = p->Next)
            out += std::string(p->Path) + " " + std::to_string(p->Size) + " " +
                   std::to_string(p->Inode) + " " + std::to_string(p->ModTime) + "\n";
        return out;
    };
    const std::string withHelpers = recorded();
    EXPECT_EQ(std::count(withHelpers.begin(), withHelpers.end(), '\n'), 3 * 705 + 2);
    EXPECT_TRUE(testing::passesInChild([&] {
        const rlimit low{128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return false;
        const std::string alone = recorded();
        if (alone == withHelpers) return true;
        std::cerr << "the walk without helpers recorded otherwise\n";
        return false;
    }));
}

} // namespace
} // namespace vellicor
