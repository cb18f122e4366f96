// Thin wrappers over renameat2, linkat, unlinkat, FIDEDUPERANGE and getrandom.
#include "platform/safe_delete.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellicor {
namespace {

// Wraps single kernel calls so that callers get an errno as a plain value instead of reading the
// global one later. The rename, link and unlink functions pass their return value through here at
// once, before another call can change errno. shareRange reports through its own struct, and
// randomHex16 returns text. No state is kept between calls, so their order is up to the caller.
int result(int returned) {
    return returned == 0 ? 0 : errno;
}

int renameWithFlags(int fromFolder, const char* from, int toFolder, const char* to,
                    unsigned flags) {
    return result(::renameat2(fromFolder, from, toFolder, to, flags));
}

} // namespace

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    return renameWithFlags(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
}

int renamePlain(int fromFolder, const char* from, int toFolder, const char* to) {
    return result(::renameat(fromFolder, from, toFolder, to));
}

int exchangeNames(int folder, const char* a, const char* b) {
    return renameWithFlags(folder, a, folder, b, RENAME_EXCHANGE);
}

int linkDescriptor(int fd, int folder, const char* name) {
    char proc[32];
    // The longest int takes 11 characters, so 14 + 11 and the terminator fit in 32.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The proc entry is itself a link; without AT_SYMLINK_FOLLOW the call would aim at that entry
    // instead of the open file.
    return result(::linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW));
}

int unlinkName(int folder, const char* name) {
    return result(::unlinkat(folder, name, 0));
}

ShareResult shareRange(int source, uint64_t sourceOffset, int target, uint64_t targetOffset,
                       uint64_t length) {
    // One range and its one target, laid out as the kernel reads them.
    alignas(file_dedupe_range) unsigned char
        buffer[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
    auto* range = reinterpret_cast<file_dedupe_range*>(buffer);
    auto* info = reinterpret_cast<file_dedupe_range_info*>(buffer + sizeof(file_dedupe_range));
    range->src_offset = sourceOffset;
    range->src_length = length;
    range->dest_count = 1;
    info->dest_fd = target;
    info->dest_offset = targetOffset;
    // Failure shows in two places: the ioctl's own errno for the whole request, and a status for
    // the target, checked below, where a negative value is a negated errno.
    if (::ioctl(source, FIDEDUPERANGE, range) != 0) return {errno, 0, false};
    if (info->status == FILE_DEDUPE_RANGE_DIFFERS) return {0, 0, true};
    if (info->status < 0) return {-info->status, 0, false};
    // May be less than length, so a caller wanting the whole range has to go on from there.
    return {0, info->bytes_deduped, false};
}

std::string randomHex16() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        // A short or interrupted read just goes round again until all 8 bytes are filled.
        if (n > 0) got += static_cast<size_t>(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        // High half first: 0xa7 gives "a" and then "7", so 8 bytes make 16 digits.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace vellicor
