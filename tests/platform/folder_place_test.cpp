// A folder's place: the rule that one place holds another, the mount table it is read from,
// and real folders placed through bind mounts and on disks that ignore case.
#include "platform/folder_place.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <climits>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace vellicor {
namespace {

using testing::TempTree;

TEST(Place, HoldsWhatLiesAtOrBelowItOnTheSameFileSystem) {
    const struct Case {
        Place holder, other;
        bool holds;
    } cases[] = {
        {{1, "/a"}, {1, "/a"}, true},    {{1, "/a"}, {1, "/a/b"}, true},
        {{1, "/a"}, {1, "/ab"}, false},  {{1, "/a/b"}, {1, "/a"}, false},
        {{1, "/a"}, {2, "/a/b"}, false}, {{1, "/"}, {1, "/anything"}, true},
        {{1, "/"}, {2, "/"}, false},     {{1, ""}, {1, "/a"}, false},
        {{1, "/a"}, {1, ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder.path + " over " + c.other.path);
        EXPECT_EQ(c.holder.holds(c.other), c.holds);
    }
    // Given in two pieces, as the walk holds a place: its mount's root, then the path below.
    const struct Split {
        std::string head, tail;
        bool holds;
    } splits[] = {
        {"/", "/a/b", true}, {"/a", "/b", true},  {"/a/b", "", true}, {"/", "/ab", false},
        {"/", "/a", true},   {"/x", "/a", false}, {"/ab", "", false}, {"/a", "b", false},
    };
    const Place holder{1, "/a"};
    for (const Split& s : splits) {
        SCOPED_TRACE(s.head + " + " + s.tail);
        EXPECT_EQ(holder.holds(1, s.head, s.tail), s.holds);
    }
}

TEST(MountTable, LinesGiveEachMountsFileSystemRootAndPoint) {
    const MountTable table =
        MountTable::parse("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                          "48 22 8:1 /srv/a\\040b /mnt/v\\134w rw - ext4 /dev/sda1 rw\n"
                          "49 22 0:42 / /media/stick rw,nosuid - fuseblk /dev/loop0 rw\n"
                          "not a mount line\n");
    ASSERT_TRUE(table.readable());
    const MountEntry* view = table.byId(48);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->device, makedev(8, 1));
    EXPECT_EQ(view->root, "/srv/a b");
    EXPECT_EQ(view->point, "/mnt/v\\w");
    EXPECT_EQ(view->type, "ext4");
    EXPECT_EQ(table.byId(49)->device, makedev(0, 42));
    EXPECT_EQ(table.byId(23), nullptr);
    EXPECT_FALSE(MountTable::parse("").readable());
}

TEST(Placer, WithoutAMountTableNothingIsPlaced) {
    TempTree tree;
    Placer placer{MountTable()};
    const PlacedFolder folder = placer.placeFolder(tree.root().string());
    ASSERT_TRUE(folder.fd);
    EXPECT_EQ(folder.where.problem, PlaceProblem::NoMountTable);
    EXPECT_FALSE(folder.where.place.known());
    EXPECT_EQ(placer.placeFolder(tree.path("missing")).openError, ENOENT);
}

// A bind mount shows the place of what it shows, however it is reached: a view of a folder, of
// a folder below it and of its parent, and a link to any of them.
TEST(Placer, ABindMountShowsThePlaceOfTheFolderItShows) {
    TempTree tree;
    tree.folder("real/keep/sub/deeper");
    const testing::ScopedMount sub =
        testing::bindMount(tree.path("real/keep/sub"), tree.folder("views/sub"));
    const testing::ScopedMount parent =
        testing::bindMount(tree.path("real"), tree.folder("views/parent"));
    if (!sub.ok() || !parent.ok()) GTEST_SKIP() << "bind mounts need root and a willing kernel";
    ASSERT_EQ(::symlink(tree.path("views/sub").c_str(), tree.path("link").c_str()), 0);
    Placer placer;
    const auto placeOf = [&](const std::string& relative) {
        const PlacedFolder folder = placer.placeFolder(tree.path(relative));
        EXPECT_EQ(folder.where.problem, PlaceProblem::None) << relative;
        return folder.where.place;
    };
    const Place keep = placeOf("real/keep");
    ASSERT_TRUE(keep.known());
    EXPECT_TRUE(keep.path.ends_with("/real/keep")) << keep.path;
    EXPECT_EQ(placeOf("views/sub"), placeOf("real/keep/sub"));
    EXPECT_EQ(placeOf("views/sub/deeper"), placeOf("real/keep/sub/deeper"));
    EXPECT_EQ(placeOf("views/parent/keep"), keep);
    EXPECT_EQ(placeOf("link/deeper"), placeOf("real/keep/sub/deeper"));
    EXPECT_TRUE(keep.holds(placeOf("views/sub")));
    EXPECT_FALSE(placeOf("views/sub").holds(keep));
    EXPECT_FALSE(keep.holds(placeOf("views")));
}

// A folder deeper than PATH_MAX: the kernel gives no path for it, so it is placed through the
// nearest folder above that has one and the names it was opened by; without them, not at all.
TEST(Placer, AFolderDeeperThanPathMaxIsPlacedByThePathItWasOpenedBy) {
    TempTree tree;
    const std::string name(50, 'd');
    const int depth = 120; // 51 bytes a level: past 6,000 bytes
    std::string path = tree.folder("top");
    UniqueFd deepest(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < depth && deepest; ++level) {
        ASSERT_EQ(::mkdirat(deepest.get(), name.c_str(), 0755), 0);
        deepest.reset(::openat(deepest.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    ASSERT_TRUE(deepest);
    ASSERT_GT(path.size(), size_t{PATH_MAX});
    Placer placer;
    const Place top = placer.placeFolder(tree.path("top")).where.place;
    ASSERT_TRUE(top.known());
    const Placed placed = placer.placeOf(deepest.get(), path);
    ASSERT_EQ(placed.problem, PlaceProblem::None);
    EXPECT_EQ(placed.place.path, top.path + path.substr(tree.path("top").size()));
    EXPECT_TRUE(top.holds(placed.place));
    const Placed blind = placer.placeOf(deepest.get());
    EXPECT_EQ(blind.problem, PlaceProblem::Unknown);
    EXPECT_EQ(blind.error, ENAMETOOLONG);
}

// exfat-fuse opens every spelling of a name, each under an inode number of its own: the place
// takes the spelling the listing holds, so all of them are one place.
TEST(Placer, OnAStickThatIgnoresCaseEverySpellingIsThePlaceTheListingSpells) {
    TempTree tree;
    const std::string stick = tree.folder("stick");
    const testing::ExfatFuseMount mount(stick);
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    ASSERT_EQ(::mkdir((stick + "/Photos").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((stick + "/Photos/Trip").c_str(), 0755), 0);
    Placer placer;
    const PlacedFolder listed = placer.placeFolder(stick + "/Photos/Trip");
    ASSERT_EQ(listed.where.problem, PlaceProblem::None);
    EXPECT_EQ(listed.where.place.path, "/Photos/Trip");
    for (const char* spelling : {"/photos/trip", "/PHOTOS/Trip", "/pHoToS/tRIP"}) {
        SCOPED_TRACE(spelling);
        const PlacedFolder other = placer.placeFolder(stick + spelling);
        ASSERT_TRUE(other.fd);
        EXPECT_EQ(other.where.place, listed.where.place);
    }
}

// A disk that opens "photos" while its listing holds both "Photos" and "PHOTOS" (the tests'
// FUSE mirror, folding case over a disk that keeps it): no spelling can be chosen.
TEST(Placer, ASpellingThatSeveralListedNamesMatchButForCaseIsAmbiguous) {
    TempTree tree;
    tree.folder("disk/Photos");
    tree.folder("disk/PHOTOS");
    tree.folder("disk/Music");
    const std::string point = tree.folder("mirror");
    testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", tree.path("disk"), point,
                               true);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    Placer placer;
    const PlacedFolder ambiguous = placer.placeFolder(point + "/photos");
    ASSERT_TRUE(ambiguous.fd) << "the mirror opens the name";
    EXPECT_EQ(ambiguous.where.problem, PlaceProblem::Ambiguous);
    EXPECT_EQ(ambiguous.where.component, "photos");
    EXPECT_EQ(placer.placeFolder(point + "/Photos").where.problem, PlaceProblem::None);
    const PlacedFolder single = placer.placeFolder(point + "/music");
    EXPECT_EQ(single.where.problem, PlaceProblem::None);
    EXPECT_TRUE(single.where.place.path.ends_with("/Music")) << single.where.place.path;
}

// ext4 with casefold folders (chattr +F), where the kernel has it.
TEST(Placer, OnACasefoldFolderOfExt4ThePlaceTakesTheListedSpelling) {
    struct stat feature {};
    if (::stat("/sys/fs/ext4/features/casefold", &feature) != 0)
        GTEST_SKIP() << "this kernel's ext4 has no casefold (no /sys/fs/ext4/features/casefold)";
    TempTree tree;
    const std::string disk = tree.folder("disk");
    const testing::LoopMount mount(disk, "ext4", 32, "-q -O casefold");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    ASSERT_EQ(::mkdir((disk + "/folded").c_str(), 0755), 0);
    ASSERT_TRUE(testing::run("chattr +F " + testing::shellQuoted(disk + "/folded")));
    ASSERT_EQ(::mkdir((disk + "/folded/Photos").c_str(), 0755), 0);
    Placer placer;
    const PlacedFolder other = placer.placeFolder(disk + "/folded/pHOTOS");
    ASSERT_TRUE(other.fd);
    EXPECT_EQ(other.where.place.path, "/folded/Photos");
}

} // namespace
} // namespace vellicor
