// Runs a check in a child process that has dropped root, so that permission bits bite.
#pragma once

#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellicor::testing {

constexpr uid_t kNobody = 65534;

// Runs body in a forked child as an unprivileged user (when we are root) and returns whether
// it returned true. The child reports only through its exit status.
inline bool passesUnprivileged(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Root's supplementary groups go too: a child still in group root could write what
        // that group may.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vellicor::testing
