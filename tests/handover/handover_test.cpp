// The hand-over on real trees: protected folders and their views, the dry run, progress, stops,
// few descriptors, and what a Trash, a stopped run, a snapshot or a hidden name holds.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- Protected folders, the dry run, progress and stop.

TEST(HandOverTest, AProtectedFolderHoldsUnderAnotherNameAndTheDryRunTouchesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a bind mount";
    TempTree tree;
    tree.folder("keep/inner");
    const testing::ScopedMount view = testing::bindMount(tree.path("keep"), tree.folder("view"));
    if (!view.ok()) GTEST_SKIP() << "the kernel refused a bind mount";
    // The protected folder reached by a second path: the bind mount shows the same inode.
    Group group({tree.path("view/inner/a"), tree.path("free/b"), tree.path("spared")},
                tree.path("k"), kBytes);
    group.tree.First()->Files.First()->Next->Next->Spared = true;
    const struct stat shielded = statOf(tree.path("keep"));
    HandOverRequest request;
    request.protectedFolders = {{tree.path("elsewhere"), shielded.st_dev, shielded.st_ino}};
    request.dryRun = true;
    std::vector<int64_t> progress;
    request.progress = [&](int64_t done, int64_t total) {
        progress.push_back(done);
        EXPECT_EQ(total, 3);
    };

    const HandOverResult dry = handOver(group.tree, request);

    EXPECT_EQ(dry.outcomes.at(0).reason, Reason::BelowProtected);
    EXPECT_EQ(dry.outcomes.at(1).state, CopyState::WouldGo);
    EXPECT_EQ(dry.outcomes.at(2).reason, Reason::Spared);
    EXPECT_EQ(progress, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(tree.path("free/b"))) << "a dry run touches nothing";

    request.dryRun = false;
    const HandOverResult real = handOver(group.tree, request);
    EXPECT_EQ(real.outcomes.at(0).state, CopyState::LeftAlone);
    EXPECT_EQ(real.outcomes.at(1).state, CopyState::Done);
    EXPECT_TRUE(fs::exists(tree.path("keep/inner/a")));
    EXPECT_FALSE(fs::exists(tree.path("free/b")));
    EXPECT_TRUE(fs::exists(tree.path("spared")));
    EXPECT_EQ(real.summary.bytesFreed, int64_t(kBytes.size()));
}

// Bind views of the protected folder, of a folder below it and of its parent: a copy reached
// through any of them is left alone as it goes, whether the protected folder comes with the
// place the scan found (as from a scan run) or by its path and identity alone (as from a
// plan); the one outside stays free.
TEST(HandOverTest, ACopyReachedThroughAViewOfAProtectedFolderIsLeftAlone) {
    TempTree tree;
    tree.folder("real/keep/sub");
    const testing::ScopedMount views[] = {
        testing::bindMount(tree.path("real/keep/sub"), tree.folder("views/sub")),
        testing::bindMount(tree.path("real/keep"), tree.folder("views/keep")),
        testing::bindMount(tree.path("real"), tree.folder("views/parent")),
    };
    for (const auto& view : views)
        if (!view.ok()) GTEST_SKIP() << "bind mounts need root and a willing kernel";
    const std::vector<FolderIdentity> scanned = resolveProtectedFolders({tree.path("real/keep")});
    const std::vector<FolderIdentity> planned = {
        {scanned[0].path, scanned[0].device, scanned[0].inode, {}}};
    const char* throughViews[] = {"views/sub/x", "views/keep/sub/x", "views/parent/keep/sub/x"};
    for (const auto& [name, shielded] :
         {std::pair{"as scanned", scanned}, {"as planned", planned}}) {
        for (const char* copy : throughViews) {
            SCOPED_TRACE(std::string(name) + ": " + copy);
            writeFile(tree.path("real/keep/sub/x"), kBytes);
            Group group({tree.path(copy), tree.path("free/y")}, tree.path("free/kept"), kBytes);
            HandOverRequest request;
            request.protectedFolders = shielded;
            const HandOverResult result = handOver(group.tree, request);
            EXPECT_EQ(result.outcomes.at(0).reason, Reason::BelowProtected)
                << describe(result.outcomes[0].reason, result.outcomes[0].error);
            EXPECT_EQ(result.outcomes.at(1).state, CopyState::Done);
            EXPECT_EQ(bytesOf(tree.path("real/keep/sub/x")), kBytes);
        }
    }
}

// Two names of one inode among the copies: the first name's unlink frees nothing, the second's
// frees the bytes, and the first does not make the second look changed.
TEST(HandOverTest, BytesAreFreedOnlyWithTheLastName) {
    TempTree tree;
    const std::string a = tree.file("a", kBytes), b = tree.path("b");
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    const std::string kept = tree.file("k", kBytes);
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    for (const std::string& path : {a, b, kept}) record(files, path);

    const HandOverResult result = handOverWay(copyTree, Way::Delete);

    EXPECT_EQ(result.summary.done, 2) << describe(result.outcomes[1].reason, 0);
    EXPECT_FALSE(result.outcomes.at(0).soleLink);
    EXPECT_TRUE(result.outcomes.at(1).soleLink);
    EXPECT_EQ(result.summary.bytesFreed, int64_t(kBytes.size()));
    EXPECT_EQ(result.summary.bytesUpTo, 2 * int64_t(kBytes.size()));
}

// A stop asked for between copies, or a signal that comes while a copy is in hand (Ctrl+C, a
// kill, a closed terminal): that copy finishes, the rest are left alone. A broken pipe ends
// nothing: the write that meets it fails instead.
TEST(HandOverTest, AStopOrASignalEndsTheRunBetweenCopies) {
    enum class Stop { Token, SignalBetween, SignalMidCopy, HangUpMidCopy, BrokenPipeMidCopy };
    struct Case {
        Stop how;
        int signal;   // raised, and then what signalNumber() says
        bool stopped; // the copies after the first are left alone
    };
    for (const Case c :
         {Case{Stop::Token, 0, true}, Case{Stop::SignalBetween, SIGINT, true},
          Case{Stop::SignalMidCopy, SIGTERM, true}, Case{Stop::HangUpMidCopy, SIGHUP, true},
          Case{Stop::BrokenPipeMidCopy, SIGPIPE, false}}) {
        SCOPED_TRACE(static_cast<int>(c.how));
        TempTree tree;
        Group group({tree.path("a"), tree.path("b"), tree.path("c")}, tree.path("k"), kBytes);
        std::stop_source stop;
        StopOnSignals signals;
        HandOverRequest request;
        request.stop = stop.get_token();
        request.progress = [&](int64_t done, int64_t) {
            if (done != 1) return;
            if (c.how == Stop::Token) stop.request_stop();
            if (c.how == Stop::SignalBetween) ::raise(c.signal);
        };
        HookGuard hook([&](RacePoint point, std::string_view path) {
            if (c.how != Stop::Token && c.how != Stop::SignalBetween &&
                point == RacePoint::AfterTakeAway && path == tree.path("a"))
                ::raise(c.signal);
        });
        const HandOverResult result = handOver(group.tree, request);
        EXPECT_EQ(result.outcomes.at(0).state, CopyState::Done);
        for (const size_t later : {1u, 2u}) {
            EXPECT_EQ(result.outcomes.at(later).reason, c.stopped ? Reason::Stopped : Reason::None);
            EXPECT_EQ(fs::exists(result.outcomes.at(later).path), c.stopped);
        }
        EXPECT_EQ(result.summary.stopped, c.stopped);
        EXPECT_FALSE(fs::exists(tree.path("a")));
        EXPECT_TRUE(privateNames(tree.root()).empty());
        EXPECT_EQ(StopOnSignals::signalNumber(), c.signal == SIGPIPE ? 0 : c.signal);
    }
}

// With few descriptors, the limit falls on each step in turn as it is raised one by one: a
// copy is either gone and said to be done, or still under its name and said to be left alone,
// never half-way under a private name.
TEST(HandOverTest, FewDescriptorsNeverLeaveACopyHalfWay) {
    bool someDone = false, someLeft = false;
    for (int extra = 2; extra < 16; ++extra) {
        SCOPED_TRACE(extra);
        TempTree tree;
        Group group({tree.path("deep/a/b/c1"), tree.path("deep/a/b/c2")}, tree.path("k"), kBytes);
        const pid_t child = ::fork();
        if (child == 0) {
            const int next = ::dup(0); // the lowest free descriptor
            ::close(next);
            const rlimit few{static_cast<rlim_t>(next + extra), static_cast<rlim_t>(next + extra)};
            ::setrlimit(RLIMIT_NOFILE, &few);
            const HandOverResult result = handOverWay(group.tree, Way::Delete);
            int done = 0;
            for (size_t i = 0; i < result.outcomes.size(); ++i) {
                const CopyOutcome& o = result.outcomes[i];
                if (o.state == CopyState::Done)
                    done |= 1 << i;
                else if (o.state != CopyState::LeftAlone || o.error == 0)
                    ::_exit(100);
            }
            ::_exit(done);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100)
            << "a copy was not left alone with the system's reason";
        for (int i = 0; i < 2; ++i) {
            const bool done = WEXITSTATUS(status) & (1 << i);
            const std::string copy = tree.path("deep/a/b/c" + std::to_string(i + 1));
            EXPECT_EQ(fs::exists(copy), !done) << copy;
            (done ? someDone : someLeft) = true;
        }
        EXPECT_TRUE(privateNames(tree.path("deep/a/b")).empty());
        EXPECT_EQ(bytesOf(tree.path("k")), kBytes);
    }
    EXPECT_TRUE(someDone && someLeft) << "the limits tried should span both outcomes";
}

// ---- What a Trash, a stopped run, a snapshot or an open file's hidden name holds is no copy,
// and no file to keep.

struct LeftoverCase {
    const char* name;
    const char* copy; // below the tree
    const char* kept;
    bool copyInTrash, keptInTrash; // as the scan marked them
    Reason reason;                 // None: the copy goes
    bool copyInSnapshot = false, keptInSnapshot = false;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.name;
}

const LeftoverCase kLeftovers[] = {
    {"ACopyInATrash", "copy", "kept", true, false, Reason::InTrash},
    {"AKeptFileInATrash", "copy", "kept", false, true, Reason::KeptInTrash},
    {"BothInATrash", "copy", "kept", true, true, Reason::InTrash},
    {"APrivateName", ".vellicor-0123456789abcdef", "kept", false, false, Reason::LeftByStoppedRun},
    {"AJournal", ".vellicor-0123456789abcdef.journal", "kept", false, false,
     Reason::LeftByStoppedRun},
    {"AKeptPrivateName", "copy", ".vellicor-00000000000000ff", false, false,
     Reason::KeptLeftByStoppedRun},
    {"UpperCaseHexIsAnOrdinaryName", ".vellicor-0123456789ABCDEF", "kept", false, false,
     Reason::None},
    {"FifteenDigitsIsAnOrdinaryName", ".vellicor-0123456789abcde", "kept", false, false,
     Reason::None},
    {"AnotherSuffixIsAnOrdinaryName", ".vellicor-0123456789abcdef.bak", "kept", false, false,
     Reason::None},
    // Nor is what a snapshot's rotation, or the close of a file deleted while open, takes away.
    {"ACopyInASnapshot", "copy", "kept", false, false, Reason::InSnapshot, true, false},
    {"AKeptFileInASnapshot", "copy", "kept", false, false, Reason::KeptInSnapshot, false, true},
    {"BothInASnapshot", "copy", "kept", false, false, Reason::InSnapshot, true, true},
    {"ACopyDeletedWhileOpenOnFuse", ".fuse_hidden0000000200000001", "kept", false, false,
     Reason::DeletedWhileOpen},
    {"ACopyDeletedWhileOpenOnNfs", ".nfs00000000000000aa00000001", "kept", false, false,
     Reason::DeletedWhileOpen},
    {"AKeptFileDeletedWhileOpen", "copy", ".fuse_hidden00000000000000ff", false, false,
     Reason::KeptDeletedWhileOpen},
    {"DeletedWhileOpenInASnapshot", ".fuse_hidden0000000200000001", "kept", false, false,
     Reason::DeletedWhileOpen, true, false},
    {"UpperCaseHexIsNoHiddenName", ".fuse_hidden00000002000000AB", "kept", false, false,
     Reason::None},
    {"TwentyThreeDigitsIsNoHiddenName", ".nfs00000000000000aa0000001", "kept", false, false,
     Reason::None},
};

class HandOverLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(HandOverLeftoverTest, OnlyOrdinaryFilesGo) {
    const LeftoverCase& c = GetParam();
    TempTree tree;
    const std::string copy = tree.path(std::string("sub/") + c.copy);
    Group group({copy}, tree.path(c.kept), kBytes);
    group.tree.First()->Files.First()->InTrash = c.copyInTrash;
    group.tree.First()->Files.Last()->InTrash = c.keptInTrash;
    group.tree.First()->Files.First()->InSnapshot = c.copyInSnapshot;
    group.tree.First()->Files.Last()->InSnapshot = c.keptInSnapshot;
    HandOverRequest request;
    request.dryRun = true;

    const HandOverResult dry = handOver(group.tree, request);
    const HandOverResult real = handOverWay(group.tree, Way::Delete);

    EXPECT_EQ(dry.outcomes.at(0).reason, c.reason);
    const CopyOutcome& outcome = real.outcomes.at(0);
    EXPECT_EQ(outcome.reason, c.reason) << describe(outcome.reason, outcome.error);
    const CopyState state = c.reason == Reason::None ? CopyState::Done
                            : isNote(c.reason)       ? CopyState::NothingToDo
                                                     : CopyState::LeftAlone;
    EXPECT_EQ(outcome.state, state);
    EXPECT_EQ(dry.outcomes.at(0).state, state == CopyState::Done ? CopyState::WouldGo : state);
    EXPECT_EQ(fs::exists(copy), c.reason != Reason::None);
    EXPECT_EQ(bytesOf(tree.path(c.kept)), kBytes);
}

INSTANTIATE_TEST_SUITE_P(Names, HandOverLeftoverTest, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellicor
