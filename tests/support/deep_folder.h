// A chain of folders made through descriptors, so deep that its full path is longer than
// PATH_MAX; removed the same way, since path-based removal cannot reach it.
#pragma once

#include "platform/unique_fd.h"

#include <climits>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellicor::testing {

class DeepFolder {
public:
    explicit DeepFolder(const std::string& top) : path_(top) {
        levels_.emplace_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (path_.size() <= PATH_MAX + 200) {
            if (::mkdirat(levels_.back().get(), kName.c_str(), 0755) != 0)
                throw std::runtime_error("mkdirat failed");
            levels_.emplace_back(::openat(levels_.back().get(), kName.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!levels_.back()) throw std::runtime_error("openat failed");
            path_ += "/" + kName;
        }
    }
    ~DeepFolder() {
        for (const auto& name : names_) ::unlinkat(levels_.back().get(), name.c_str(), 0);
        for (size_t i = levels_.size() - 1; i > 0; --i)
            ::unlinkat(levels_[i - 1].get(), kName.c_str(), AT_REMOVEDIR);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // The bottom folder's full path.
    const std::string& path() const { return path_; }

    // Writes a file at the bottom and returns its full path.
    std::string file(const std::string& name, const std::string& bytes) {
        UniqueFd fd(::openat(levels_.back().get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            throw std::runtime_error("cannot write " + name);
        names_.push_back(name);
        return path_ + "/" + name;
    }
    // Makes a symbolic link at the bottom and returns its full path.
    std::string link(const std::string& name, const std::string& target) {
        if (::symlinkat(target.c_str(), levels_.back().get(), name.c_str()) != 0)
            throw std::runtime_error("cannot link " + name);
        names_.push_back(name);
        return path_ + "/" + name;
    }
    bool exists(const std::string& name) const {
        struct stat st {};
        return ::fstatat(levels_.back().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    struct stat stat(const std::string& name) const {
        struct stat st {};
        if (::fstatat(levels_.back().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot stat " + name);
        return st;
    }

private:
    inline static const std::string kName = std::string(200, 'd');
    std::string path_;
    std::vector<UniqueFd> levels_;
    std::vector<std::string> names_;
};

} // namespace vellicor::testing
