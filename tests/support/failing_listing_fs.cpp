// A tiny FUSE file system for the walk's tests: "/dir" lists 3,000 files but its listing fails
// with EIO after the first 1,000 names, the way a disk with a bad block fails part-way;
// "/after" is an ordinary file beside it. "/ghosts", which the top does not list, lists a file,
// a folder and an entry of no given type that are gone by the time they are looked up (as in a
// folder another program empties while it is listed), and "here", a file that stays.
// Run: failing_listing_fs -f -s MOUNTPOINT.
#define FUSE_USE_VERSION 31
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fuse3/fuse.h>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int kFiles = 3000;
constexpr int kListedBeforeFailure = 1000;
constexpr const char* kPrefix = "/dir/file-";
constexpr const char* kGhosts = "/ghosts";

std::string fileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%04d", i);
    return name;
}

int getAttributes(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/dir") == 0 ||
        std::strcmp(path, kGhosts) == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, "/after") == 0 || std::strcmp(path, "/ghosts/here") == 0 ||
        std::strncmp(path, kPrefix, std::strlen(kPrefix)) == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = 1;
        return 0;
    }
    return -ENOENT;
}

// Each entry with its type where it has one given, as a listing delivers it.
int listGhosts(void* buffer, fuse_fill_dir_t fill, off_t offset) {
    struct Listed {
        const char* name;
        mode_t type; // 0: none given
    };
    constexpr Listed kListed[] = {
        {"gone-file", S_IFREG}, {"gone-folder", S_IFDIR}, {"gone-unknown", 0}, {"here", S_IFREG}};
    for (off_t i = offset; i < off_t(std::size(kListed)); ++i) {
        struct stat st {};
        st.st_mode = kListed[i].type;
        if (fill(buffer, kListed[i].name, kListed[i].type ? &st : nullptr, i + 1,
                 fuse_fill_dir_flags{}) != 0)
            break;
    }
    return 0;
}

// Offsets are the index of the next entry plus one, so each call of the kernel resumes where the
// last one stopped; the first call that reaches the bad block fails.
int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
               fuse_readdir_flags) {
    if (std::strcmp(path, "/") == 0) {
        if (offset < 1) fill(buffer, "dir", nullptr, 1, fuse_fill_dir_flags{});
        if (offset < 2) fill(buffer, "after", nullptr, 2, fuse_fill_dir_flags{});
        return 0;
    }
    if (std::strcmp(path, kGhosts) == 0) return listGhosts(buffer, fill, offset);
    if (std::strcmp(path, "/dir") != 0) return -ENOENT;
    for (int i = static_cast<int>(offset); i < kFiles; ++i) {
        if (i >= kListedBeforeFailure) return i == offset ? -EIO : 0;
        if (fill(buffer, fileName(i).c_str(), nullptr, i + 1, fuse_fill_dir_flags{}) != 0) break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    fuse_operations operations{};
    operations.getattr = getAttributes;
    operations.readdir = readFolder;
    return fuse_main(argc, argv, &operations, nullptr);
}
