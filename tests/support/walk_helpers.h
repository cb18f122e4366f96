// Shared by the walk's tests: a walk over real folders into a list with recorded read-outs,
// chains of nested folders, and checks run in a forked child (lowered limits, mounts).
#pragma once

#include "scan/folder_walk.h"
#include "support/recording_read_outs.h"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellicor::testing {

struct Walked {
    TFileList list;
    RecordingReadOuts readOuts;
    SystemFileOpener opener;

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const TFileItem* p = list.First(); p; p = p->Next) out.emplace_back(p->Path);
        return out;
    }
};

// Read-outs that run a step once, when the walk records a file whose path ends so; the walk
// writes them synchronously, so the step lands at one exact point of the walk.
class ReadOutsWithHook : public RecordingReadOuts {
public:
    ReadOutsWithHook(std::string trigger, std::function<void()> step)
        : trigger_(std::move(trigger)), step_(std::move(step)) {}
    void setStatusText(std::string_view text) override {
        RecordingReadOuts::setStatusText(text);
        if (step_ && text.ends_with(trigger_)) std::exchange(step_, nullptr)();
    }

private:
    std::string trigger_;
    std::function<void()> step_;
};

// helpers: as RunContext::walkHelpers (-1: as the walk finds best; 0: none; more: that many).
// names: where the walk keeps the other names of linked files, if anywhere.
inline void walk(Walked& w, const std::vector<std::string>& roots, const ScanChoices& choices = {},
                 const std::vector<FolderIdentity>& protectedFolders = {},
                 std::stop_token stop = {}, int helpers = -1, LinkedNames* names = nullptr) {
    RunContext context{w.readOuts, w.opener, stop};
    context.walkHelpers = helpers;
    FolderWalk walk(w.list, context, choices, protectedFolders);
    if (names) walk.keepOtherNames(*names);
    walk.ScanFolders(roots);
}

// Makes depth nested folders named name below top (relative to it, so past PATH_MAX too),
// with a file "f<level>" holding its level at each level in withFiles. Returns the paths of
// those files, top first.
inline std::vector<std::string> makeChain(const std::string& top, int depth,
                                          const std::vector<int>& withFiles,
                                          const std::string& name = "d") {
    std::vector<std::string> files;
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = top;
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + name;
        if (std::find(withFiles.begin(), withFiles.end(), level) == withFiles.end()) continue;
        const std::string file = "f" + std::to_string(level);
        const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string bytes = std::to_string(level);
        if (out < 0 || ::write(out, bytes.data(), bytes.size()) < 0) break;
        ::close(out);
        files.push_back(path + "/" + file);
    }
    if (fd >= 0) ::close(fd);
    return files;
}

// Removes a chain makeChain made below top, depth deep, one level at a time from the top: the
// level below is moved up in place of the one above, so that no descriptor per level and no
// path longer than PATH_MAX is needed.
inline void removeChain(const std::string& top, int depth, const std::string& name = "d") {
    const int topFd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string below = name + ".below";
    for (int level = 0; level < depth && topFd >= 0; ++level) {
        const int fd = ::openat(topFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) break;
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(dir))
                if (e->d_name != name && e->d_name[0] != '.') ::unlinkat(fd, e->d_name, 0);
            ::closedir(dir);
        }
        const bool deeper = ::renameat(fd, name.c_str(), topFd, below.c_str()) == 0;
        ::close(fd);
        ::unlinkat(topFd, name.c_str(), AT_REMOVEDIR);
        if (!deeper || ::renameat(topFd, below.c_str(), topFd, name.c_str()) != 0) break;
    }
    if (topFd >= 0) ::close(topFd);
}

// Runs body in a forked child (for limits and mounts that must not touch the test process)
// and returns whether it returned true; the child explains a false on stderr.
inline bool passesInChild(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vellicor::testing
