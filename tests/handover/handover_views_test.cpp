// Views: a FUSE mirror and an overlay are not copies of what they show.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- Views: a FUSE mirror and an overlay are not copies of what they show.

TEST(HandOverViewTest, AFuseMirrorOfTheKeptFileLosesNothing) {
    TempTree tree;
    // pool shows what disk1 holds, so pool/movie and disk1/movie are one file under two paths.
    // Taking the first away takes the second with it.
    const std::string disk = tree.folder("disk1"), pool = tree.folder("pool");
    testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", disk, pool);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    writeFile(disk + "/movie", kBytes);

    // Both ways run on the same file, so the second round also relies on the first having left it
    // whole under its own name.
    for (const Way way : {Way::Delete, Way::Trash}) {
        // Recorded anew: the put-back of the round before moved the change time.
        TFileTree copyTree;
        TFileList& files = copyTree.AddGroup().Files;
        record(files, pool + "/movie");
        // The file recorded last in a group is the one kept, here the real one on the disk, and
        // outcome 0 belongs to the mirror's path.
        record(files, disk + "/movie");
        ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
        const HandOverResult result = handOverWay(copyTree, way);
        ::unsetenv("XDG_DATA_HOME");
        const CopyOutcome& outcome = result.outcomes.at(0);
        EXPECT_EQ(outcome.state, CopyState::LeftAlone) << describe(outcome.reason, outcome.error);
        // Either the kept name is seen to vanish along with the copy, or no Trash can be used for
        // the mirror. Both must leave the file where it was.
        EXPECT_TRUE(outcome.reason == Reason::KeptNameLost || outcome.reason == Reason::NoTrash)
            << describe(outcome.reason, outcome.error);
        EXPECT_EQ(bytesOf(disk + "/movie"), kBytes);
        // A private name made through the mirror would show up in the folder behind it, so that is
        // where leftovers are looked for.
        EXPECT_TRUE(privateNames(disk).empty());
    }
}

TEST(HandOverViewTest, WithoutExchangeOrNoReplaceDeletesStillWorkAndLinksAreRefused) {
    TempTree tree;
    const std::string disk = tree.folder("disk"), view = tree.folder("view");
    testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", disk, view);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    writeFile(view + "/a", kBytes);
    writeFile(view + "/kept", kBytes);
    writeFile(view + "/probe", "");
    writeFile(view + "/probe2", "");
    // Gives 0 on success or the errno of the refused rename, to prove first that this mirror lacks
    // both flags. Otherwise the rest of the test would pass or fail for another reason.
    const auto renamed = [&](const char* to, unsigned flag) {
        const int status = ::renameat2(AT_FDCWD, (view + "/probe").c_str(), AT_FDCWD,
                                       (view + "/" + to).c_str(), flag);
        return status == 0 ? 0 : errno;
    };
    // No file named fresh exists, so a file system that knows the flag would let this rename
    // through, and EINVAL can only mean that the flag is refused.
    ASSERT_EQ(renamed("fresh", RENAME_NOREPLACE), EINVAL) << "the mirror was to refuse it";
    // An exchange needs both names to exist. The probe is still there because the rename before it
    // failed.
    ASSERT_EQ(renamed("probe2", RENAME_EXCHANGE), EINVAL) << "the mirror was to refuse it";
    fs::remove(view + "/probe");
    fs::remove(view + "/probe2");

    HandOverRequest request;
    // Linking swaps the new name with the copy in one step, which needs RENAME_EXCHANGE. Without
    // it the copy must be refused and keep its bytes.
    request.way = Way::Link;
    TFileTree first;
    TFileList& files = first.AddGroup().Files;
    record(files, view + "/a");
    record(files, view + "/kept");
    const HandOverResult linked = handOver(first, request);
    EXPECT_EQ(linked.outcomes.at(0).reason, Reason::NoExchange)
        << describe(linked.outcomes[0].reason, linked.outcomes[0].error);
    EXPECT_EQ(bytesOf(view + "/a"), kBytes);

    // Deleting has to succeed on the same mirror, so the lack of the two flags alone does not stop
    // a hand-over.
    Group group({view + "/a", view + "/b"}, view + "/kept", kBytes);
    const HandOverResult deleted = handOverWay(group.tree, Way::Delete);
    EXPECT_EQ(deleted.summary.done, 2)
        << describe(deleted.outcomes[0].reason, deleted.outcomes[0].error);
    EXPECT_FALSE(fs::exists(view + "/a"));
    EXPECT_EQ(bytesOf(view + "/kept"), kBytes);
}

// The overlay's merged/f is served from lower/f until something is written to it, so deleting
// lower/f as a copy would lose the kept file too.
TEST(HandOverViewTest, AnOverlayAndItsLowerLayerAreNotCopies) {
    TempTree tree;
    for (const char* folder : {"lower", "upper", "work", "merged"}) tree.folder(folder);
    writeFile(tree.path("lower/f"), kBytes);
    writeFile(tree.path("other"), kBytes);
    const testing::ScopedMount overlay = testing::overlayAt(tree.root().string(), "merged");
    if (!overlay.ok()) GTEST_SKIP() << "the kernel refused an overlay mount";
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    record(files, tree.path("lower/f"));
    record(files, tree.path("other"));
    // Recorded last, so the overlay's file is the one kept, and the lower file and the outside one
    // are its copies.
    record(files, tree.path("merged/f"));

    const HandOverResult result = handOverWay(copyTree, Way::Delete);

    EXPECT_EQ(result.outcomes.at(0).reason, Reason::OverlayView)
        << describe(result.outcomes[0].reason, result.outcomes[0].error);
    EXPECT_EQ(result.outcomes.at(1).state, CopyState::Done) << "a file outside every layer";
    EXPECT_EQ(bytesOf(tree.path("lower/f")), kBytes);
    EXPECT_EQ(bytesOf(tree.path("merged/f")), kBytes);

    // Where the layers cannot be found, nothing outside the view may pair with it.
    std::vector<OverlayMount> unknown = overlayMounts();
    // Marks each overlay found on the system as one whose layers are unknown, then asks the guard
    // directly, without a hand-over.
    for (OverlayMount& mount : unknown) mount.resolved = false;
    Placer placer;
    const OverlayGuard guard(std::move(unknown), placer);
    const UniqueFd merged(::open(tree.path("merged").c_str(), O_RDONLY | O_DIRECTORY));
    const UniqueFd top(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
    // The tree's root is outside the merged view. With the layers unknown it might be one of them,
    // so the pair is refused.
    EXPECT_EQ(
        guard.check({top.get(), tree.root().string()}, {merged.get(), tree.path("merged")}).reason,
        Reason::OverlayView);
    // Two places in the same view are still told apart by the view itself, so unknown layers do
    // not matter here.
    EXPECT_EQ(guard.check({merged.get(), tree.path("merged")}, {merged.get(), tree.path("merged")})
                  .reason,
              Reason::None)
        << "within one view";
}

// A lower layer reached through a bind mount of a folder inside it: its file and the view's
// file are one file, whichever side is the copy, and neither is deleted.
TEST(HandOverViewTest, ALowerLayerReachedThroughAViewOfAFolderInsideItIsNoCopyOfItsView) {
    TempTree tree;
    for (const char* folder : {"lower/sub", "upper", "work", "merged"}) tree.folder(folder);
    writeFile(tree.path("lower/sub/f"), kBytes);
    const testing::ScopedMount overlay = testing::overlayAt(tree.root().string(), "merged");
    if (!overlay.ok()) GTEST_SKIP() << "the kernel refused an overlay mount";
    // The path view/f does not lie below lower, so comparing paths with the layer's folder would
    // not show that the two belong together.
    const testing::ScopedMount view =
        testing::bindMount(tree.path("lower/sub"), tree.folder("view"));
    if (!view.ok()) GTEST_SKIP() << "the kernel refused a bind mount";
    for (const bool viewIsTheCopy : {true, false}) {
        SCOPED_TRACE(viewIsTheCopy ? "the layer's view is the copy" : "the overlay's is");
        TFileTree copyTree;
        TFileList& files = copyTree.AddGroup().Files;
        // The first record is the copy and the second the kept file, so the two rounds swap the
        // roles of the same two paths.
        record(files, tree.path(viewIsTheCopy ? "view/f" : "merged/sub/f"));
        record(files, tree.path(viewIsTheCopy ? "merged/sub/f" : "view/f"));

        const HandOverResult result = handOverWay(copyTree, Way::Delete);

        EXPECT_EQ(result.outcomes.at(0).reason, Reason::OverlayView)
            << describe(result.outcomes[0].reason, result.outcomes[0].error);
        // Read from the layer itself, this catches a delete through the bind mount, which would
        // remove the real file.
        EXPECT_EQ(bytesOf(tree.path("lower/sub/f")), kBytes);
        EXPECT_TRUE(fs::exists(tree.path("merged/sub/f")));
        // Deleting through the overlay leaves the lower file whole and puts a whiteout, a
        // character device, in the upper layer, so the check of the lower bytes alone would miss
        // it.
        EXPECT_FALSE(fs::exists(tree.path("upper/sub/f"))) << "no whiteout either";
    }
}

} // namespace
} // namespace vellicor
