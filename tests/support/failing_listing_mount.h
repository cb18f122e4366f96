// Runs tests/support/failing_listing_fs.cpp, the tests' FUSE file system whose listings fail
// part-way or name entries that are gone, on a mount point for as long as it lives.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellicor::testing {

#ifdef VELLICOR_FAILING_FS
inline constexpr const char* kFailingFs = VELLICOR_FAILING_FS;
#else
inline constexpr const char* kFailingFs = nullptr;
#endif

// Runs the test FUSE file system on a mount point for as long as it lives.
class FailingListingMount {
public:
    explicit FailingListingMount(const std::string& point) : point_(point) {
        const char* helper = kFailingFs;
        if (!helper) {
            why_ = "built without libfuse3 (libfuse3-dev), so there is no test FUSE file system";
            return;
        }
        struct stat before {};
        ::stat(point.c_str(), &before);
        child_ = ::fork();
        if (child_ == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execl(helper, helper, "-f", "-s", point.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !mounted_; ++i) { // up to 5 s
            struct stat now {};
            mounted_ = ::stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev;
            if (!mounted_ && ::waitpid(child_, nullptr, WNOHANG) == child_) {
                child_ = -1;
                break;
            }
            if (!mounted_) ::usleep(10'000);
        }
        if (!mounted_) why_ = "the kernel refused the FUSE mount (no /dev/fuse or not allowed)";
    }
    ~FailingListingMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
        if (child_ > 0) {
            for (int i = 0; i < 200 && ::waitpid(child_, nullptr, WNOHANG) == 0; ++i)
                ::usleep(10'000);
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string point_;
    pid_t child_ = -1;
    bool mounted_ = false;
    std::string why_;
};

} // namespace vellicor::testing
