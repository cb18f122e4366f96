// A tiny FUSE file system for the window's tests: "/slow" is a folder holding two files of the
// same four bytes, but looking it up blocks until the test releases it, the way a folder on a
// network server that went away blocks. Run: hanging_fs GATE -f MOUNTPOINT; the file system
// makes GATE/entered once a look-up waits, and waits until GATE/release exists.
#define FUSE_USE_VERSION 31
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string gate;
constexpr std::string_view kBytes = "copy";

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void waitForRelease() {
    const std::string release = gate + "/release";
    if (exists(release)) return;
    ::close(::open((gate + "/entered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    while (!exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool isFile(const char* path) {
    return std::strcmp(path, "/slow/a") == 0 || std::strcmp(path, "/slow/b") == 0;
}

int getAttributes(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/slow") == 0) waitForRelease();
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/slow") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!isFile(path)) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(kBytes.size());
    return 0;
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    static constexpr const char* kRoot[] = {"slow"};
    static constexpr const char* kSlow[] = {"a", "b"};
    if (std::strcmp(path, "/") == 0) {
        for (const char* name : kRoot) fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
        return 0;
    }
    if (std::strcmp(path, "/slow") != 0) return -ENOENT;
    for (const char* name : kSlow) fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int openFile(const char* path, fuse_file_info*) {
    return isFile(path) ? 0 : -ENOENT;
}

int readFile(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (!isFile(path)) return -ENOENT;
    if (offset >= static_cast<off_t>(kBytes.size())) return 0;
    const size_t count = std::min(size, kBytes.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, kBytes.data() + offset, count);
    return static_cast<int>(count);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    gate = argv[1];
    argv[1] = argv[0]; // the rest is fuse_main's
    fuse_operations operations{};
    operations.getattr = getAttributes;
    operations.readdir = readFolder;
    operations.open = openFile;
    operations.read = readFile;
    return fuse_main(argc - 1, argv + 1, &operations, nullptr);
}
