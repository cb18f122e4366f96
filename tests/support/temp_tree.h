// A unique temporary folder per test, with helpers that build small real trees in it.
// Set VELLICOR_KEEP_TREES=1 to keep the folder of a failed test for a look.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        const bool failed = ::testing::Test::HasFailure();
        if (failed && std::getenv("VELLICOR_KEEP_TREES")) return;
        std::error_code ec;
        // A test may have made parts unreadable; give them back before removing.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        ::chmod(root_.c_str(), 0755);
        std::filesystem::remove_all(root_, ec);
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
    std::filesystem::path root_;
};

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
