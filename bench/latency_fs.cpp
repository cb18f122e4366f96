// A FUSE file system that shows a folder read-only, as it is, and answers every request it is
// called for after a set delay: a network share, for the benchmark, with the share's latency
// and none of its other habits. With --no-types its listings give no entry types (as some
// shares' do), so that every entry must be looked up to learn what it is.
//
//   latency_fs [--latency-ms MS] [--no-types] [--threads N | --single] [--cache-s S]
//              SOURCE MOUNTPOINT [FUSE options...]
//
// It stays in the foreground until unmounted (fusermount3 -u MOUNTPOINT). --threads is how many
// requests it answers at once (64 by default, a share's many server threads); --single answers
// one at a time, as exfat-fuse and ntfs-3g do. --cache-s is how long the kernel may keep names
// and attributes (1 s by default, as libfuse and a CIFS mount keep them).
#define FUSE_USE_VERSION 312
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Settings {
    std::string source;
    std::chrono::microseconds latency{500};
    bool types = true;
    double cacheSeconds = 1.0;
};

Settings settings;

std::string full(const char* path) {
    return settings.source + path;
}

void delay() {
    std::this_thread::sleep_for(settings.latency);
}

int fail() {
    return -errno;
}

void* start(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1; // the source's inode numbers, as a share passes them on
    config->entry_timeout = config->attr_timeout = settings.cacheSeconds;
    config->negative_timeout = 0;
    return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
    delay();
    return ::lstat(full(path).c_str(), st) == 0 ? 0 : fail();
}

int readlink(const char* path, char* buffer, size_t size) {
    delay();
    const ssize_t got = ::readlink(full(path).c_str(), buffer, size - 1);
    if (got < 0) return fail();
    buffer[got] = '\0';
    return 0;
}

int opendir(const char* path, fuse_file_info* info) {
    delay();
    DIR* dir = ::opendir(full(path).c_str());
    if (!dir) return fail();
    info->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

int readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info,
            fuse_readdir_flags) {
    delay();
    DIR* dir = reinterpret_cast<DIR*>(info->fh);
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        // DT_* shifted back into a mode's type bits; none at all with --no-types.
        st.st_mode = settings.types ? static_cast<mode_t>(entry->d_type) << 12 : 0;
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags{}) != 0) break;
    }
    return 0;
}

int releasedir(const char*, fuse_file_info* info) {
    delay();
    ::closedir(reinterpret_cast<DIR*>(info->fh));
    return 0;
}

int open(const char* path, fuse_file_info* info) {
    delay();
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = ::open(full(path).c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return fail();
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    delay();
    const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    return got < 0 ? fail() : static_cast<int>(got);
}

int release(const char*, fuse_file_info* info) {
    delay();
    ::close(static_cast<int>(info->fh));
    return 0;
}

int statfs(const char*, struct statvfs* st) {
    delay();
    return ::statvfs(settings.source.c_str(), st) == 0 ? 0 : fail();
}

int usage() {
    std::fputs("usage: latency_fs [--latency-ms MS] [--no-types] [--threads N | --single] "
               "[--cache-s S] SOURCE MOUNTPOINT [FUSE options...]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = 64;
    bool single = false;
    int at = 1;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const std::string option = argv[at];
        const bool valued =
            option == "--latency-ms" || option == "--threads" || option == "--cache-s";
        if (valued && at + 1 >= argc) return usage();
        if (option == "--latency-ms")
            settings.latency = std::chrono::microseconds(
                static_cast<long>(std::strtod(argv[++at], nullptr) * 1000));
        else if (option == "--threads")
            threads = static_cast<unsigned>(std::strtoul(argv[++at], nullptr, 10));
        else if (option == "--cache-s")
            settings.cacheSeconds = std::strtod(argv[++at], nullptr);
        else if (option == "--no-types")
            settings.types = false;
        else if (option == "--single")
            single = true;
        else
            return usage();
    }
    if (argc - at < 2) return usage();
    char* real = ::realpath(argv[at], nullptr);
    if (!real) {
        std::perror(argv[at]);
        return 1;
    }
    settings.source = real;
    std::free(real);
    const char* point = argv[at + 1];

    std::vector<char*> fuseArguments = {argv[0], const_cast<char*>("-o"),
                                        const_cast<char*>("ro,default_permissions")};
    for (int i = at + 2; i < argc; ++i) fuseArguments.push_back(argv[i]);
    fuse_args arguments =
        FUSE_ARGS_INIT(static_cast<int>(fuseArguments.size()), fuseArguments.data());
    fuse_operations operations{};
    operations.init = start;
    operations.getattr = getattr;
    operations.readlink = readlink;
    operations.opendir = opendir;
    operations.readdir = readdir;
    operations.releasedir = releasedir;
    operations.open = open;
    operations.read = read;
    operations.release = release;
    operations.statfs = statfs;
    fuse* fs = fuse_new(&arguments, &operations, sizeof operations, nullptr);
    if (!fs || fuse_mount(fs, point) != 0) return 1;
    int status = 0;
    if (single) {
        status = fuse_loop(fs);
    } else {
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(config, threads);
        fuse_loop_cfg_set_idle_threads(config, threads);
        status = fuse_loop_mt(fs, config);
        fuse_loop_cfg_destroy(config);
    }
    fuse_unmount(fs);
    fuse_destroy(fs);
    fuse_opt_free_args(&arguments);
    return status == 0 ? 0 : 1;
}
