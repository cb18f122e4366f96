// A unique temporary folder per test, with helpers that build small real trees in it.
// Set VELLICOR_KEEP_TREES=1 to keep the folder of a failed test for a look.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor::testing {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellicor-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~TempTree() {
        if (::testing::Test::HasFailure() && std::getenv("VELLICOR_KEEP_TREES")) return;
        ::chmod(root_.c_str(), 0755);
        removeBelow(AT_FDCWD, root_.c_str());
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    // Writes a file (making its folders) and returns its full path.
    std::string file(const std::string& relative, const std::string& bytes) const {
        const auto full = root_ / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + full.string());
        return full.string();
    }
    std::string folder(const std::string& relative) const {
        const auto full = root_ / relative;
        std::filesystem::create_directories(full);
        return full.string();
    }

private:
    // Relative to open folders, so that trees deeper than PATH_MAX and folders a test made
    // unreadable are removed too.
    static void removeBelow(int parentFd, const char* name) {
        ::fchmodat(parentFd, name, 0755, 0);
        const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (DIR* dir = ::fdopendir(fd)) {
                while (const dirent* e = ::readdir(dir)) {
                    const std::string child = e->d_name;
                    if (child == "." || child == "..") continue;
                    struct stat st {};
                    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode))
                        removeBelow(fd, child.c_str());
                    else
                        ::unlinkat(fd, child.c_str(), 0);
                }
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        ::unlinkat(parentFd, name, AT_REMOVEDIR);
    }

    std::filesystem::path root_;
};

// What the file at path holds ("" when it cannot be read).
inline std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// n bytes of a fixed pseudo-random pattern; the same seed gives the same bytes.
inline std::string patternBytes(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

} // namespace vellicor::testing
