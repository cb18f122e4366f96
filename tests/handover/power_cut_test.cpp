// A power cut at any instant of a hand-over, made as xfstests makes one: the hand-over stops
// before its n-th changing call, one byte written to another file of that file system and
// fsynced commits whatever the log holds, and the file system is shut down without flushing
// its log (FS_IOC_SHUTDOWN with FS_GOING_FLAGS_NOLOGFLUSH), so that any data not flushed yet is
// lost while every earlier change of metadata stands. After a remount and recover, every name
// holds its bytes, or was a copy whose bytes the kept file holds (and, trashed, a whole Trash
// entry names it); nothing stays under a private name.
//
// The changing calls are those strace shows of the real program's hand-over on the same
// tree: the seam the test stops at must see each of them, and strace's own fault injection,
// killing the program at each of them in turn, is the cross-check. Every cut of every way
// runs on ext4 and xfs, and on btrfs where the kernel can shut it down.
#include "handover/handover.h"
#include "platform/race_hook.h"
#include "platform/unique_fd.h"
#include "support/cli_support.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/sample_tree.h"
#include "support/temp_tree.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellicor {
namespace {

namespace fs = std::filesystem;
using testing::SampleTree;
using testing::shellQuoted;

constexpr unsigned long kShutDown = _IOR('X', 125, uint32_t); // FS_IOC_SHUTDOWN
constexpr uint32_t kNoLogFlush = 2;                           // FS_GOING_FLAGS_NOLOGFLUSH

// Batches of two, so that the cuts also fall between batches and inside a group split by one.
constexpr size_t kCutBatch = 2;

// The system calls that change a file system (strace's names), as far as a hand-over could
// make them; a call counts when it names a path on the file system under test.
const std::set<std::string> kChangingCalls = {
    "open",
    "openat",
    "openat2",
    "creat",
    "mkdir",
    "mkdirat",
    "mknod",
    "mknodat",
    "rmdir",
    "rename",
    "renameat",
    "renameat2",
    "link",
    "linkat",
    "symlink",
    "symlinkat",
    "unlink",
    "unlinkat",
    "truncate",
    "ftruncate",
    "fallocate",
    "write",
    "writev",
    "pwrite64",
    "pwritev",
    "pwritev2",
    "sendfile",
    "copy_file_range",
    "splice",
    "chmod",
    "fchmod",
    "fchmodat",
    "chown",
    "fchown",
    "lchown",
    "fchownat",
    "utime",
    "utimes",
    "utimensat",
    "futimesat",
    "setxattr",
    "lsetxattr",
    "fsetxattr",
    "removexattr",
    "lremovexattr",
    "fremovexattr",
    "fsync",
    "fdatasync",
    "sync_file_range",
    "syncfs",
    "sync",
    "ioctl",
    "msync",
};

// Those whose first argument is the descriptor of the file they change.
const std::set<std::string> kDescriptorCalls = {
    "ftruncate", "fallocate",       "write",  "writev",    "pwrite64",     "pwritev",
    "pwritev2",  "fchmod",          "fchown", "fsetxattr", "fremovexattr", "fsync",
    "fdatasync", "sync_file_range", "syncfs", "ioctl",     "sendfile",     "copy_file_range",
};

bool opensForChange(const std::string& line) {
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
        if (line.find(flag) != std::string::npos) return true;
    return false;
}

// The changing calls on paths below mount in strace's per-thread files prefix.*.
std::multiset<std::string> changingCallsTraced(const std::string& folder,
                                               const std::string& mount) {
    std::multiset<std::string> calls;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const size_t open = line.find('(');
            if (open == std::string::npos) continue;
            const std::string name = line.substr(0, open);
            if (!kChangingCalls.contains(name)) continue;
            // A call on a descriptor names its file in its first argument ("5</path>"), and
            // what a write writes may spell any path.
            const bool onDescriptor = kDescriptorCalls.contains(name);
            const std::string where =
                onDescriptor ? line.substr(open, line.find(',', open) - open) : line;
            const bool named = where.find("<" + mount + "/") != std::string::npos ||
                               where.find("<" + mount + ">") != std::string::npos ||
                               (!onDescriptor && where.find(mount + "/") != std::string::npos);
            if (!named) continue;
            if (name.starts_with("open") && !opensForChange(line)) continue;
            if (name == "ioctl" && (line.find("_GET") != std::string::npos ||
                                    line.find("FIEMAP") != std::string::npos))
                continue;
            calls.insert(name);
        }
    }
    return calls;
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- The hand-over in a child, stopped before its n-th changing call or run to its end.

std::atomic<long> callsSeen{0};
long killBefore = 0;
int callPipe = -1;

void countOrKill(std::string_view call) {
    const long seen = ++callsSeen;
    if (seen == killBefore) ::raise(SIGKILL);
    if (callPipe >= 0) {
        const std::string line = std::string(call) + "\n";
        if (::write(callPipe, line.data(), line.size()) < 0) ::_exit(3);
    }
}

// Runs the hand-over in a child; with killAt > 0 killed before that changing call. Returns the
// calls it made when it was not killed.
std::vector<std::string> handOverChild(const SampleTree& tree, Way way, size_t batch, long killAt,
                                       bool& killed) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    ::setenv("XDG_DATA_HOME", tree.home.c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        killBefore = killAt;
        callPipe = ends[1];
        setChangeHook(countOrKill);
        HandOverRequest request;
        request.way = way;
        request.batchCopies = batch;
        handOver(tree.copyTree, request);
        ::_exit(0);
    }
    ::unsetenv("XDG_DATA_HOME");
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::vector<std::string> calls;
    std::istringstream lines(text);
    for (std::string call; std::getline(lines, call);) calls.push_back(call);
    return calls;
}

// ---- The power cut.

void cutThePower(const std::string& mount) {
    const std::string stamp = mount + "/stamp";
    const UniqueFd fd(::open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << stamp;
    ASSERT_EQ(::pwrite(fd.get(), "x", 1, 0), 1);
    ASSERT_EQ(::fsync(fd.get()), 0);
    const UniqueFd top(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    uint32_t flags = kNoLogFlush;
    ASSERT_EQ(::ioctl(top.get(), kShutDown, &flags), 0) << std::strerror(errno);
}

// Each call of one list that the other lacks.
std::string differences(const std::multiset<std::string>& traced,
                        const std::multiset<std::string>& seen) {
    std::string text;
    for (const std::string& call : std::set<std::string>(traced.begin(), traced.end()))
        if (traced.count(call) != seen.count(call))
            text += call + ": strace " + std::to_string(traced.count(call)) + ", the seam " +
                    std::to_string(seen.count(call)) + "\n";
    for (const std::string& call : std::set<std::string>(seen.begin(), seen.end()))
        if (!traced.contains(call))
            text += call + ": strace 0, the seam " + std::to_string(seen.count(call)) + "\n";
    return text;
}

const char* wayOption(Way way) {
    return way == Way::Trash ? "--trash" : way == Way::Link ? "--link" : "--delete";
}

const char* wayName(Way way) {
    return way == Way::Trash ? "trash" : way == Way::Link ? "link" : "delete";
}

struct Kind {
    const char* type;
    int sizeMiB;
    const char* options;
    bool homeOnMount;     // the home Trash on the image, else the Trash at its top
    bool mayLackShutDown; // older kernels cannot shut btrfs down: skipped there
};

class PowerCutTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
#ifdef VELLICOR_SANITIZED
        GTEST_SKIP() << "runs in the release build: hundreds of mounts cost too much under "
                        "the sanitizers";
#endif
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop mounts and shutting down";
        if (!testing::cliPath()) GTEST_SKIP() << "VELLICOR_CLI is not set";
        if (shell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is missing";
    }
};

// vellicor-cli --recover, as a user runs it after the power comes back: it must end with
// status 0 having put back everything, and a second run must find nothing to do.
std::string recoverWithTheProgram(const SampleTree& tree, const std::string& said) {
    std::string problems;
    for (int round = 0; round < 2; ++round) {
        const int status = shell(
            "XDG_DATA_HOME=" + shellQuoted(tree.home) + " " + testing::cliPath() + " --recover " +
            shellQuoted(tree.mount + "/cut") + " >/dev/null 2>" + shellQuoted(said));
        const std::string text = testing::bytesOf(said);
        if (status != 0)
            problems += "--recover ended with " + std::to_string(status) + ":\n" + text;
        if (round == 1 && text != "Put back 0 files; 0 files stay under a private name.\n")
            problems += "a second --recover did something:\n" + text;
    }
    return problems;
}

// The program's changing calls under strace and at the seam, on one tree: equal.
std::multiset<std::string> tracedCalls(const SampleTree& tree, Way way, const std::string& logs) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    const int status =
        shell("XDG_DATA_HOME=" + shellQuoted(tree.home) + " strace -f -ff -qq -y -s 4096 -o " +
              shellQuoted(logs + "/trace") + " " + testing::cliPath() + " " + wayOption(way) +
              " --yes " + shellQuoted(tree.root) + " >/dev/null 2>&1");
    EXPECT_EQ(status, 0) << "the traced hand-over failed";
    return changingCallsTraced(logs, tree.mount);
}

TEST_P(PowerCutTest, EveryNameSurvivesACutBeforeEachChangingCall) {
    const Kind& kind = GetParam();
    testing::TempTree outer;
    const std::string point = outer.folder(kind.type);
    testing::LoopMount mount(point, kind.type, kind.sizeMiB, kind.options);
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    if (kind.mayLackShutDown) {
        int refused = 0;
        {
            const UniqueFd top(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            uint32_t flags = kNoLogFlush;
            if (::ioctl(top.get(), kShutDown, &flags) != 0) refused = errno;
        }
        if (refused)
            GTEST_SKIP() << "this kernel cannot shut " << kind.type
                         << " down: " << std::strerror(refused);
        ASSERT_TRUE(mount.remount());
    }
    const std::string elsewhere = outer.path("home");
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        SCOPED_TRACE(wayName(way));
        // The list of changing calls, from strace of the real program, against the seam's.
        std::multiset<std::string> traced;
        {
            const SampleTree tree(point, kind.homeOnMount, elsewhere);
            traced = tracedCalls(tree, way, outer.path("logs"));
            tree.remove();
        }
        std::vector<std::string> seen;
        {
            const SampleTree tree(point, kind.homeOnMount, elsewhere);
            bool killed = false;
            seen = handOverChild(tree, way, 0, 0, killed);
            EXPECT_EQ(losses(tree, way), "") << "the run itself";
            tree.remove();
        }
        EXPECT_EQ(differences(traced, std::multiset<std::string>(seen.begin(), seen.end())), "")
            << "a changing call that the seam does not see, or the other way round";
        std::cout << kind.type << " " << wayOption(way) << ", " << seen.size()
                  << " changing calls:";
        for (const std::string& call : seen) std::cout << " " << call;
        std::cout << "\n";
        // A cut before each changing call of a run in batches of two, and after the last.
        std::vector<std::string> cutCalls;
        {
            const SampleTree tree(point, kind.homeOnMount, elsewhere);
            bool killed = false;
            cutCalls = handOverChild(tree, way, kCutBatch, 0, killed);
            tree.remove();
        }
        for (const std::string& call : traced)
            EXPECT_NE(std::find(cutCalls.begin(), cutCalls.end(), call), cutCalls.end())
                << "never cut before " << call;
        for (long n = 1; n <= static_cast<long>(cutCalls.size()) + 1; ++n) {
            SCOPED_TRACE("cut before call " + std::to_string(n) + " (" +
                         (n <= static_cast<long>(cutCalls.size()) ? cutCalls[n - 1] : "none") +
                         ")");
            const SampleTree tree(point, kind.homeOnMount, elsewhere);
            bool killed = false;
            handOverChild(tree, way, kCutBatch, n, killed);
            EXPECT_EQ(killed, n <= static_cast<long>(cutCalls.size()));
            cutThePower(point);
            // As after a reboot, the disk may come back under another device number.
            ASSERT_TRUE(mount.remount(true)) << "the image did not mount again";
            EXPECT_EQ(recoverWithTheProgram(tree, outer.path("said")), "");
            EXPECT_EQ(losses(tree, way), "");
            tree.remove();
        }
        // strace kills the real program before the k-th call of each name it may inject at
        // without meeting the scan's own (the scan opens and writes nothing of the tree).
        std::map<std::string, int> counts;
        for (const std::string& call : traced) ++counts[call];
        for (const auto& [call, count] : counts) {
            if (call == "openat" || call == "write") continue;
            for (int k = 1; k <= count; ++k) {
                SCOPED_TRACE("strace kill before " + call + " #" + std::to_string(k));
                const SampleTree tree(point, kind.homeOnMount, elsewhere);
                shell("XDG_DATA_HOME=" + shellQuoted(tree.home) +
                      " strace -f -qq -o /dev/null -e inject=" + call +
                      ":error=EIO:signal=SIGKILL:when=" + std::to_string(k) + " " +
                      testing::cliPath() + " " + wayOption(way) + " --yes " +
                      shellQuoted(tree.root) + " >/dev/null 2>&1");
                cutThePower(point);
                ASSERT_TRUE(mount.remount()) << "the image did not mount again";
                EXPECT_EQ(recoverWithTheProgram(tree, outer.path("said")), "");
                EXPECT_EQ(losses(tree, way), "");
                tree.remove();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCutTest,
                         ::testing::Values(Kind{"ext4", 64, "-q -F", true, false},
                                           Kind{"xfs", 300, "-q -f", false, false},
                                           Kind{"btrfs", 128, "-q -f", true, true}),
                         [](const auto& info) { return std::string(info.param.type); });

} // namespace
} // namespace vellicor
