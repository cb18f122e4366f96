// Shared by the walk's tests: a walk over real folders into a list with recorded read-outs,
// chains of nested folders, and checks run in a forked child (lowered limits, mounts).
#pragma once

#include "scan/folder_walk.h"
#include "support/recording_read_outs.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

inline void walk(Walked& w, const std::vector<std::string>& roots, const ScanChoices& choices = {},
                 const std::vector<FolderIdentity>& protectedFolders = {},
                 std::stop_token stop = {}) {
    RunContext context{w.readOuts, w.opener, stop};
    FolderWalk(w.list, context, choices, protectedFolders).ScanFolders(roots);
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
