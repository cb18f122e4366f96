// The system calls through which a copy leaves its name: renames that never replace or that
// exchange two names, links made through a descriptor, shared storage, private random names.
// Each returns 0 or the errno, and none decides anything: the hand-over does.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace vellicor {

// renameat2 with RENAME_NOREPLACE.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);
// renameat: for file systems that answer EINVAL to the no-replace flag.
int renamePlain(int fromFolder, const char* from, int toFolder, const char* to);
// renameat2 with RENAME_EXCHANGE: both names stay taken throughout.
int exchangeNames(int folder, const char* a, const char* b);
// A new name in folder for the file open as fd, made through the descriptor (never by a name
// that could have been swapped): linkat on /proc/self/fd/N with AT_SYMLINK_FOLLOW.
int linkDescriptor(int fd, int folder, const char* name);
int unlinkName(int folder, const char* name);

// FIDEDUPERANGE of one range from source to target; shared is what the kernel did, which may
// be less than asked. differs: the kernel found the bytes unequal and shared nothing.
struct ShareResult {
    int error = 0;
    uint64_t shared = 0;
    bool differs = false;
};
ShareResult shareRange(int source, uint64_t sourceOffset, int target, uint64_t targetOffset,
                       uint64_t length);

// 16 lowercase hex digits from getrandom.
std::string randomHex16();

} // namespace vellicor
