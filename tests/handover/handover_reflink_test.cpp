// Reflinks: storage shared where the file system has it, refused where not, never redone.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- Reflinks.

// Every extent of the file is marked shared by the file system (FIEMAP).
bool storageShared(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    constexpr unsigned kExtents = 64;
    // The kernel writes the extent records straight after the header, so one buffer holds the
    // header and room for 64 of them. It starts zeroed, which also makes the query begin at offset
    // 0.
    std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Data still waiting in memory may have no place on disk yet. Syncing first makes the map show
    // where it really lies.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    // With no extents the loop below would find nothing unshared and answer true, so an empty file
    // or one that is all hole is turned away here.
    if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)) return false;
    return true;
}

TEST(HandOverReflinkTest, SharedStorageWhereTheFileSystemHasItAndARefusalWhereNot) {
    struct Kind {
        const char* type;
        int sizeMiB;
        const char* options;
        bool shares;
    };
    for (const Kind kind :
         {Kind{"btrfs", 120, "-q", true}, Kind{"xfs", 300, "-q -m reflink=1", true},
          Kind{"ext4", 16, "-q -F", false}}) {
        SCOPED_TRACE(kind.type);
        TempTree tree;
        const std::string point = tree.folder("fs");
        testing::LoopMount mount(point, kind.type, kind.sizeMiB, kind.options);
        if (!mount.ok()) {
            std::cerr << "skipped " << kind.type << ": " << mount.why() << "\n";
            // Moving on, where GTEST_SKIP would leave the whole test, lets the remaining file
            // systems still be tried when one cannot be mounted.
            continue;
        }
        const std::string big = testing::patternBytes(3 << 20, 9);
        Group group({point + "/copy"}, point + "/kept", big);
        ::sync();
        const ino_t inode = statOf(point + "/copy").st_ino;

        EXPECT_EQ(wayCanWork(Way::Reflink, group.tree).canWork, kind.shares);
        const HandOverResult result = handOverWay(group.tree, Way::Reflink);

        const CopyOutcome& outcome = result.outcomes.at(0);
        if (kind.shares) {
            EXPECT_EQ(outcome.state, CopyState::Done) << describe(outcome.reason, outcome.error);
            // The copy keeps its name and inode, so its 3145728 bytes count as shared and none as
            // freed.
            EXPECT_EQ(result.summary.bytesShared, int64_t(big.size()));
            EXPECT_EQ(result.summary.bytesFreed, 0);
            EXPECT_TRUE(storageShared(point + "/copy"));
        } else {
            EXPECT_EQ(outcome.reason, Reason::NoReflink);
            // This is the error a clone request gets from a file system that cannot share storage.
            EXPECT_EQ(outcome.error, EOPNOTSUPP);
            EXPECT_FALSE(storageShared(point + "/copy"));
        }
        EXPECT_EQ(statOf(point + "/copy").st_ino, inode) << "the copy keeps its inode";
        EXPECT_EQ(bytesOf(point + "/copy"), big);
    }
}

// The file systems that share storage, each as a small image.
struct SharingKind {
    const char* type;
    int sizeMiB;
    const char* options;
};
constexpr SharingKind kSharingKinds[] = {{"btrfs", 120, "-q"}, {"xfs", 300, "-q -m reflink=1"}};

constexpr off_t kMiB = 1 << 20;
// Different seeds give the two ends different bytes, so content that landed at the wrong end would
// show in a comparison.
const std::string kFirstMiB = testing::patternBytes(kMiB, 11),
                  kLastMiB = testing::patternBytes(kMiB, 12);

// Three MiB: pattern, a hole, pattern.
void writeWithHole(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(::pwrite(fd.get(), kFirstMiB.data(), kMiB, 0), kMiB);
    // Nothing is written from 1 MiB to 2 MiB, which leaves a hole that reads as zeros in a file of
    // 3 MiB.
    ASSERT_EQ(::pwrite(fd.get(), kLastMiB.data(), kMiB, 2 * kMiB), kMiB);
}

void writeAt(const std::string& path, const std::string& bytes, off_t offset) {
    // The file must exist already and is not truncated, so everything outside the written range
    // keeps its present storage.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
}

bool cloneInto(const std::string& from, const std::string& to) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The target is emptied when opened, and the clone then makes it share the source's whole
    // content, holes included. A failed open on either side gives false before any clone is tried.
    return source && target && ::ioctl(target.get(), FICLONE, source.get()) == 0;
}

// The pair as a scan would record it now.
HandOverResult handOverPair(const std::string& copy, const std::string& kept, Way way) {
    TFileTree copyTree;
    record(copyTree.AddGroup().Files, copy);
    record(copyTree.First()->Files, kept);
    return handOverWay(copyTree, way);
}

// Shared only where both files map every byte to one place and have their holes alike; a
// byte written again, or a hole filled with the zeros it reads as, is a byte apart.
TEST(HandOverReflinkTest, SharedMeansEveryByteInOnePlaceAndTheHolesAlike) {
    struct Case {
        const char* name;
        // The kept file comes first here, while handOverPair takes the copy first. Both are
        // strings, so the compiler will not notice a swap.
        std::function<void(const std::string& kept, const std::string& copy)> make;
        bool shared;
    };
    const Case cases[] = {
        {"a whole clone",
         [](const std::string& kept, const std::string& copy) {
             ASSERT_TRUE(cloneInto(kept, copy));
         },
         true},
        {"a clone whose last MiB was written again",
         [](const std::string& kept, const std::string& copy) {
             ASSERT_TRUE(cloneInto(kept, copy));
             // The bytes are the ones already there, but a write to shared storage goes to a new
             // place. The last of the three MiB is then stored apart though the files still read
             // alike.
             writeAt(copy, kLastMiB, 2 * kMiB);
         },
         false},
        {"a clone whose hole was filled with zeros",
         [](const std::string& kept, const std::string& copy) {
             ASSERT_TRUE(cloneInto(kept, copy));
             // The hole read as zeros before, so the content stays equal, but the copy now has
             // storage where the kept file has none.
             writeAt(copy, std::string(kMiB, '\0'), kMiB);
         },
         false},
        {"two files written apart",
         [](const std::string&, const std::string& copy) { writeWithHole(copy); }, false},
    };
    for (const SharingKind& kind : kSharingKinds) {
        SCOPED_TRACE(kind.type);
        TempTree tree;
        const std::string point = tree.folder("fs");
        testing::LoopMount mount(point, kind.type, kind.sizeMiB, kind.options);
        if (!mount.ok()) {
            std::cerr << "skipped " << kind.type << ": " << mount.why() << "\n";
            continue;
        }
        // All cases run on one image, so the index in the names, kept0 and copy0 and so on, keeps
        // them apart.
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            const std::string kept = point + "/kept" + std::to_string(i),
                              copy = point + "/copy" + std::to_string(i);
            writeWithHole(kept);
            cases[i].make(kept, copy);
            // Equal bytes are settled first, so the answer below speaks of storage alone.
            ASSERT_EQ(bytesOf(copy), bytesOf(kept));
            const UniqueFd keptFd(::open(kept.c_str(), O_RDONLY | O_CLOEXEC));
            const UniqueFd copyFd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
            // None means the pair is not fully shared, which leaves a reflink something to do.
            EXPECT_EQ(alreadyShared(keptFd.get(), copyFd.get(), 3 * kMiB).reason,
                      cases[i].shared ? Reason::AlreadyShared : Reason::None);
        }
    }
}

// A second --reflink of the same pairs finds them sharing all storage: a note, and nothing
// touched; a pair that stopped sharing part of it is shared again.
TEST(HandOverReflinkTest, ASecondRunFindsThePairSharedAndTouchesNothing) {
    for (const SharingKind& kind : kSharingKinds) {
        SCOPED_TRACE(kind.type);
        TempTree tree;
        const std::string point = tree.folder("fs");
        testing::LoopMount mount(point, kind.type, kind.sizeMiB, kind.options);
        if (!mount.ok()) {
            std::cerr << "skipped " << kind.type << ": " << mount.why() << "\n";
            continue;
        }
        const std::string copy = point + "/copy", kept = point + "/kept";
        writeWithHole(kept);
        writeWithHole(copy);
        // Each call records both files afresh, so a run is judged against the files as the run
        // before left them, not against outdated times.
        const auto reflinkPair = [&] { return handOverPair(copy, kept, Way::Reflink); };

        const HandOverResult first = reflinkPair();
        ASSERT_EQ(first.outcomes.at(0).state, CopyState::Done)
            << describe(first.outcomes[0].reason, first.outcomes[0].error);
        const struct stat before = statOf(copy);
        const HandOverResult second = reflinkPair();
        const struct stat after = statOf(copy);

        EXPECT_EQ(second.outcomes.at(0).state, CopyState::NothingToDo);
        EXPECT_EQ(second.outcomes.at(0).reason, Reason::AlreadyShared);
        EXPECT_EQ(second.summary.nothingToDo, 1);
        // Only storage newly shared in this run counts, so the second run adds nothing.
        EXPECT_EQ(second.summary.bytesShared, 0);
        EXPECT_EQ(nanoseconds(after.st_ctim), nanoseconds(before.st_ctim)) << "touched nothing";
        EXPECT_EQ(nanoseconds(after.st_mtim), nanoseconds(before.st_mtim));

        writeAt(copy, kFirstMiB, 0); // the same bytes, in a place of their own
        // One MiB of three stored apart is enough for the pair to be shared again, and the run
        // after that finds nothing left to do.
        EXPECT_EQ(reflinkPair().outcomes.at(0).state, CopyState::Done);
        EXPECT_EQ(reflinkPair().outcomes.at(0).reason, Reason::AlreadyShared);
        EXPECT_EQ(bytesOf(copy), bytesOf(kept));
    }
}

} // namespace
} // namespace vellicor
