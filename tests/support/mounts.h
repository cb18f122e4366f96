// Real file systems for the hand-over's tests: small loop-mounted images, an overlay mount and
// a FUSE mirror, each unmounted (and its loop device freed) when the test ends, failed or not.
// Each says why when the kernel or the machine refuses, for a GTEST_SKIP.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellicor::testing {

inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string shellQuoted(const std::string& path) {
    std::string out = "'";
    for (const char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void unmount(const std::string& point) {
    run("umount " + shellQuoted(point) + " || umount -l " + shellQuoted(point));
}

inline bool mountedAt(const std::string& point, dev_t below) {
    struct stat st {};
    return ::stat(point.c_str(), &st) == 0 && st.st_dev != below;
}

// An image of sizeMiB made by mkfs (with options), loop-mounted at folder (which must exist).
class LoopMount {
public:
    LoopMount(const std::string& folder, const std::string& type, int sizeMiB,
              const std::string& mkfsOptions = "", const std::string& mountOptions = "")
        : point_(folder), image_(folder + ".img") {
        if (::geteuid() != 0) {
            why_ = "loop mounts need root";
            return;
        }
        if (!run("command -v mkfs." + type)) {
            why_ = "mkfs." + type + " is not installed";
            return;
        }
        if (!run("truncate -s " + std::to_string(sizeMiB) + "M " + shellQuoted(image_)) ||
            !run("mkfs." + type + " " + mkfsOptions + " " + shellQuoted(image_))) {
            why_ = "mkfs." + type + " failed";
            return;
        }
        options_ = mountOptions.empty() ? "loop" : "loop," + mountOptions;
        if (!run("mount -o " + options_ + " " + shellQuoted(image_) + " " + shellQuoted(point_))) {
            why_ = "the kernel refused to mount a " + type + " image";
            return;
        }
        mounted_ = true;
    }
    ~LoopMount() {
        if (mounted_) unmount(point_);
        ::unlink(image_.c_str());
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Unmounts and mounts the image again (a shut-down file system replays its log). With
    // elsewhere, on another loop device than before, as a reboot may give another device
    // number: a spare image holds the device the last mount freed meanwhile.
    bool remount(bool elsewhere = false) {
        if (mounted_) unmount(point_);
        const std::string spare = image_ + ".spare";
        std::string held;
        if (elsewhere && run("truncate -s 1M " + shellQuoted(spare))) {
            char line[64] = {};
            if (FILE* out = ::popen(("losetup -f --show " + shellQuoted(spare)).c_str(), "r")) {
                if (std::fgets(line, sizeof line, out)) held = line;
                ::pclose(out);
            }
            while (!held.empty() && held.back() == '\n') held.pop_back();
        }
        mounted_ =
            run("mount -o " + options_ + " " + shellQuoted(image_) + " " + shellQuoted(point_));
        if (!held.empty()) run("losetup -d " + shellQuoted(held));
        ::unlink(spare.c_str());
        return mounted_;
    }

private:
    std::string point_, image_, why_, options_ = "loop";
    bool mounted_ = false;
};

// A mount made by a shell command (as root only), undone when it goes.
class ScopedMount {
public:
    ScopedMount(const std::string& command, const std::string& point)
        : point_(point), mounted_(::geteuid() == 0 && run(command)) {}
    ~ScopedMount() {
        if (mounted_) unmount(point_);
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool ok() const { return mounted_; }

private:
    std::string point_;
    bool mounted_;
};

// An overlay mounted at top/merged from lower, upper and work, all given relative to top, the
// way container storage passes them.
inline ScopedMount overlayAt(const std::string& top, const std::string& merged) {
    return ScopedMount("cd " + shellQuoted(top) +
                           " && mount -t overlay overlay -o lowerdir=lower,upperdir=upper,"
                           "workdir=work " +
                           shellQuoted(merged),
                       top + "/" + merged);
}

// folder shown a second time at point.
inline ScopedMount bindMount(const std::string& folder, const std::string& point) {
    return ScopedMount("mount --bind " + shellQuoted(folder) + " " + shellQuoted(point), point);
}

// tests/support/fuse_mirror.py showing source at point.
class FuseMirror {
public:
    FuseMirror(const std::string& script, const std::string& source, const std::string& point)
        : point_(point) {
        struct stat st {};
        if (::stat("/dev/fuse", &st) != 0) {
            why_ = "no /dev/fuse";
            return;
        }
        if (!run("/usr/bin/python3 -c 'import fusepy'")) {
            why_ = "python3-fusepy is not installed";
            return;
        }
        struct stat below {};
        ::stat(point.c_str(), &below);
        child_ = ::fork();
        if (child_ == 0) {
            ::execl("/usr/bin/python3", "python3", script.c_str(), source.c_str(), point.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !mountedAt(point, below.st_dev); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!mountedAt(point, below.st_dev)) why_ = "the FUSE mirror did not mount";
    }
    ~FuseMirror() {
        if (child_ <= 0) return;
        if (why_.empty())
            run("fusermount -u " + shellQuoted(point_) + " || umount -l " + shellQuoted(point_));
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
    }
    FuseMirror(const FuseMirror&) = delete;
    FuseMirror& operator=(const FuseMirror&) = delete;
    bool ok() const { return child_ > 0 && why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string point_, why_;
    pid_t child_ = -1;
};

} // namespace vellicor::testing
