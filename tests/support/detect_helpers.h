// What the detection tests share: lists built from real files, file openers that log or fail,
// and the catalogue read back as names.
#pragma once

#include "catalogue/file_list.h"
#include "platform/file_open.h"
#include "readouts/run_context.h"
#include "support/recording_read_outs.h"
#include "support/walk_order.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vellicor::testing {

// Adds the file at path with the size and identity that lstat gives now, as the walk would.
inline TFileItem& addFile(TFileList& list, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    const FileStamp stamp{st.st_dev, st.st_ino,
                          st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    TFileItem& item = list.Add(path, st.st_size, stamp);
    item.WalkIndex = static_cast<uint32_t>(list.Count() - 1);
    return item;
}

// The regular files below folder in walk order.
inline void listTree(const std::string& folder, std::vector<std::string>& out) {
    for (std::string& path : filesInWalkOrder(folder)) out.push_back(std::move(path));
}

inline void addTree(TFileList& list, const std::string& root) {
    std::vector<std::string> paths;
    listTree(root, paths);
    for (const auto& path : paths) addFile(list, path);
}

// The system's opener, keeping the path of every open asked of it.
class LoggingOpener : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem& item) override {
        {
            std::lock_guard lock(mutex);
            opened.emplace_back(item.Path);
        }
        return system_.openForReading(item);
    }
    std::mutex mutex; // the checksum pass opens files on several threads
    std::vector<std::string> opened;

private:
    SystemFileOpener system_;
};

// Opens a given path normally until its failAt-th open (counted from 1), and refuses it from
// then on, as if the file had vanished in between.
class FailingOpener : public LoggingOpener {
public:
    FailingOpener(std::string path, int failAt, int error = EIO)
        : path_(std::move(path)), failAt_(failAt), error_(error) {}
    OpenedFile openForReading(const TFileItem& item) override {
        if (item.Path == path_) {
            std::lock_guard lock(mutex);
            if (++opens_ >= failAt_) {
                opened.emplace_back(item.Path);
                return {UniqueFd(), Problem{Failure::FileNotOpened, error_}};
            }
        }
        return LoggingOpener::openForReading(item);
    }

private:
    std::string path_;
    int failAt_;
    int error_;
    int opens_ = 0;
};

// Opens without comparing the file with its record, so that a record whose Size no longer
// matches the file reaches the reads.
class UncheckedOpener : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem& item) override {
        const std::string path(item.Path);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const Problem problem = fd ? Problem{} : Problem{Failure::FileNotOpened, errno};
        return {std::move(fd), problem};
    }
};

// The read-outs, opener and stop source of one run.
struct DetectRun {
    // The read-outs only after each file, so that tests can expect whole sequences however slow
    // the machine; the tests of the refreshes during a wait set context.refresh themselves.
    explicit DetectRun(FileOpener& opener, size_t chunkSize = size_t{1} << 20)
        : context{readOuts, opener, stop.get_token(), chunkSize} {
        context.refresh = std::chrono::hours(24);
    }
    RecordingReadOuts readOuts;
    std::stop_source stop;
    RunContext context;
};

// The groups of a tree as lists of paths with the prefix root + "/" taken off.
inline std::vector<std::vector<std::string>> groupNames(const TFileTree& tree,
                                                        const std::string& root = {}) {
    std::vector<std::vector<std::string>> groups;
    for (const TFileGroup* group = tree.First(); group; group = group->Next) {
        auto& names = groups.emplace_back();
        for (const TFileItem* item = group->Files.First(); item; item = item->Next) {
            std::string path(item->Path);
            if (!root.empty() && path.rfind(root + "/", 0) == 0) path.erase(0, root.size() + 1);
            names.push_back(path);
        }
    }
    return groups;
}

// The list's classes as letters in list order: files of one class share a letter, given in the
// order classes first appear; a file with no copy is '-'.
inline std::string classLetters(const TFileList& list) {
    std::map<uint32_t, char> letters;
    std::string out;
    for (const TFileItem* p = list.First(); p; p = p->Next) {
        if (p->ContentClass == 0) {
            out += '-';
            continue;
        }
        const auto [at, isNew] =
            letters.try_emplace(p->ContentClass, static_cast<char>('a' + letters.size()));
        out += at->second;
    }
    return out;
}

inline TFileItem* findRecord(const TFileTree& tree, const std::string& path) {
    for (const TFileGroup* group = tree.First(); group; group = group->Next)
        for (TFileItem* item = group->Files.First(); item; item = item->Next)
            if (item->Path == path) return item;
    return nullptr;
}

// Bytes this process has read so far, as the kernel counts them.
inline int64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

} // namespace vellicor::testing
