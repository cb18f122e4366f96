// Shared by the hand-over's tests: files and names read back, one copy group written, and the
// race seam's hook for the running test.
#pragma once

#include "handover/handover.h"
#include "handover/overlay_guard.h"
#include "handover/reflink_step.h"
#include "platform/file_time.h"
#include "platform/race_hook.h"
#include "platform/unique_fd.h"
#include "scan/folder_walk.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace vellicor::testing::handover {

using testing::record;
using testing::TempTree;
namespace fs = std::filesystem;

inline struct stat statOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

inline std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder's private names (".vellicor-" and 16 hex digits), journals left out.
inline std::vector<std::string> privateNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".vellicor-") && name.size() == 26) names.push_back(name);
    }
    return names;
}

inline std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// One group: copies (in order), then the file that stays, all holding bytes.
struct Group {
    TFileTree tree;
    Group(const std::vector<std::string>& copies, const std::string& kept,
          const std::string& bytes) {
        TFileList& files = tree.AddGroup().Files;
        for (const std::string& copy : copies) {
            fs::create_directories(folderOf(copy));
            writeFile(copy, bytes);
            record(files, copy);
        }
        fs::create_directories(folderOf(kept));
        writeFile(kept, bytes);
        record(files, kept);
    }
};

inline HandOverResult handOverWay(const TFileTree& tree, Way way) {
    HandOverRequest request;
    request.way = way;
    return handOver(tree, request);
}

// The hook of the running test; a plain function pointer is what the platform seam takes.
inline std::function<void(RacePoint, std::string_view)> currentHook;
inline void callHook(RacePoint point, std::string_view path) {
    if (currentHook) currentHook(point, path);
}
struct HookGuard {
    explicit HookGuard(std::function<void(RacePoint, std::string_view)> hook) {
        currentHook = std::move(hook);
        setRaceHook(callHook);
    }
    ~HookGuard() {
        setRaceHook(nullptr);
        currentHook = nullptr;
    }
};

// Bytes for copies: more than a page, so that a change can land past the first one.
inline const std::string kBytes = testing::patternBytes(70000, 3);
inline const std::string kOther = testing::patternBytes(70000, 4);

} // namespace vellicor::testing::handover
