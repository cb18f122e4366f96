// What a removal gave back, on real file systems: a copy's blocks are freed for certain only
// when its last name went, no overlay's lower layer holds it and no other file or snapshot
// shares its extents; the free space read after a mount again agrees with what the summary
// says.
#include "handover/handover.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::record;
using testing::TempTree;
namespace fs = std::filesystem;

constexpr int64_t kSize = 3 << 20;
// Metadata a delete writes or drops (journal, inode tables, a whiteout) moves the free space by
// far less than this; a copy's blocks move it by kSize.
constexpr int64_t kSlack = 512 << 10;

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int64_t freeBytes(const std::string& point) {
    struct statvfs st {};
    if (::statvfs(point.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bfree) * static_cast<int64_t>(st.f_frsize);
}

struct Disk {
    const char* type;
    int sizeMiB;
    const char* options;
};
const Disk kExt4{"ext4", 32, "-q -F"};
const Disk kBtrfs{"btrfs", 120, "-q"};
const Disk kXfs{"xfs", 300, "-q -m reflink=1"};

// The disk's top holds the view the copies are found in: the disk itself, or an overlay
// mounted at top/merged from top/lower, top/upper and top/work.
struct FreedCase {
    const char* name;
    Disk disk;
    bool overlay;
    Way way;
    // Lays out view/copy and view/kept (through the layers, for an overlay) and whatever else
    // holds the copy's blocks; false when the disk's tools refuse.
    std::function<bool(const std::string& top, const std::string& bytes)> lay;
    Freeing expected;
    const char* below = ""; // the folder below the view that holds copy and kept
};

bool plain(const std::string& top, const std::string& bytes) {
    writeFile(top + "/copy", bytes);
    writeFile(top + "/kept", bytes);
    return true;
}

// A clone of the copy outside the set shares every extent of it.
bool reflinked(const std::string& top, const std::string& bytes) {
    plain(top, bytes);
    ::sync();
    return testing::run("cp --reflink=always " + testing::shellQuoted(top + "/copy") + " " +
                        testing::shellQuoted(top + "/clone"));
}

const FreedCase kCases[] = {
    {"ext4 plain copy", kExt4, false, Way::Delete, plain, Freeing::Certain},
    {"ext4 plain copy, linked", kExt4, false, Way::Link, plain, Freeing::Certain},
    {"ext4 copy with a second name outside the set", kExt4, false, Way::Delete,
     [](const std::string& top, const std::string& bytes) {
         plain(top, bytes);
         fs::create_directory(top + "/elsewhere");
         return ::link((top + "/copy").c_str(), (top + "/elsewhere/name").c_str()) == 0;
     },
     Freeing::OtherNames},
    {"btrfs plain copy", kBtrfs, false, Way::Delete, plain, Freeing::Certain},
    {"btrfs copy reflinked to a file outside the set", kBtrfs, false, Way::Delete, reflinked,
     Freeing::SharedExtents},
    {"btrfs copy reflinked, linked", kBtrfs, false, Way::Link, reflinked, Freeing::SharedExtents},
    // The copy and the kept file lie in a subvolume; a read-only snapshot of it, outside the
    // set, shares the copy's extents.
    {"btrfs copy a read-only snapshot shares", kBtrfs, false, Way::Delete,
     [](const std::string& top, const std::string& bytes) {
         const std::string sub = top + "/sub";
         if (!testing::run("btrfs subvolume create " + testing::shellQuoted(sub))) return false;
         plain(sub, bytes);
         ::sync();
         return testing::run("btrfs subvolume snapshot -r " + testing::shellQuoted(sub) + " " +
                             testing::shellQuoted(top + "/snap"));
     },
     Freeing::SharedExtents, "/sub"},
    {"xfs plain copy", kXfs, false, Way::Delete, plain, Freeing::Certain},
    {"xfs copy reflinked to a file outside the set", kXfs, false, Way::Delete, reflinked,
     Freeing::SharedExtents},
    // The view shows the lower layer's file; deleting it there only hides it.
    {"overlay copy in the lower layer", kExt4, true, Way::Delete,
     [](const std::string& top, const std::string& bytes) {
         writeFile(top + "/lower/copy", bytes);
         writeFile(top + "/upper/kept", bytes);
         fs::create_directory(top + "/work");
         return true;
     },
     Freeing::LowerLayer},
    {"overlay copy in the upper layer", kExt4, true, Way::Delete,
     [](const std::string& top, const std::string& bytes) {
         writeFile(top + "/lower/kept", bytes);
         writeFile(top + "/upper/copy", bytes);
         fs::create_directory(top + "/work");
         return true;
     },
     Freeing::Certain},
};

bool held(Freeing freeing) {
    return freeing == Freeing::OtherNames || freeing == Freeing::SharedExtents ||
           freeing == Freeing::LowerLayer;
}

void expectSummary(const HandOverSummary& summary, Freeing expected) {
    EXPECT_EQ(summary.done, 1);
    EXPECT_EQ(summary.bytesUpTo, kSize);
    EXPECT_EQ(summary.bytesFreed, expected == Freeing::Certain ? kSize : 0);
    EXPECT_EQ(summary.bytesUnknown, expected == Freeing::Unknown ? kSize : 0);
    EXPECT_EQ(summary.copiesUnknown, expected == Freeing::Unknown ? 1 : 0);
    EXPECT_EQ(summary.bytesHeld, held(expected) ? kSize : 0);
    EXPECT_EQ(summary.copiesHeld, held(expected) ? 1 : 0);
}

HandOverResult removeFrom(const FreedCase& one, const std::string& view) {
    TFileTree tree;
    TFileList& files = tree.AddGroup().Files;
    record(files, view + "/copy");
    record(files, view + "/kept");
    HandOverRequest request;
    request.way = one.way;
    return handOver(tree, request);
}

// The copy goes through the view; the view is gone again before the disk is read. No outcome
// when the kernel refuses the overlay.
HandOverResult removeCopy(const FreedCase& one, const std::string& top) {
    if (!one.overlay) return removeFrom(one, top + one.below);
    fs::create_directory(top + "/merged");
    const testing::ScopedMount overlay = testing::overlayAt(top, "merged");
    if (!overlay.ok()) return {};
    return removeFrom(one, top + "/merged");
}

TEST(FreedSpaceTest, TheSummaryCountsOnlyBlocksThatCameBack) {
    const std::string bytes = testing::patternBytes(kSize, 7);
    for (const FreedCase& one : kCases) {
        SCOPED_TRACE(one.name);
        TempTree tree;
        const std::string top = tree.folder("fs");
        testing::LoopMount disk(top, one.disk.type, one.disk.sizeMiB, one.disk.options);
        if (!disk.ok()) {
            std::cerr << "skipped " << one.name << ": " << disk.why() << "\n";
            continue;
        }
        if (!one.lay(top, bytes)) {
            std::cerr << "skipped " << one.name << ": the disk's tools refused the layout\n";
            continue;
        }
        // Free space is read on a disk mounted afresh: xfs and btrfs give blocks back in the
        // background, and a fresh mount has settled them.
        ASSERT_TRUE(disk.remount());
        const int64_t before = freeBytes(top);

        const HandOverResult result = removeCopy(one, top);
        if (one.overlay && result.outcomes.empty()) {
            std::cerr << "skipped " << one.name << ": the kernel refused the overlay\n";
            continue;
        }
        ASSERT_EQ(result.outcomes.size(), 1u);
        const CopyOutcome& outcome = result.outcomes[0];
        ASSERT_EQ(outcome.state, CopyState::Done) << describe(outcome.reason, outcome.error);
        EXPECT_EQ(static_cast<int>(outcome.freeing), static_cast<int>(one.expected));
        expectSummary(result.summary, one.expected);

        ASSERT_TRUE(disk.remount());
        const int64_t gained = freeBytes(top) - before;
        if (one.expected == Freeing::Certain)
            EXPECT_GE(gained, kSize - kSlack) << "free space grew by " << gained;
        else
            EXPECT_LE(gained, kSlack) << "free space grew by " << gained;
    }
}

// A FUSE file system cannot say whether the copy's blocks are shared: its bytes count only
// towards "up to".
TEST(FreedSpaceTest, AFuseDiskCannotTell) {
    TempTree tree;
    const std::string disk = tree.folder("disk"), point = tree.folder("point");
    const std::string bytes = testing::patternBytes(kSize, 3);
    plain(disk, bytes);
    testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", disk, point);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    TFileTree copies;
    TFileList& files = copies.AddGroup().Files;
    record(files, point + "/copy");
    record(files, point + "/kept");

    const HandOverResult result = handOver(copies, HandOverRequest{});

    ASSERT_EQ(result.outcomes.size(), 1u);
    const CopyOutcome& outcome = result.outcomes[0];
    ASSERT_EQ(outcome.state, CopyState::Done) << describe(outcome.reason, outcome.error);
    EXPECT_EQ(static_cast<int>(outcome.freeing), static_cast<int>(Freeing::Unknown));
    expectSummary(result.summary, Freeing::Unknown);
    EXPECT_FALSE(fs::exists(disk + "/copy"));
}

} // namespace
} // namespace vellicor
