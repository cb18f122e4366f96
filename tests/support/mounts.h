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
#include <vector>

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

// Makes image, sizeMiB large, with mkfs.TYPE and its options; why not, or empty once made.
inline std::string madeImage(const std::string& image, const std::string& type, int sizeMiB,
                             const std::string& mkfsOptions = "") {
    if (::geteuid() != 0) return "loop devices need root";
    if (!run("command -v mkfs." + type)) return "mkfs." + type + " is not installed";
    if (!run("truncate -s " + std::to_string(sizeMiB) + "M " + shellQuoted(image)) ||
        !run("mkfs." + type + " " + mkfsOptions + " " + shellQuoted(image)))
        return "mkfs." + type + " failed";
    return {};
}

// An image of sizeMiB made by mkfs (with options), loop-mounted at folder (which must exist);
// by the mount helper of mountType (a FUSE driver's) where one is named.
class LoopMount {
public:
    LoopMount(const std::string& folder, const std::string& type, int sizeMiB,
              const std::string& mkfsOptions = "", const std::string& mountOptions = "",
              const std::string& mountType = "")
        : point_(folder), image_(folder + ".img") {
        why_ = madeImage(image_, type, sizeMiB, mkfsOptions);
        if (!why_.empty()) return;
        if (!mountType.empty() && !run("command -v mount." + mountType)) {
            why_ = "mount." + mountType + " is not installed";
            return;
        }
        const std::string options = mountOptions.empty() ? "loop" : "loop," + mountOptions;
        const std::string as = mountType.empty() ? "" : "-t " + mountType + " ";
        mountArguments_ = as + "-o " + options;
        if (!run("mount " + mountArguments_ + " " + shellQuoted(image_) + " " +
                 shellQuoted(point_))) {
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
            run("mount " + mountArguments_ + " " + shellQuoted(image_) + " " + shellQuoted(point_));
        if (!held.empty()) run("losetup -d " + shellQuoted(held));
        ::unlink(spare.c_str());
        return mounted_;
    }

private:
    std::string point_, image_, why_, mountArguments_ = "-o loop";
    bool mounted_ = false;
};

// The first line a shell command prints, without its newline; empty when it fails.
inline std::string firstLineOf(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    char line[4096] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !got) return {};
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// An exFAT image (mkfs.exfat) on a loop device, mounted at folder through exfat-fuse as a
// desktop mounts a stick: a disk that answers every spelling of a name, each with an inode
// number of its own. Unmounted and its loop device freed when it goes.
class ExfatFuseMount {
public:
    explicit ExfatFuseMount(const std::string& folder, int sizeMiB = 16)
        : point_(folder), image_(folder + ".img") {
        if (!run("command -v mount.exfat-fuse")) {
            why_ = "exfat-fuse is not installed";
            return;
        }
        why_ = madeImage(image_, "exfat", sizeMiB);
        if (!why_.empty()) return;
        device_ = firstLineOf("losetup -f --show " + shellQuoted(image_));
        if (device_.empty()) {
            why_ = "no loop device";
            return;
        }
        if (!run("mount.exfat-fuse " + device_ + " " + shellQuoted(point_))) {
            why_ = "exfat-fuse did not mount the image";
            return;
        }
        mounted_ = true;
    }
    ~ExfatFuseMount() {
        if (mounted_) unmount(point_);
        if (!device_.empty()) run("losetup -d " + device_);
        ::unlink(image_.c_str());
    }
    ExfatFuseMount(const ExfatFuseMount&) = delete;
    ExfatFuseMount& operator=(const ExfatFuseMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string point_, image_, device_, why_;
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

// tests/support/fuse_mirror.py showing source at point; with foldCase, it opens names as a
// disk that ignores case does; options are more of the script's own (--inode NAME=NUMBER).
class FuseMirror {
public:
    FuseMirror(const std::string& script, const std::string& source, const std::string& point,
               bool foldCase = false)
        : FuseMirror(script, source, point,
                     foldCase ? std::vector<std::string>{"--fold-case"}
                              : std::vector<std::string>{}) {}
    FuseMirror(const std::string& script, const std::string& source, const std::string& point,
               const std::vector<std::string>& options)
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
        std::vector<std::string> arguments = {"python3", script};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(source);
        arguments.push_back(point);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        child_ = ::fork();
        if (child_ == 0) {
            ::execv("/usr/bin/python3", argv.data());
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
