// The hand-over on real trees and real file systems: each race of a tree that changes while
// copies go, made to happen at one exact step, and each way a copy goes where the file
// system allows it and where it refuses.
#include "handover/handover.h"
#include "handover/overlay_guard.h"
#include "handover/reflink_step.h"
#include "platform/file_time.h"
#include "platform/race_hook.h"
#include "platform/unique_fd.h"
#include "scan/folder_walk.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::record;
using testing::TempTree;
namespace fs = std::filesystem;

struct stat statOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder's private names (".vellicor-" and 16 hex digits), journals left out.
std::vector<std::string> privateNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".vellicor-") && name.size() == 26) names.push_back(name);
    }
    return names;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// One group: copies (in order), then the file that stays, all holding bytes.
struct Group {
    TFileTree tree;
    Group(const std::vector<std::string>& copies, const std::string& kept,
          const std::string& bytes) {
        TFileList& files = tree.AddGroup().Files;
        for (const std::string& copy : copies) {
            fs::create_directories(folderOf(copy));
            writeFile(copy, bytes);
            record(files, copy);
        }
        fs::create_directories(folderOf(kept));
        writeFile(kept, bytes);
        record(files, kept);
    }
};

HandOverResult handOverWay(const TFileTree& tree, Way way) {
    HandOverRequest request;
    request.way = way;
    return handOver(tree, request);
}

// The hook of the running test; a plain function pointer is what the platform seam takes.
std::function<void(RacePoint, std::string_view)> currentHook;
void callHook(RacePoint point, std::string_view path) {
    if (currentHook) currentHook(point, path);
}
struct HookGuard {
    explicit HookGuard(std::function<void(RacePoint, std::string_view)> hook) {
        currentHook = std::move(hook);
        setRaceHook(callHook);
    }
    ~HookGuard() {
        setRaceHook(nullptr);
        currentHook = nullptr;
    }
};

// ---- The races: each row makes one happen at its step, and the data must come through.

struct RaceCase {
    const char* name;
    RacePoint point;
    // Runs at the point; copy is the copy's path, kept the kept file's.
    std::function<void(const std::string& copy, const std::string& kept)> race;
    CopyState state;
    Reason reason;
    // What must stand under the copy's name afterwards ("" = nothing).
    const char* atCopyName;
    bool copyUnderPrivateName;
};

const std::string kBytes = testing::patternBytes(70000, 3);
const std::string kOther = testing::patternBytes(70000, 4);

// The same length, different bytes, the modification time put back: only bytes tell.
void rewriteInPlace(const std::string& path) {
    const struct stat before = statOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, kOther.data(), kOther.size(), 0), ssize_t(kOther.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

const RaceCase kRaces[] = {
    {"NewFileRenamedOverTheNameBeforeTakeAway", RacePoint::BeforeTakeAway,
     [](const std::string& copy, const std::string&) {
         writeFile(copy + ".new", "never a copy of anything");
         fs::rename(copy + ".new", copy);
     },
     CopyState::LeftAlone, Reason::PrivateNameHijacked, "never a copy of anything", false},
    {"NameTakenAfterTakeAwayIsNeverHit", RacePoint::AfterTakeAway,
     [](const std::string& copy, const std::string&) { writeFile(copy, "a new file"); },
     CopyState::Done, Reason::None, "a new file", false},
    {"CopyBytesChangedAfterTakeAway", RacePoint::AfterTakeAway,
     [](const std::string& copy, const std::string&) {
         rewriteInPlace(folderOf(copy) + "/" + privateNames(folderOf(copy)).at(0));
     },
     CopyState::LeftAlone, Reason::ContentDiffers, nullptr, false},
    {"KeptBytesChangedAfterTakeAway", RacePoint::AfterTakeAway,
     [](const std::string&, const std::string& kept) { rewriteInPlace(kept); },
     CopyState::LeftAlone, Reason::ContentDiffers, "", false},
    {"PutBackFindsTheNameTaken", RacePoint::AfterTakeAway,
     [](const std::string& copy, const std::string& kept) {
         rewriteInPlace(kept);
         writeFile(copy, "a new file");
     },
     CopyState::Stranded, Reason::ContentDiffers, "a new file", true},
    {"KeptNameTakenAwayWithTheCopy", RacePoint::AfterTakeAway,
     [](const std::string&, const std::string& kept) { fs::rename(kept, kept + ".gone"); },
     CopyState::LeftAlone, Reason::KeptNameLost, "", false},
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << c.name;
}

class HandOverRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(HandOverRaceTest, TheDataComesThrough) {
    const RaceCase& c = GetParam();
    TempTree tree;
    const std::string copy = tree.path("copy"), kept = tree.file("sub/kept", "");
    Group group({copy}, kept, kBytes);
    const std::string keptBefore = bytesOf(kept);
    HookGuard hook([&](RacePoint point, std::string_view) {
        if (point == c.point) c.race(copy, kept);
    });

    const HandOverResult result = handOverWay(group.tree, Way::Delete);

    ASSERT_EQ(result.outcomes.size(), 1u);
    const CopyOutcome& outcome = result.outcomes[0];
    EXPECT_EQ(outcome.state, c.state) << describe(outcome.reason, outcome.error);
    EXPECT_EQ(outcome.reason, c.reason) << describe(outcome.reason, outcome.error);
    if (!c.atCopyName) {
        EXPECT_EQ(bytesOf(copy), kOther) << "the changed copy is back";
    } else if (*c.atCopyName == 0) {
        EXPECT_EQ(bytesOf(copy), kBytes) << "the copy is back";
    } else {
        EXPECT_EQ(bytesOf(copy), c.atCopyName);
    }
    if (c.copyUnderPrivateName) {
        ASSERT_FALSE(outcome.strandedAt.empty());
        EXPECT_EQ(bytesOf(outcome.strandedAt), kBytes) << "the copy is named, not lost";
    } else {
        EXPECT_TRUE(privateNames(tree.root()).empty());
    }
    if (c.reason == Reason::KeptNameLost) {
        EXPECT_EQ(bytesOf(kept + ".gone"), keptBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Races, HandOverRaceTest, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return std::string(info.param.name); });

// A write through a shared mapping made after the first write fault moves no time: only the
// comparison of bytes finds it.
TEST(HandOverRaceTest, ACopyChangedThroughASharedMappingIsKept) {
    TempTree tree;
    const std::string copy = tree.file("copy", kBytes), kept = tree.file("kept", kBytes);
    const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, kBytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    static_cast<char*>(map)[0] = kBytes[0]; // the fault that makes the page writable (and dirty)
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    record(files, copy);
    record(files, kept);
    const struct stat recorded = statOf(copy);
    static_cast<char*>(map)[100] ^= 0x55;
    const struct stat after = statOf(copy);
    if (nanoseconds(after.st_mtim) != nanoseconds(recorded.st_mtim) ||
        nanoseconds(after.st_ctim) != nanoseconds(recorded.st_ctim)) {
        ::munmap(map, kBytes.size());
        ::close(fd);
        GTEST_SKIP() << "this file system moved the times on a write through the mapping";
    }

    const HandOverResult result = handOverWay(copyTree, Way::Delete);

    EXPECT_EQ(result.outcomes.at(0).reason, Reason::ContentDiffers);
    EXPECT_TRUE(fs::exists(copy));
    ::munmap(map, kBytes.size());
    ::close(fd);
}

// ext4 with 128-byte inodes keeps times in whole seconds: an edit within the second is
// invisible to size and times.
TEST(HandOverRaceTest, AnEditWithinTheSecondOnOneSecondTimesIsKept) {
    TempTree tree;
    const std::string point = tree.folder("ext4");
    testing::LoopMount mount(point, "ext4", 16, "-q -F -I 128");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string copy = point + "/copy", kept = point + "/kept";
    for (int attempt = 0; attempt < 20; ++attempt) {
        Group group({copy}, kept, kBytes);
        const struct stat recorded = statOf(copy);
        ASSERT_EQ(recorded.st_mtim.tv_nsec, 0) << "times are not in whole seconds here";
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "!", 1, 5), 1);
        ::close(fd);
        const struct stat edited = statOf(copy);
        if (edited.st_mtim.tv_sec != recorded.st_mtim.tv_sec ||
            edited.st_ctim.tv_sec != recorded.st_ctim.tv_sec)
            continue; // the second turned between the two: try again
        const HandOverResult result = handOverWay(group.tree, Way::Delete);
        EXPECT_EQ(result.outcomes.at(0).reason, Reason::ContentDiffers);
        EXPECT_TRUE(fs::exists(copy));
        return;
    }
    FAIL() << "never managed an edit within one second";
}

// Another process renames new files over copies while the copies go, each over a name of its
// own: none of its files may be lost, whichever moment its rename hits.
TEST(HandOverRaceTest, NewFilesRenamedOverCopiesWhileTheyGoAllSurvive) {
    TempTree tree;
    constexpr int kCopies = 2000;
    TFileTree copyTree;
    const std::string small = testing::patternBytes(512, 5);
    for (int i = 0; i < kCopies; ++i) {
        TFileList& files = copyTree.AddGroup().Files;
        const std::string copy = tree.path("c/" + std::to_string(i));
        fs::create_directories(folderOf(copy));
        writeFile(copy, small);
        record(files, copy);
        record(files, tree.file("k/" + std::to_string(i), small));
    }
    std::vector<int> renamedOver;
    std::atomic<bool> done{false};
    std::thread other([&] {
        // Every third name, newest first, so its renames meet the hand-over mid-way.
        for (int i = kCopies - 1; i >= 0 && !done.load(); i -= 3) {
            const std::string name = tree.path("c/" + std::to_string(i));
            writeFile(name + ".new", "not a copy " + std::to_string(i));
            if (::rename((name + ".new").c_str(), name.c_str()) == 0) renamedOver.push_back(i);
        }
    });
    const HandOverResult result = handOverWay(copyTree, Way::Delete);
    done.store(true);
    other.join();

    EXPECT_FALSE(renamedOver.empty());
    for (const int i : renamedOver)
        EXPECT_EQ(bytesOf(tree.path("c/" + std::to_string(i))), "not a copy " + std::to_string(i))
            << i;
    EXPECT_TRUE(privateNames(tree.path("c")).empty());
    EXPECT_GT(result.summary.done, 0);
    for (int i = 0; i < kCopies; ++i) EXPECT_TRUE(fs::exists(tree.path("k/" + std::to_string(i))));
}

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

// ---- The Trash.

struct TrashInfo {
    std::string path, date;
};

TrashInfo readTrashInfo(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[Trash Info]");
    TrashInfo info;
    while (std::getline(in, line)) {
        if (line.starts_with("Path=")) info.path = line.substr(5);
        if (line.starts_with("DeletionDate=")) info.date = line.substr(13);
    }
    return info;
}

TEST(HandOverTrashTest, TheHomeTrashHoldsWhatAnyTrashCanListAndRestore) {
    TempTree tree;
    const std::string data = tree.folder("data");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string name = "a photo ф%.jpg";
    Group group({tree.file("x/" + name, ""), tree.file("y/" + name, "")}, tree.path("k"), kBytes);

    const HandOverResult result = handOverWay(group.tree, Way::Trash);
    ::unsetenv("XDG_DATA_HOME");

    ASSERT_EQ(result.summary.done, 2) << describe(result.outcomes[0].reason, 0);
    const std::string trash = data + "/Trash";
    EXPECT_EQ(statOf(trash).st_mode & 0777, 0700u);
    EXPECT_EQ(bytesOf(trash + "/files/" + name), kBytes);
    // On a collision, the name and the private name's 16 hex digits.
    std::set<std::string> entries = namesIn(trash + "/files");
    ASSERT_EQ(entries.size(), 2u);
    entries.erase(name);
    const std::string second = *entries.begin();
    EXPECT_TRUE(second.starts_with(name + ".") && second.size() == name.size() + 17) << second;
    EXPECT_EQ(bytesOf(trash + "/files/" + second), kBytes);
    const TrashInfo first = readTrashInfo(trash + "/info/" + name + ".trashinfo");
    EXPECT_EQ(first.path, tree.path("x/") + "a%20photo%20%D1%84%25.jpg");
    EXPECT_EQ(readTrashInfo(trash + "/info/" + second + ".trashinfo").path,
              tree.path("y/") + "a%20photo%20%D1%84%25.jpg");
    std::tm parsed{};
    EXPECT_NE(::strptime(first.date.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << first.date;
    EXPECT_FALSE(fs::exists(tree.path("x/" + name)));
}

struct TopTrashCase {
    const char* name;
    std::function<void(const std::string& top)> prepare;
    const char* trash; // relative to the top, or nullptr: no usable Trash
};

const TopTrashCase kTopTrashes[] = {
    {"NoSharedTrashMakesOwn", [](const std::string&) {}, ".Trash-0"},
    {"StickySharedTrash",
     [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
     },
     ".Trash/0"},
    {"SharedTrashWithoutStickyBitIsPassedOver",
     [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 0777);
     },
     ".Trash-0"},
    {"SharedTrashAsALinkIsPassedOver",
     [](const std::string& top) {
         fs::create_directory(top + "/real");
         ::chmod((top + "/real").c_str(), 01777);
         fs::create_directory_symlink(top + "/real", top + "/.Trash");
     },
     ".Trash-0"},
    {"NoUsableTrash", [](const std::string& top) { writeFile(top + "/.Trash-0", "a file"); },
     nullptr},
};

void PrintTo(const TopTrashCase& c, std::ostream* out) {
    *out << c.name;
}

class HandOverTopTrashTest : public ::testing::TestWithParam<TopTrashCase> {};

TEST_P(HandOverTopTrashTest, FilesOnAnotherFileSystemGoToItsTopTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop mount and uid 0's Trash names";
    const TopTrashCase& c = GetParam();
    TempTree tree;
    const std::string top = tree.folder("disk");
    testing::LoopMount mount(top, "ext4", 16, "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
    c.prepare(top);
    fs::create_directories(top + "/sub");
    Group group({top + "/sub/copy"}, top + "/kept", kBytes);

    EXPECT_EQ(wayCanWork(Way::Trash, group.tree).canWork, c.trash != nullptr);
    const HandOverResult result = handOverWay(group.tree, Way::Trash);
    ::unsetenv("XDG_DATA_HOME");

    const CopyOutcome& outcome = result.outcomes.at(0);
    if (!c.trash) {
        EXPECT_EQ(outcome.reason, Reason::NoTrash);
        EXPECT_EQ(bytesOf(top + "/sub/copy"), kBytes) << "never deleted instead";
        return;
    }
    ASSERT_EQ(outcome.state, CopyState::Done) << describe(outcome.reason, outcome.error);
    const std::string trash = top + "/" + c.trash;
    EXPECT_EQ(statOf(trash).st_mode & 07777, 0700u);
    EXPECT_EQ(bytesOf(trash + "/files/copy"), kBytes);
    EXPECT_EQ(readTrashInfo(trash + "/info/copy.trashinfo").path, "sub/copy");
    EXPECT_FALSE(fs::exists(top + "/sub/copy"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, HandOverTopTrashTest, ::testing::ValuesIn(kTopTrashes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hard links.

TEST(HandOverLinkTest, ACopyBecomesALinkOnlyWhereNothingElseChanges) {
    TempTree tree;
    Group group({tree.path("same"), tree.path("owner"), tree.path("mode"), tree.path("same2")},
                tree.path("k"), kBytes);
    const bool root = ::geteuid() == 0;
    if (root) ::chown(tree.path("owner").c_str(), 65534, 65534);
    ::chmod(tree.path("mode").c_str(), 0600);
    ::chmod(tree.path("k").c_str(), 0644);
    ::chmod(tree.path("same").c_str(), 0644);
    ::chmod(tree.path("same2").c_str(), 0644);
    // The records were made before the owner and mode changed: make them again.
    TFileTree fresh;
    TFileList& files = fresh.AddGroup().Files;
    for (const char* name : {"same", "owner", "mode", "same2", "k"}) record(files, tree.path(name));

    const HandOverResult result = handOverWay(fresh, Way::Link);

    EXPECT_EQ(result.outcomes.at(0).state, CopyState::Done);
    EXPECT_EQ(statOf(tree.path("same")).st_ino, statOf(tree.path("k")).st_ino);
    // The first link moved the kept file's change time; the second copy goes all the same.
    EXPECT_EQ(result.outcomes.at(3).state, CopyState::Done)
        << describe(result.outcomes[3].reason, result.outcomes[3].error);
    EXPECT_EQ(statOf(tree.path("same2")).st_ino, statOf(tree.path("k")).st_ino);
    EXPECT_EQ(statOf(tree.path("k")).st_nlink, 3u);
    if (root) {
        EXPECT_EQ(result.outcomes.at(1).reason, Reason::OwnerDiffers);
    }
    EXPECT_EQ(result.outcomes.at(2).reason, Reason::OwnerDiffers);
    EXPECT_NE(statOf(tree.path("mode")).st_ino, statOf(tree.path("k")).st_ino);
    EXPECT_EQ(result.summary.bytesFreed, 2 * int64_t(kBytes.size()));
    EXPECT_TRUE(privateNames(tree.root()).empty());
}

TEST(HandOverLinkTest, NoLinkAcrossFileSystemsOrBeyondTheLinkLimit) {
    TempTree tree;
    const std::string point = tree.folder("ext4");
    testing::LoopMount mount(point, "ext4", 32, "-q -F -N 2048");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string kept = point + "/kept";
    writeFile(kept, kBytes);
    const long limit = ::pathconf(kept.c_str(), _PC_LINK_MAX);
    ASSERT_GT(limit, 1);
    ASSERT_LT(limit, 70000) << "this test makes the links";
    fs::create_directory(point + "/links");
    for (long i = 1; i < limit; ++i)
        ASSERT_EQ(::link(kept.c_str(), (point + "/links/" + std::to_string(i)).c_str()), 0) << i;
    writeFile(point + "/copy", kBytes);
    writeFile(tree.path("elsewhere"), kBytes);
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    record(files, point + "/copy");
    record(files, tree.path("elsewhere"));
    record(files, kept);

    const HandOverResult result = handOverWay(copyTree, Way::Link);

    EXPECT_FALSE(wayCanWork(Way::Link, copyTree).canWork);
    EXPECT_EQ(result.outcomes.at(0).reason, Reason::LinkLimit);
    EXPECT_EQ(result.outcomes.at(1).reason, Reason::OtherFileSystem);
    EXPECT_EQ(bytesOf(point + "/copy"), kBytes);
    EXPECT_EQ(statOf(kept).st_nlink, nlink_t(limit));
}

// Adds flags (FS_*_FL) to those path has.
bool addInodeFlags(const std::string& path, unsigned flags) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int now = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &now) != 0) return false;
    now |= static_cast<int>(flags);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &now) == 0;
}

bool setAttribute(const std::string& path, const char* name, const std::string& value) {
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

bool setAcl(const std::string& path, const std::string& entries) {
    return testing::run("setfacl -m " + entries + " " + testing::shellQuoted(path));
}

// A file capability (version 2): CAP_NET_RAW permitted and effective.
const std::string kNetRaw("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x00\x00\x00\x00",
                          20);

struct LinkRightsCase {
    const char* name;
    // What differs between the two, made on a file system of this type; false when the
    // system refused to make it.
    std::function<bool(const std::string& copy, const std::string& kept)> prepare;
    Reason reason; // None: the copy becomes a link
    const char* detail;
    const char* type = "ext4";
};

void PrintTo(const LinkRightsCase& c, std::ostream* out) {
    *out << c.name;
}

const LinkRightsCase kLinkRights[] = {
    {"AnAclOnTheCopyOnly",
     [](const std::string& copy, const std::string&) { return setAcl(copy, "u:65534:r"); },
     Reason::RightsDiffer, "system.posix_acl_access"},
    {"AnAclOnTheKeptFileOnly",
     [](const std::string&, const std::string& kept) { return setAcl(kept, "u:65534:r"); },
     Reason::RightsDiffer, "system.posix_acl_access"},
    {"AnotherAclOfTheSameMode",
     [](const std::string& copy, const std::string& kept) {
         return setAcl(copy, "u:65534:r,m::r") && setAcl(kept, "u:65534:rw,m::r");
     },
     Reason::RightsDiffer, "system.posix_acl_access"},
    {"TheSameAcl",
     [](const std::string& copy, const std::string& kept) {
         return setAcl(copy, "u:65534:r") && setAcl(kept, "u:65534:r");
     },
     Reason::None, ""},
    {"AFileCapability",
     [](const std::string& copy, const std::string&) {
         return setAttribute(copy, "security.capability", kNetRaw);
     },
     Reason::RightsDiffer, "security.capability"},
    {"TheFirstRightsByName",
     [](const std::string& copy, const std::string& kept) {
         return setAttribute(copy, "trusted.vellicor", "b") &&
                setAttribute(kept, "security.vellicor", "a");
     },
     Reason::RightsDiffer, "security.vellicor"},
    {"ATrustedAttribute",
     [](const std::string&, const std::string& kept) {
         return setAttribute(kept, "trusted.vellicor", "x");
     },
     Reason::RightsDiffer, "trusted.vellicor"},
    {"AUserAttributeOfTheCopyOnly",
     [](const std::string& copy, const std::string&) {
         return setAttribute(copy, "user.comment", "the copy's");
     },
     Reason::UserAttributeLost, "user.comment"},
    {"AUserAttributeWithAnotherValue",
     [](const std::string& copy, const std::string& kept) {
         return setAttribute(copy, "user.comment", "one") &&
                setAttribute(kept, "user.comment", "two");
     },
     Reason::UserAttributeLost, "user.comment"},
    {"ADownloadsOriginOnTheKeptFileOnly",
     [](const std::string&, const std::string& kept) {
         return setAttribute(kept, "user.xdg.origin.url", "https://example.org/file");
     },
     Reason::None, ""},
    {"TheSameUserAttributes",
     [](const std::string& copy, const std::string& kept) {
         return setAttribute(copy, "user.comment", "same") &&
                setAttribute(kept, "user.comment", "same");
     },
     Reason::None, ""},
    {"AnAppendOnlyKeptFile",
     [](const std::string&, const std::string& kept) { return addInodeFlags(kept, FS_APPEND_FL); },
     Reason::InodeFlagsDiffer, "a"},
    {"AnImmutableCopy",
     [](const std::string& copy, const std::string&) {
         return addInodeFlags(copy, FS_IMMUTABLE_FL);
     },
     Reason::InodeFlagsDiffer, "i"},
    {"ANoDumpFlagChangesNothing",
     [](const std::string& copy, const std::string&) { return addInodeFlags(copy, FS_NODUMP_FL); },
     Reason::None, ""},
    {"NoCopyOnWrite",
     [](const std::string& copy, const std::string&) {
         // Only an empty file takes the flag.
         writeFile(copy, "");
         if (!addInodeFlags(copy, FS_NOCOW_FL)) return false;
         std::ofstream(copy, std::ios::binary | std::ios::app) << kBytes;
         return true;
     },
     Reason::InodeFlagsDiffer, "C", "btrfs"},
};

class HandOverLinkRightsTest : public ::testing::TestWithParam<LinkRightsCase> {};

// Where a link would change who may read, write or run the file under the copy's name, lose
// an attribute of the copy's, or change how the file may be written, the pair is left alone
// and the first difference is named.
TEST_P(HandOverLinkRightsTest, ALinkChangesNothingButTheInode) {
    const LinkRightsCase& c = GetParam();
    TempTree tree;
    const std::string point = tree.folder("fs");
    const bool btrfs = c.type == std::string("btrfs");
    testing::LoopMount mount(point, c.type, btrfs ? 120 : 16, btrfs ? "-q" : "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string copy = point + "/copy", kept = point + "/kept";
    writeFile(copy, kBytes);
    writeFile(kept, kBytes);
    if (!c.prepare(copy, kept)) GTEST_SKIP() << "the system refused to set what differs here";
    TFileTree copyTree; // recorded now: attributes and flags move the change time
    record(copyTree.AddGroup().Files, copy);
    record(copyTree.First()->Files, kept);
    const ino_t copyInode = statOf(copy).st_ino;

    const HandOverResult result = handOverWay(copyTree, Way::Link);

    const CopyOutcome& outcome = result.outcomes.at(0);
    EXPECT_EQ(outcome.reason, c.reason) << describe(outcome.reason, outcome.error, outcome.detail);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_EQ(bytesOf(copy), kBytes);
    EXPECT_EQ(statOf(copy).st_ino == statOf(kept).st_ino, c.reason == Reason::None);
    if (c.reason != Reason::None) {
        EXPECT_EQ(outcome.state, CopyState::LeftAlone);
        EXPECT_EQ(statOf(copy).st_ino, copyInode);
        EXPECT_EQ(statOf(kept).st_nlink, 1u);
    }
    EXPECT_TRUE(privateNames(point).empty());
}

INSTANTIATE_TEST_SUITE_P(Differences, HandOverLinkRightsTest, ::testing::ValuesIn(kLinkRights),
                         [](const auto& info) { return std::string(info.param.name); });

// A link of empty files saves nothing and would join two unrelated files' later edits; a
// reflink of them shares nothing. Delete and Trash take empty copies as before.
TEST(HandOverTest, EmptyCopiesAreNotedForLinksAndReflinksAndGoOtherwise) {
    for (const Way way : {Way::Link, Way::Reflink, Way::Delete, Way::Trash}) {
        SCOPED_TRACE(static_cast<int>(way));
        TempTree tree;
        ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
        Group group({tree.path("a"), tree.path("sub/b")}, tree.path("k"), "");
        const ino_t inode = statOf(tree.path("a")).st_ino;
        const bool noted = way == Way::Link || way == Way::Reflink;

        EXPECT_TRUE(wayCanWork(way, group.tree).canWork) << "nothing refuses an empty copy";
        const HandOverResult result = handOverWay(group.tree, way);
        ::unsetenv("XDG_DATA_HOME");

        for (const CopyOutcome& outcome : result.outcomes) {
            EXPECT_EQ(outcome.state, noted ? CopyState::NothingToDo : CopyState::Done)
                << describe(outcome.reason, outcome.error);
            EXPECT_EQ(outcome.reason, noted ? Reason::EmptyFile : Reason::None);
        }
        EXPECT_EQ(result.summary.nothingToDo, noted ? 2 : 0);
        EXPECT_EQ(result.summary.leftAlone, 0);
        EXPECT_EQ(fs::exists(tree.path("a")), noted);
        if (noted) {
            EXPECT_EQ(statOf(tree.path("a")).st_ino, inode);
        }
        EXPECT_EQ(statOf(tree.path("k")).st_nlink, 1u);
    }
}

// ---- Reflinks.

// Every extent of the file is marked shared by the file system (FIEMAP).
bool storageShared(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    constexpr unsigned kExtents = 64;
    std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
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
            EXPECT_EQ(result.summary.bytesShared, int64_t(big.size()));
            EXPECT_EQ(result.summary.bytesFreed, 0);
            EXPECT_TRUE(storageShared(point + "/copy"));
        } else {
            EXPECT_EQ(outcome.reason, Reason::NoReflink);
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
const std::string kFirstMiB = testing::patternBytes(kMiB, 11),
                  kLastMiB = testing::patternBytes(kMiB, 12);

// Three MiB: pattern, a hole, pattern.
void writeWithHole(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(::pwrite(fd.get(), kFirstMiB.data(), kMiB, 0), kMiB);
    ASSERT_EQ(::pwrite(fd.get(), kLastMiB.data(), kMiB, 2 * kMiB), kMiB);
}

void writeAt(const std::string& path, const std::string& bytes, off_t offset) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
}

bool cloneInto(const std::string& from, const std::string& to) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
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
             writeAt(copy, kLastMiB, 2 * kMiB);
         },
         false},
        {"a clone whose hole was filled with zeros",
         [](const std::string& kept, const std::string& copy) {
             ASSERT_TRUE(cloneInto(kept, copy));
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
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            const std::string kept = point + "/kept" + std::to_string(i),
                              copy = point + "/copy" + std::to_string(i);
            writeWithHole(kept);
            cases[i].make(kept, copy);
            ASSERT_EQ(bytesOf(copy), bytesOf(kept));
            const UniqueFd keptFd(::open(kept.c_str(), O_RDONLY | O_CLOEXEC));
            const UniqueFd copyFd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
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
        EXPECT_EQ(second.summary.bytesShared, 0);
        EXPECT_EQ(nanoseconds(after.st_ctim), nanoseconds(before.st_ctim)) << "touched nothing";
        EXPECT_EQ(nanoseconds(after.st_mtim), nanoseconds(before.st_mtim));

        writeAt(copy, kFirstMiB, 0); // the same bytes, in a place of their own
        EXPECT_EQ(reflinkPair().outcomes.at(0).state, CopyState::Done);
        EXPECT_EQ(reflinkPair().outcomes.at(0).reason, Reason::AlreadyShared);
        EXPECT_EQ(bytesOf(copy), bytesOf(kept));
    }
}

// ---- Views: a FUSE mirror and an overlay are not copies of what they show.

TEST(HandOverViewTest, AFuseMirrorOfTheKeptFileLosesNothing) {
    TempTree tree;
    const std::string disk = tree.folder("disk1"), pool = tree.folder("pool");
    testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", disk, pool);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    writeFile(disk + "/movie", kBytes);

    for (const Way way : {Way::Delete, Way::Trash}) {
        // Recorded anew: the put-back of the round before moved the change time.
        TFileTree copyTree;
        TFileList& files = copyTree.AddGroup().Files;
        record(files, pool + "/movie");
        record(files, disk + "/movie");
        ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
        const HandOverResult result = handOverWay(copyTree, way);
        ::unsetenv("XDG_DATA_HOME");
        const CopyOutcome& outcome = result.outcomes.at(0);
        EXPECT_EQ(outcome.state, CopyState::LeftAlone) << describe(outcome.reason, outcome.error);
        EXPECT_TRUE(outcome.reason == Reason::KeptNameLost || outcome.reason == Reason::NoTrash)
            << describe(outcome.reason, outcome.error);
        EXPECT_EQ(bytesOf(disk + "/movie"), kBytes);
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
    const auto renamed = [&](const char* to, unsigned flag) {
        const int status = ::renameat2(AT_FDCWD, (view + "/probe").c_str(), AT_FDCWD,
                                       (view + "/" + to).c_str(), flag);
        return status == 0 ? 0 : errno;
    };
    ASSERT_EQ(renamed("fresh", RENAME_NOREPLACE), EINVAL) << "the mirror was to refuse it";
    ASSERT_EQ(renamed("probe2", RENAME_EXCHANGE), EINVAL) << "the mirror was to refuse it";
    fs::remove(view + "/probe");
    fs::remove(view + "/probe2");

    HandOverRequest request;
    request.way = Way::Link;
    TFileTree first;
    TFileList& files = first.AddGroup().Files;
    record(files, view + "/a");
    record(files, view + "/kept");
    const HandOverResult linked = handOver(first, request);
    EXPECT_EQ(linked.outcomes.at(0).reason, Reason::NoExchange)
        << describe(linked.outcomes[0].reason, linked.outcomes[0].error);
    EXPECT_EQ(bytesOf(view + "/a"), kBytes);

    Group group({view + "/a", view + "/b"}, view + "/kept", kBytes);
    const HandOverResult deleted = handOverWay(group.tree, Way::Delete);
    EXPECT_EQ(deleted.summary.done, 2)
        << describe(deleted.outcomes[0].reason, deleted.outcomes[0].error);
    EXPECT_FALSE(fs::exists(view + "/a"));
    EXPECT_EQ(bytesOf(view + "/kept"), kBytes);
}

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
    record(files, tree.path("merged/f"));

    const HandOverResult result = handOverWay(copyTree, Way::Delete);

    EXPECT_EQ(result.outcomes.at(0).reason, Reason::OverlayView)
        << describe(result.outcomes[0].reason, result.outcomes[0].error);
    EXPECT_EQ(result.outcomes.at(1).state, CopyState::Done) << "a file outside every layer";
    EXPECT_EQ(bytesOf(tree.path("lower/f")), kBytes);
    EXPECT_EQ(bytesOf(tree.path("merged/f")), kBytes);

    // Where the layers cannot be found, nothing outside the view may pair with it.
    std::vector<OverlayMount> unknown = overlayMounts();
    for (OverlayMount& mount : unknown) mount.resolved = false;
    Placer placer;
    const OverlayGuard guard(std::move(unknown), placer);
    const UniqueFd merged(::open(tree.path("merged").c_str(), O_RDONLY | O_DIRECTORY));
    const UniqueFd top(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(
        guard.check({top.get(), tree.root().string()}, {merged.get(), tree.path("merged")}).reason,
        Reason::OverlayView);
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
    const testing::ScopedMount view =
        testing::bindMount(tree.path("lower/sub"), tree.folder("view"));
    if (!view.ok()) GTEST_SKIP() << "the kernel refused a bind mount";
    for (const bool viewIsTheCopy : {true, false}) {
        SCOPED_TRACE(viewIsTheCopy ? "the layer's view is the copy" : "the overlay's is");
        TFileTree copyTree;
        TFileList& files = copyTree.AddGroup().Files;
        record(files, tree.path(viewIsTheCopy ? "view/f" : "merged/sub/f"));
        record(files, tree.path(viewIsTheCopy ? "merged/sub/f" : "view/f"));

        const HandOverResult result = handOverWay(copyTree, Way::Delete);

        EXPECT_EQ(result.outcomes.at(0).reason, Reason::OverlayView)
            << describe(result.outcomes[0].reason, result.outcomes[0].error);
        EXPECT_EQ(bytesOf(tree.path("lower/sub/f")), kBytes);
        EXPECT_TRUE(fs::exists(tree.path("merged/sub/f")));
        EXPECT_FALSE(fs::exists(tree.path("upper/sub/f"))) << "no whiteout either";
    }
}

// ---- Recover after a run killed in the middle of a copy.

// Two copies, each handed over by a child killed just before the copy would have gone; then
// someone renames a new file over the second copy's name. recover puts the first back, leaves
// the second under its private name, names a private file no journal explains, and clears a
// journal whose file is gone.
TEST(HandOverRecoverTest, PrivateNamesOfAKilledRunGoBack) {
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        SCOPED_TRACE(static_cast<int>(way));
        TempTree tree;
        ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
        Group group({tree.path("sub/copy"), tree.path("sub/taken")}, tree.path("kept"), kBytes);
        for (const char* name : {"sub/copy", "sub/taken"}) {
            TFileTree one;
            record(one.AddGroup().Files, tree.path(name));
            record(one.First()->Files, tree.path("kept"));
            EXPECT_TRUE(testing::handOverKilledAt(RacePoint::BeforeFinish, one, way));
        }
        ASSERT_EQ(privateNames(tree.path("sub")).size(), 2u);
        writeFile(tree.path("sub/new"), "someone else's");
        fs::rename(tree.path("sub/new"), tree.path("sub/taken"));
        writeFile(tree.path("sub/.vellicor-0123456789abcdef"), "no journal says whose");
        writeFile(tree.path("sub/.vellicor-fedcba9876543210.journal"), "a step that finished");

        const std::vector<RecoverOutcome> outcomes = recover(tree.root().string());
        ::unsetenv("XDG_DATA_HOME");

        std::map<RecoverState, int> states;
        for (const RecoverOutcome& o : outcomes) ++states[o.state];
        EXPECT_EQ(states, (std::map<RecoverState, int>{{RecoverState::PutBack, 1},
                                                       {RecoverState::NameTaken, 1},
                                                       {RecoverState::Unknown, 1},
                                                       {RecoverState::Cleared, 1}}));
        EXPECT_EQ(bytesOf(tree.path("sub/copy")), kBytes);
        EXPECT_NE(statOf(tree.path("sub/copy")).st_ino, statOf(tree.path("kept")).st_ino);
        EXPECT_EQ(bytesOf(tree.path("sub/taken")), "someone else's");
        EXPECT_EQ(statOf(tree.path("kept")).st_nlink, 1u) << "no link of the run is left";
        const std::vector<std::string> left = privateNames(tree.path("sub"));
        EXPECT_EQ(left.size(), 2u) << "the stranded copy and the stray";
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [&](const std::string& name) {
                                    return bytesOf(tree.path("sub/" + name)) == kBytes;
                                }),
                  1)
            << "the second copy is whole under its private name";
        EXPECT_FALSE(fs::exists(tree.path("sub/.vellicor-fedcba9876543210.journal")));
    }
}

// A journal of the first format (the name's bytes to its end, a newline among them), as a run
// of an earlier build leaves it, still puts its copy back.
TEST(HandOverRecoverTest, AJournalOfTheFirstFormatStillPutsItsCopyBack) {
    TempTree tree;
    const std::string hidden = tree.file("sub/.vellicor-00000000000000aa", kBytes);
    writeFile(hidden + ".journal", "vellicor-journal 1\nd 0 0\ntwo\nlines");

    const std::vector<RecoverOutcome> outcomes = recover(tree.root().string());

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].state, RecoverState::PutBack) << describe(outcomes[0]);
    EXPECT_EQ(bytesOf(tree.path("sub/two\nlines")), kBytes);
    EXPECT_FALSE(fs::exists(hidden + ".journal"));
}

// ---- A Trash move killed between its steps: the .trashinfo is written, then the copy moves.

// Every entry of a Trash's info/ and files/ with its bytes.
std::map<std::string, std::string> trashEntries(const std::string& trash) {
    std::map<std::string, std::string> entries;
    for (const std::string part : {"info", "files"})
        for (const auto& entry : fs::directory_iterator(trash + "/" + part))
            entries[part + "/" + entry.path().filename().string()] = bytesOf(entry.path());
    return entries;
}

// The run's own entry (its .trashinfo under "copy.<16 hex>", since another program's entry
// holds "copy"), without its suffix; empty while there is none.
std::string runsEntry(const std::string& trash) {
    for (const auto& entry : fs::directory_iterator(trash + "/info")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("copy.") && name.size() == 5 + 16 + 10) return name.substr(0, 21);
    }
    for (const auto& entry : fs::directory_iterator(trash + "/files")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("copy.") && name.size() == 5 + 16) return name;
    }
    return {};
}

struct KilledTrashCase {
    const char* name;
    RacePoint point;
    size_t leftInTrash; // entries the killed run leaves in the Trash
    bool moved;         // the copy was in files/ when the run died
    int removed;        // .trashinfo files of the run that recover removes
    int rewritten;      // .trashinfo files of the run that recover writes again
    bool runsStay;      // what the run left in the Trash is there after recover too
    // What another program (or a power cut) does in the Trash before recover, given the Trash
    // and the run's entry; false when it cannot here.
    std::function<bool(const std::string& trash, const std::string& entry)> meanwhile =
        [](const std::string&, const std::string&) { return true; };
};

const KilledTrashCase kKilledTrashMoves[] = {
    {"BeforeTheInfoIsWritten", RacePoint::BeforeFinish, 0, false, 0, 0, false},
    {"BetweenTheInfoAndTheMove", RacePoint::TrashInfoWritten, 1, false, 1, 0, false},
    {"InfoCutShortBeforeTheMove", RacePoint::TrashInfoWritten, 1, false, 1, 0, false,
     [](const std::string& trash, const std::string& entry) {
         fs::resize_file(trash + "/info/" + entry + ".trashinfo", 7);
         return true;
     }},
    {"InfoNowAnotherUsers", RacePoint::TrashInfoWritten, 1, false, 0, 0, true,
     [](const std::string& trash, const std::string& entry) {
         return ::chown((trash + "/info/" + entry + ".trashinfo").c_str(), 65534, 65534) == 0;
     }},
    {"InfoRewrittenByAnotherProgram", RacePoint::TrashInfoWritten, 1, false, 0, 0, true,
     [](const std::string& trash, const std::string& entry) {
         writeFile(trash + "/info/" + entry + ".trashinfo", "[Trash Info]\nPath=/else\n");
         return true;
     }},
    {"AfterTheMove", RacePoint::AfterFinish, 2, true, 0, 0, true},
    {"AfterTheMoveTheInfoEmpty", RacePoint::AfterFinish, 2, true, 0, 1, true,
     [](const std::string& trash, const std::string& entry) {
         fs::resize_file(trash + "/info/" + entry + ".trashinfo", 0);
         return true;
     }},
    {"AfterTheMoveTheInfoGone", RacePoint::AfterFinish, 2, true, 0, 1, true,
     [](const std::string& trash, const std::string& entry) {
         return fs::remove(trash + "/info/" + entry + ".trashinfo");
     }},
};

void PrintTo(const KilledTrashCase& c, std::ostream* out) {
    *out << c.name;
}

enum class TrashLayout { Home, Top };

void PrintTo(TrashLayout layout, std::ostream* out) {
    *out << (layout == TrashLayout::Home ? "home Trash" : "top Trash");
}

class HandOverKilledTrashTest
    : public ::testing::TestWithParam<std::tuple<KilledTrashCase, TrashLayout>> {};

// The Trash holds another program's entry whose file is gone, under the copy's own name (so
// the run's is "copy.<hex>"), and one complete entry: both stay as they are, whatever the run
// left. What the run left is mended from its journal where it is the run's own: a .trashinfo
// whose copy never reached files/ goes, one of a copy that did is made whole.
TEST_P(HandOverKilledTrashTest, RecoverMendsOnlyTheRunsOwnEntry) {
    const auto& [c, layout] = GetParam();
    TempTree tree;
    const std::string top = tree.folder("disk");
    std::optional<testing::LoopMount> mount;
    if (layout == TrashLayout::Top) {
        mount.emplace(top, "ext4", 16, "-q -F");
        if (!mount->ok()) GTEST_SKIP() << mount->why();
    }
    const std::string trash = layout == TrashLayout::Home
                                  ? tree.path("home/Trash")
                                  : top + "/.Trash-" + std::to_string(::geteuid());
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
    writeFile(trash + "/info/copy.trashinfo", "[Trash Info]\nPath=/elsewhere/copy\n");
    writeFile(trash + "/files/other", "another program's file");
    writeFile(trash + "/info/other.trashinfo", "[Trash Info]\nPath=/elsewhere/other\n");
    const std::map<std::string, std::string> before = trashEntries(trash);
    Group group({top + "/sub/copy"}, top + "/kept", kBytes);

    ::setenv("XDG_DATA_HOME", tree.path("home").c_str(), 1);
    EXPECT_TRUE(testing::handOverKilledAt(c.point, group.tree, Way::Trash));
    const std::map<std::string, std::string> killed = trashEntries(trash);
    ASSERT_EQ(killed.size(), before.size() + c.leftInTrash);
    const std::string entry = runsEntry(trash);
    EXPECT_EQ(entry.empty(), c.leftInTrash == 0);
    if (!entry.empty()) {
        EXPECT_EQ(killed.contains("files/" + entry), c.moved);
    }
    if (!c.meanwhile(trash, entry)) GTEST_SKIP() << "needs root to give a file to another user";
    std::map<std::string, std::string> expected = trashEntries(trash);
    if (!c.runsStay)
        for (const auto& [name, bytes] : killed)
            if (!before.contains(name)) expected.erase(name);
    if (c.rewritten)
        expected["info/" + entry + ".trashinfo"] = killed.at("info/" + entry + ".trashinfo");

    const std::vector<RecoverOutcome> outcomes = recover(top);
    ::unsetenv("XDG_DATA_HOME");

    std::map<RecoverState, int> states;
    for (const RecoverOutcome& o : outcomes) ++states[o.state];
    std::map<RecoverState, int> want{{c.moved ? RecoverState::Cleared : RecoverState::PutBack, 1}};
    if (c.removed) want[RecoverState::TrashInfoRemoved] = c.removed;
    if (c.rewritten) want[RecoverState::TrashInfoRewritten] = c.rewritten;
    EXPECT_EQ(states, want);
    EXPECT_EQ(trashEntries(trash), expected) << "nothing but the run's own entry changes";
    const std::string copyNow = c.moved ? trash + "/files/" + entry : top + "/sub/copy";
    EXPECT_EQ(bytesOf(copyNow), kBytes) << "the copy whole, back or in the Trash";
    EXPECT_EQ(namesIn(top + "/sub"),
              c.moved ? std::set<std::string>{} : std::set<std::string>{"copy"})
        << "the copy back, or in the Trash, and no journal left";
    ::setenv("XDG_DATA_HOME", tree.path("home").c_str(), 1);
    EXPECT_TRUE(recover(top).empty()) << "a second recover finds nothing to do";
    ::unsetenv("XDG_DATA_HOME");
}

INSTANTIATE_TEST_SUITE_P(Kills, HandOverKilledTrashTest,
                         ::testing::Combine(::testing::ValuesIn(kKilledTrashMoves),
                                            ::testing::Values(TrashLayout::Home, TrashLayout::Top)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == TrashLayout::Home ? "HomeTrash"
                                                                                  : "TopTrash");
                         });

} // namespace
} // namespace vellicor
