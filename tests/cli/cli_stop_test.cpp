// vellicor-cli's hand-over cut short: by a closed terminal or session (SIGHUP), or by an
// outcome nobody can read any more (a reader gone, a terminal hung up, a full disk). The copy
// in hand finishes or goes back, the rest are not reached, and the outcome says so in one line.
#include "detect/readable_size.h"
#include "support/cli_support.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>

namespace vellicor::testing {
namespace {

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// pairs sets of two, c/N (the copy) and k/N, each pair with bytes of its own; the copies of
// the first refused have another mode, so --link leaves them alone and says so.
void makePairs(const TempTree& tree, int pairs, int refused) {
    for (int i = 0; i < pairs; ++i) {
        const std::string bytes = "the bytes of pair " + std::to_string(i) + patternBytes(64, i);
        const std::string copy = tree.file("c/" + std::to_string(i), bytes);
        tree.file("k/" + std::to_string(i), bytes);
        ::chmod(copy.c_str(), i < refused ? 0600 : 0644);
        ::chmod(tree.path("k/" + std::to_string(i)).c_str(), 0644);
    }
}

// The lines of text that begin with prefix.
int64_t linesStartingWith(const std::string& text, const std::string& prefix) {
    int64_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.starts_with(prefix);
    return count;
}

// The number before " copies not reached: nothing was done to them", or 0.
int64_t notReachedCount(const std::string& err) {
    const std::string tail = " not reached: nothing was done to ";
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(tail);
            at != std::string::npos && !line.starts_with("not")) {
            std::string digits = line.substr(0, line.find(' '));
            std::erase(digits, ','); // counts are grouped by thousands
            return std::stoll(digits);
        }
    return 0;
}

// SIGHUP reaches vellicor-cli once the first copy it left alone has been said, while far more
// lines are still to come than the pipe holds: the hand-over is surely under way. It ends the
// run as SIGTERM does: the outcome is written, with one line for the copies not reached (or,
// with --verbose, each named), and the process then ends by the signal.
TEST(CliStopTest, AClosedSessionEndsTheRunWithItsOutcomeWritten) {
    SKIP_WITHOUT_CLI();
    constexpr int kPairs = 2000;
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "without --verbose");
        TempTree tree;
        makePairs(tree, kPairs, kPairs);
        CliRun run;
        run.args = {"--link", "--yes", tree.root().string()};
        if (verbose) run.args.insert(run.args.begin(), "--verbose");
        run.signal = SIGHUP;
        run.signalAfter = "\nleft alone: ";

        const CliResult result = runCli(run);

        EXPECT_EQ(result.signal, SIGHUP) << result.err.substr(result.err.size() - 500);
        EXPECT_NE(result.err.find("\nStopped by a signal before every copy had its turn.\n"),
                  std::string::npos);
        const int64_t leftAlone = linesStartingWith(result.err, "left alone: ");
        const int64_t notReached = notReachedCount(result.err);
        EXPECT_GT(notReached, 0);
        const std::string summed = notReached == 1
                                       ? " copy not reached: nothing was done to it\n"
                                       : " copies not reached: nothing was done to them\n";
        EXPECT_NE(result.err.find("\n" + groupedDigits(notReached, ",") + summed),
                  std::string::npos);
        EXPECT_EQ(leftAlone + notReached, kPairs);
        EXPECT_EQ(linesStartingWith(result.err, "not reached: "), verbose ? notReached : 0);
        const char* were = leftAlone == 1 ? " copy was" : " copies were";
        EXPECT_NE(result.err.find("\n" + groupedDigits(leftAlone, ",") + were + " left alone.\n"),
                  std::string::npos);
        for (int i = 0; i < kPairs; ++i)
            ASSERT_NE(inodeOf(tree.path("c/" + std::to_string(i))),
                      inodeOf(tree.path("k/" + std::to_string(i))));
    }
}

// Where the outcome goes for each case: a descriptor vellicor-cli's stderr becomes.
struct DeadEnd {
    const char* name;
    std::function<int()> open; // -1 when the machine cannot make it
};

void PrintTo(const DeadEnd& c, std::ostream* out) {
    *out << c.name;
}

const DeadEnd kDeadEnds[] = {
    {"AReaderThatHasGone",
     [] {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
     }},
    {"ATerminalHungUp",
     [] {
         const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
         const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
         ::close(master); // the other side has gone: every write now fails with EIO
         return slave;
     }},
    {"AFullDisk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
};

class CliDeadEndTest : public ::testing::TestWithParam<DeadEnd> {};

// --apply writes nothing before the hand-over: its first line is the first copy left alone.
// That write fails, and the run stops there: no copy goes that nobody hears of. The process
// ends on its own (not by SIGPIPE), with status 1.
TEST_P(CliDeadEndTest, AnOutcomeThatCannotBeWrittenStopsTheRun) {
    SKIP_WITHOUT_CLI();
    constexpr int kPairs = 20;
    TempTree tree, other;
    makePairs(tree, kPairs, 1);
    const CliResult scan = runCli({"--json", tree.root().string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // The refused pair first, so that its line is the first the hand-over writes.
    nlohmann::json plan = nlohmann::json::parse(scan.out);
    auto& groups = plan.at("groups");
    const auto refused = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
        return group.dump().find(tree.path("c/0") + "\"") != std::string::npos;
    });
    ASSERT_NE(refused, groups.end());
    std::iter_swap(groups.begin(), refused);
    const std::string planFile = other.file("plan.json", plan.dump());
    const int deadEnd = GetParam().open();
    if (deadEnd < 0) GTEST_SKIP() << "this machine cannot make " << GetParam().name;
    CliRun run;
    run.args = {"--apply", planFile, "--link", "--yes"};
    run.stderrFd = deadEnd;

    const CliResult result = runCli(run);
    ::close(deadEnd);

    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    for (int i = 0; i < kPairs; ++i)
        EXPECT_NE(inodeOf(tree.path("c/" + std::to_string(i))),
                  inodeOf(tree.path("k/" + std::to_string(i))))
            << "copy " << i << " went after the outcome could no longer be written";
}

INSTANTIATE_TEST_SUITE_P(DeadEnds, CliDeadEndTest, ::testing::ValuesIn(kDeadEnds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellicor::testing
