// Runs one program and writes what it cost to a report file: wall time, user and system CPU, peak
// RSS and the bytes it read. The benchmark runner starts every tool through this small process:
// Linux keeps a process's peak RSS across exec, so a tool forked straight from the interpreter
// would inherit the interpreter's size as its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double secondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct ReadCounts {
    unsigned long long rchar = 0, readBytes = 0;
};

// Read while the exited child is not yet reaped: the counts are then final and still there.
ReadCounts readCounts(pid_t pid) {
    ReadCounts counts;
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") counts.rchar = value;
        if (key == "read_bytes:") counts.readBytes = value;
    }
    return counts;
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: measure_run REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("measure_run: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "measure_run: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const double wall = secondsSince(start);
    const ReadCounts counts = readCounts(pid);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }

    std::FILE* report = std::fopen(argv[1], "w");
    if (!report) {
        std::perror("measure_run: report");
        return 2;
    }
    std::fprintf(
        report,
        "wall_s %.6f\nuser_s %.6f\nsys_s %.6f\nmaxrss_kib %ld\nrchar %llu\nread_bytes %llu\n"
        "status %d\n",
        wall, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss, counts.rchar,
        counts.readBytes, exitCode(status));
    return std::fclose(report) == 0 ? 0 : 2;
}
