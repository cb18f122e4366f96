// Running the real vellicor-cli (named by $VELLICOR_CLI) in a child process: on pipes, or with
// stderr and the controlling terminal on a new pseudo-terminal; and what its listing must be.
#pragma once

#include "detect/readable_size.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellicor::testing {

inline const char* cliPath() {
    return std::getenv("VELLICOR_CLI");
}

#define SKIP_WITHOUT_CLI()                                                                         \
    if (!::vellicor::testing::cliPath())                                                           \
    GTEST_SKIP() << "VELLICOR_CLI is not set: vellicor-cli was not built"

struct CliRun {
    std::vector<std::string> args;
    std::string cwd;              // empty: the test's own
    bool unprivileged = false;    // drop root (to uid 65534) before running
    bool terminal = false;        // stderr and /dev/tty on a new pseudo-terminal
    std::string answer;           // typed on the terminal once it shows "[y/N] "
    std::vector<std::string> env; // "NAME=value" added to the environment
    int signal = 0;               // sent once stderr shows signalAfter
    std::string signalAfter;
    int stderrFd = -1; // stderr goes there instead of a pipe the test reads (not with terminal)
};

struct CliResult {
    int status = -1; // the exit status, or -1 when it did not exit normally
    std::string out; // stdout
    std::string err; // stderr, or everything written to the terminal
    int signal = 0;  // the signal that ended it, if one did
};

namespace detail {

struct ChildEnds {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int master = -1;
    std::string slave;
};

// In the child: only calls that are safe between fork and exec.
[[noreturn]] inline void execCli(const CliRun& run, const ChildEnds& ends, char** argv,
                                 char** envp) {
    ::setsid(); // no controlling terminal unless the pseudo-terminal becomes it
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(ends.out[1], 1);
    if (run.terminal) {
        const int slave = ::open(ends.slave.c_str(), O_RDWR); // becomes the controlling terminal
        ::dup2(slave, 2);
    } else {
        ::dup2(run.stderrFd >= 0 ? run.stderrFd : ends.err[1], 2);
    }
    if (run.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(125);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

inline void openTerminal(ChildEnds& ends) {
    ends.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(ends.master, 0);
    ASSERT_EQ(::grantpt(ends.master), 0);
    ASSERT_EQ(::unlockpt(ends.master), 0);
    ends.slave = ::ptsname(ends.master);
    // Raw output and no echo, so the test sees exactly the bytes the program wrote.
    termios mode{};
    ASSERT_EQ(::tcgetattr(ends.master, &mode), 0);
    mode.c_oflag &= ~OPOST;
    mode.c_lflag &= ~ECHO;
    ASSERT_EQ(::tcsetattr(ends.master, TCSANOW, &mode), 0);
}

// Reads both streams until they end; types the answer once the question shows.
inline void collect(const CliRun& run, int outFd, int errFd, CliResult& result, pid_t child) {
    bool answered = false, signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "vellicor-cli did not finish within 60 s";
            break;
        }
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) { // EIO on a pseudo-terminal whose other side closed
                fds[i].fd = -1;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(got));
        }
        if (run.signal && !signalled && result.err.find(run.signalAfter) != std::string::npos)
            signalled = ::kill(child, run.signal) == 0;
        if (run.terminal && !answered && result.err.find("[y/N] ") != std::string::npos) {
            const std::string typed = run.answer + "\n";
            answered = ::write(errFd, typed.data(), typed.size()) == ssize_t(typed.size());
        }
    }
}

} // namespace detail

inline CliResult runCli(const CliRun& run) {
    CliResult result;
    std::vector<std::string> args{cliPath()};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = run.env;
    for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    detail::ChildEnds ends;
    if (::pipe2(ends.out, O_CLOEXEC) != 0 || ::pipe2(ends.err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return result;
    }
    if (run.terminal) detail::openTerminal(ends);
    const pid_t child = ::fork();
    if (child == 0) detail::execCli(run, ends, argv.data(), envp.data());
    ::close(ends.out[1]);
    ::close(ends.err[1]);
    if (run.stderrFd >= 0) ::close(std::exchange(ends.err[0], -1));
    detail::collect(run, ends.out[0], run.terminal ? ends.master : ends.err[0], result, child);
    for (int fd : {ends.out[0], ends.err[0], ends.master})
        if (fd >= 0) ::close(fd);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

inline CliResult runCli(std::vector<std::string> args) {
    CliRun run;
    run.args = std::move(args);
    return runCli(run);
}

// One set of three copies of 5,000 bytes in two folders, beside files of one size with other
// bytes (the same byte sum, too) and a file like no other.
inline const std::map<std::string, std::string>& oneSetOfThree() {
    static const std::map<std::string, std::string> files = {
        {"photos/a.jpg", patternBytes(5000, 1)},
        {"photos/b.jpg", patternBytes(5000, 1)},
        {"backup/a.jpg", patternBytes(5000, 1)},
        {"notes.txt", "abc"},
        {"bca.txt", "bca"},
        {"alone.txt", "only one like this"},
    };
    return files;
}

// args with each "{}" replaced by root.
inline std::vector<std::string> withRoot(const std::vector<std::string>& args,
                                         const std::string& root) {
    std::vector<std::string> out;
    for (std::string arg : args) {
        for (size_t at = arg.find("{}"); at != std::string::npos; at = arg.find("{}", at))
            arg.replace(at, 2, root);
        out.push_back(arg);
    }
    return out;
}

// The regular files below folder, as paths relative to it, in the order a depth-first walk
// meets them when it takes each folder's entries as the file system delivers them.
inline void walkOrder(const std::string& folder, const std::string& prefix,
                      std::vector<std::string>& files) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) walkOrder(folder + "/" + name, prefix + name + "/", files);
        if (S_ISREG(st.st_mode)) files.push_back(prefix + name);
    }
    ::closedir(dir);
}

inline std::vector<std::string> walkOrder(const std::string& folder) {
    std::vector<std::string> files;
    walkOrder(folder, "", files);
    return files;
}

// The first path of the listing's set that holds name: the file that stays.
inline std::string keptOfSetWith(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            first.clear();
            continue;
        }
        if (first.empty()) first = line;
        if (line.ends_with(name)) return first;
    }
    return {};
}

// Every regular file below folder with its bytes.
inline std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& name : walkOrder(folder)) files[name] = bytesOf(folder + "/" + name);
    return files;
}

// The sets of files with the same bytes, as the engine orders them: by the first file met of
// their size, then by their own first file met; inside a set in the order met. The first file
// of each set is the one that stays.
using FileSets = std::vector<std::vector<std::string>>;
inline FileSets copySets(const std::vector<std::string>& walked,
                         const std::map<std::string, std::string>& bytesOf) {
    std::map<std::string, std::vector<std::string>> byBytes;
    std::map<size_t, size_t> firstOfSize;
    for (size_t i = 0; i < walked.size(); ++i) {
        const std::string& bytes = bytesOf.at(walked[i]);
        byBytes[bytes].push_back(walked[i]);
        firstOfSize.emplace(bytes.size(), i);
    }
    std::vector<std::pair<std::pair<size_t, size_t>, std::vector<std::string>>> ordered;
    for (auto& [bytes, files] : byBytes) {
        if (files.size() < 2) continue;
        const size_t first = std::find(walked.begin(), walked.end(), files[0]) - walked.begin();
        ordered.push_back({{firstOfSize[bytes.size()], first}, files});
    }
    std::sort(ordered.begin(), ordered.end());
    FileSets sets;
    for (auto& entry : ordered) sets.push_back(entry.second);
    return sets;
}

// The listing of those sets with every path under printedRoot.
inline std::string listingOf(const FileSets& sets, const std::string& printedRoot, char end) {
    std::string listing;
    for (const auto& set : sets) {
        for (const auto& file : set) listing += printedRoot + "/" + file + end;
        listing += end;
    }
    return listing;
}

inline std::string summaryOf(const FileSets& sets) {
    size_t total = 0;
    for (const auto& set : sets) total += set.size();
    const size_t n = sets.size();
    return "Количество групп дубликатов файлов: " + std::to_string(n) +
           ", количество файлов: " + std::to_string(n) + "+" + std::to_string(total - n) + "=" +
           std::to_string(total) + " (слева+справа=общее)";
}

// The line after the summary: "3 copies, 2.9 KiB (3,006 bytes)" (every file having one name).
inline std::string heldOf(const FileSets& sets, const std::map<std::string, std::string>& bytesOf) {
    int64_t copies = 0, bytes = 0;
    for (const auto& set : sets) {
        copies += static_cast<int64_t>(set.size()) - 1;
        bytes += (static_cast<int64_t>(set.size()) - 1) *
                 static_cast<int64_t>(bytesOf.at(set.front()).size());
    }
    return groupedDigits(copies, EnglishSizes.groupMark) + (copies == 1 ? " copy, " : " copies, ") +
           readableSize(bytes, EnglishSizes);
}

} // namespace vellicor::testing
