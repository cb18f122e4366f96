// Plans as another user or a careless edit would extend them: entries for real files and
// folders, with the identities --json would have written, and writes made as another user.
#pragma once

#include "support/as_unprivileged.h"

#include <cstdint>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor::testing {

inline std::string nanosecondsText(const timespec& t) {
    return std::to_string(int64_t{t.tv_sec} * 1000000000 + t.tv_nsec);
}

// A plan's FILE for what st describes, named path (which need not be how it was reached).
inline nlohmann::json planFile(const std::string& path, const struct stat& st) {
    return {{"path", path},
            {"device", std::to_string(st.st_dev)},
            {"inode", std::to_string(st.st_ino)},
            {"mtime_ns", nanosecondsText(st.st_mtim)},
            {"ctime_ns", nanosecondsText(st.st_ctim)}};
}

// The FILE of the file at real, named path in the plan.
inline nlohmann::json planFile(const std::string& path, const std::string& real) {
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + real);
    return planFile(path, st);
}

inline nlohmann::json planFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return {{"path", path},
            {"device", std::to_string(st.st_dev)},
            {"inode", std::to_string(st.st_ino)}};
}

// Whether uid 65534 could replace the bytes of the file at path by text (opening it as it is,
// its owner and mode untouched), and did.
inline bool strangerRewrites(const std::string& path, const std::string& text) {
    return passesUnprivileged([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        return ::close(fd) == 0 && written;
    });
}

} // namespace vellicor::testing
