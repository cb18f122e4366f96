// Runs a test FUSE program in the foreground on a mount point for as long as it lives: the
// mount is waited for on the mount table, and undone, the program ended, on destruction.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellicor::testing {

class FuseMount {
public:
    // command: the program's path and its arguments, the mount point among them.
    FuseMount(std::string point, const std::vector<std::string>& command)
        : point_(std::move(point)) {
        struct stat st {};
        if (::stat("/dev/fuse", &st) != 0) {
            why_ = "no /dev/fuse: this machine cannot mount a test FUSE file system";
            return;
        }
        struct stat before {};
        ::stat(point_.c_str(), &before);
        // Opened before the program starts: poll() then reports every change of the table.
        const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        start(command);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (child_ > 0 && !(mounted_ = isMountedOver(before.st_dev))) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd events[2] = {{table, POLLPRI, 0}, {pidfd_, POLLIN, 0}};
            if (::poll(events, 2, static_cast<int>(left.count())) > 0 &&
                (events[1].revents & POLLIN)) { // the program ended
                mounted_ = isMountedOver(before.st_dev);
                break;
            }
        }
        if (table >= 0) ::close(table);
        if (!mounted_) why_ = "the kernel refused the FUSE mount (not allowed here)";
    }
    ~FuseMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            pollfd ended{pidfd_, POLLIN, 0};
            if (pidfd_ < 0 || ::poll(&ended, 1, 2000) <= 0) ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    void start(const std::vector<std::string>& command) {
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        child_ = ::fork();
        if (child_ == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (child_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));
    }
    bool isMountedOver(dev_t below) const {
        struct stat now {};
        return ::stat(point_.c_str(), &now) == 0 && now.st_dev != below;
    }

    std::string point_;
    pid_t child_ = -1;
    int pidfd_ = -1; // the program's, to wait for its end with a bound
    bool mounted_ = false;
    std::string why_;
};

} // namespace vellicor::testing
