// The descriptor budget: the limit raised, the share a run may take, and the bounded wait of an
// open the system refused for want of descriptors.
#include "platform/descriptor_budget.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellicor {
namespace {

TEST(DescriptorBudget, RaisesTheSoftLimitToTheHardOneAndKeepsTheOriginal) {
    // In a child, so the test's own limit stays as it was.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit low{32, 64};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
        const DescriptorLimits limits = raiseDescriptorLimit();
        if (limits.soft != 64 || limits.hard != 64 || limits.original != 32) ::_exit(11);
        if (originalDescriptorLimit() != 32) ::_exit(12);
        restoreOriginalDescriptorLimit();
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        ::_exit(now.rlim_cur == 32 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DescriptorBudget, CountsTheProcesssOpenDescriptors) {
    const size_t before = countOpenDescriptors();
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(countOpenDescriptors(), before + 1);
    ::close(fd);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_LT(descriptorsForRun() + before, limit.rlim_cur);
}

TEST(DescriptorBudget, SlicesNeverTakeMoreThanIsFree) {
    DescriptorBudget budget(10);
    {
        DescriptorBudget::Slice first(budget, 2, 8);
        EXPECT_EQ(first.count(), 8u);
        DescriptorBudget::Slice second(budget, 3, 8);
        EXPECT_EQ(second.count(), 0u) << "fewer than least are free";
        DescriptorBudget::Slice third(budget, 1, 8);
        EXPECT_EQ(third.count(), 2u);
        EXPECT_EQ(budget.available(), 0u);
    }
    EXPECT_EQ(budget.available(), 10u);
}

TEST(DescriptorBudget, OnlyExhaustionIsRetried) {
    DescriptorBudget budget(4);
    DescriptorBudget::Retry retry;
    std::stop_source stop;
    EXPECT_FALSE(budget.awaitDescriptor(ENOENT, retry, stop.get_token()));
    EXPECT_FALSE(budget.awaitDescriptor(EACCES, retry, stop.get_token()));
    EXPECT_TRUE(budget.awaitDescriptor(ENFILE, retry, stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(budget.awaitDescriptor(EMFILE, retry, stop.get_token()));
}

TEST(DescriptorBudget, ARefusedOpenWaitsForOneOfTheRunsOwnToComeBack) {
    DescriptorBudget budget(4);
    budget.opened(); // held by another reader of the run
    std::stop_source stop;
    std::jthread other([&] {
        // Closed once the open waits for it, so that the close is what ends the wait.
        while (budget.waiting() == 0) std::this_thread::yield();
        budget.closed();
    });
    DescriptorBudget::Retry retry;
    EXPECT_TRUE(budget.awaitDescriptor(EMFILE, retry, stop.get_token()));
    EXPECT_EQ(budget.held(), 0u) << "the wait ended because the descriptor came back";
}

TEST(DescriptorBudget, WithNoneOfItsOwnHeldTheRetriesEnd) {
    DescriptorBudget budget(4, std::chrono::milliseconds(50));
    std::stop_source stop;
    DescriptorBudget::Retry retry;
    int tries = 0;
    while (budget.awaitDescriptor(EMFILE, retry, stop.get_token())) ++tries;
    EXPECT_GT(tries, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - retry.since, budget.retryFor());
}

} // namespace
} // namespace vellicor
