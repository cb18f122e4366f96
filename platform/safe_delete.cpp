// Thin wrappers over renameat2, linkat, unlinkat, mkdirat, openat, pwrite, the flushes,
// FIDEDUPERANGE and getrandom.
#include "platform/safe_delete.h"

#include "platform/race_hook.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellicor {
namespace {

// Turns single system calls into functions that report 0 or an errno. The wrappers that rename,
// link, create, write or flush call beforeChange just ahead of the system call, so a hook that
// throws leaves that call unmade. errno is read straight after the call it belongs to, since a
// later call could overwrite it.
int result(int returned) {
    return returned == 0 ? 0 : errno;
}

int renameWithFlags(int fromFolder, const char* from, int toFolder, const char* to,
                    unsigned flags) {
    beforeChange("renameat2");
    // The system call itself: glibc turns renameat2 without flags into renameat.
    return result(
        static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags)));
}

} // namespace

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    return renameWithFlags(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
}

int renamePlain(int fromFolder, const char* from, int toFolder, const char* to) {
    return renameWithFlags(fromFolder, from, toFolder, to, 0);
}

int exchangeNames(int folder, const char* a, const char* b) {
    return renameWithFlags(folder, a, folder, b, RENAME_EXCHANGE);
}

// The longest text, 14 characters of prefix and 11 for an int, fits the 32 bytes with its
// terminator.
int linkDescriptor(int fd, int folder, const char* name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    beforeChange("linkat");
    // The path is absolute, so AT_FDCWD plays no part. Without AT_SYMLINK_FOLLOW the call would
    // try to link the /proc entry itself, not the open file.
    return result(::linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW));
}

int linkName(int fromFolder, const char* from, int toFolder, const char* to) {
    beforeChange("linkat");
    return result(::linkat(fromFolder, from, toFolder, to, 0));
}

int unlinkName(int folder, const char* name) {
    beforeChange("unlinkat");
    return result(::unlinkat(folder, name, 0));
}

int makeFolder(int parent, const char* name, mode_t mode) {
    beforeChange("mkdirat");
    return result(::mkdirat(parent, name, mode));
}

int createExclusive(int folder, const char* name, mode_t mode, UniqueFd& out) {
    beforeChange("openat");
    out.reset(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    return out ? 0 : errno;
}

// A short write moves both the source and the target on by done: of 10 bytes at offset 100, a
// first call that takes 4 leaves 6 to write at 104. Empty bytes return 0 with no call made.
int writeAllAt(int fd, std::string_view bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        beforeChange("pwrite64");
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<off_t>(done));
        // Nothing was written, so done stays and the same range is tried again, passing
        // beforeChange once more.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // No progress and no errno: going on could loop forever, so it is reported as EIO.
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int truncateTo(int fd, off_t size) {
    beforeChange("ftruncate");
    return result(::ftruncate(fd, size));
}

int startWriteback(int fd) {
    beforeChange("sync_file_range");
    // Offset 0 with length 0 means from the start to the end of the file.
    const int error = result(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
    return error == EINVAL || error == ENOSYS || error == ESPIPE || error == EOPNOTSUPP ? 0 : error;
}

int waitWriteback(int fd) {
    beforeChange("sync_file_range");
    const unsigned all =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    const int error = result(::sync_file_range(fd, 0, 0, all));
    return error == EINVAL || error == ENOSYS || error == ESPIPE || error == EOPNOTSUPP ? 0 : error;
}

int syncFileSystem(int fd) {
    beforeChange("syncfs");
    return result(::syncfs(fd));
}

int touchAndSync(int fd) {
    beforeChange("utimensat");
    // Null times set both access and modification time to now. This has to come before the fsync,
    // which is what commits it.
    if (::futimens(fd, nullptr) != 0) return errno;
    beforeChange("fsync");
    int error = 0;
    // An interrupted flush is repeated here without passing beforeChange again, so a hook sees one
    // fsync however many tries it takes.
    do error = result(::fsync(fd));
    while (error == EINTR);
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ? 0 : error;
}

int dataSync(int fd) {
    beforeChange("fdatasync");
    int error = 0;
    do error = result(::fdatasync(fd));
    while (error == EINTR);
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ? 0 : error;
}

ShareResult shareRange(int source, uint64_t sourceOffset, int target, uint64_t targetOffset,
                       uint64_t length) {
    // One range and its one target, laid out as the kernel reads them.
    alignas(file_dedupe_range) unsigned char
        buffer[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
    auto* range = reinterpret_cast<file_dedupe_range*>(buffer);
    // The kernel expects the target's record directly behind the header, so one zeroed buffer
    // holds both.
    auto* info = reinterpret_cast<file_dedupe_range_info*>(buffer + sizeof(file_dedupe_range));
    range->src_offset = sourceOffset;
    range->src_length = length;
    range->dest_count = 1;
    info->dest_fd = target;
    info->dest_offset = targetOffset;
    // A failure of the whole request shows in errno; the outcome for the one target comes back in
    // info->status, checked next.
    if (::ioctl(source, FIDEDUPERANGE, range) != 0) return {errno, 0, false};
    if (info->status == FILE_DEDUPE_RANGE_DIFFERS) return {0, 0, true};
    // The status carries a negated errno: -22 is returned as error 22.
    if (info->status < 0) return {-info->status, 0, false};
    return {0, info->bytes_deduped, false};
}

std::string randomHex16() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        // A call may give fewer bytes than asked; those received are kept and only the rest is
        // requested.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        // High half first, and two digits even for small values: byte 0x0a gives "0a", so 8 bytes
        // make 16 digits.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace vellicor
