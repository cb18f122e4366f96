// The system calls through which the hand-over changes a file system: renames that never
// replace or that exchange two names, links made through a descriptor, files made only where
// no name stands, writes and the flushes that make them durable, shared storage, private
// random names. Each passes beforeChange (platform/race_hook.h) first and returns 0 or the
// errno, and none decides anything: the hand-over does.
#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vellicor {

// renameat2 with RENAME_NOREPLACE.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to);
// renameat2 without flags: for file systems that answer EINVAL to the no-replace flag.
int renamePlain(int fromFolder, const char* from, int toFolder, const char* to);
// renameat2 with RENAME_EXCHANGE: both names stay taken throughout.
int exchangeNames(int folder, const char* a, const char* b);
// A new name in folder for the file open as fd, made through the descriptor (never by a name
// that could have been swapped): linkat on /proc/self/fd/N with AT_SYMLINK_FOLLOW.
int linkDescriptor(int fd, int folder, const char* name);
// linkat of one name to another, following no link: fails with EEXIST when to is taken.
int linkName(int fromFolder, const char* from, int toFolder, const char* to);
int unlinkName(int folder, const char* name);
// mkdirat.
int makeFolder(int parent, const char* name, mode_t mode);

// openat with O_CREAT|O_EXCL|O_NOFOLLOW, for writing: never an existing file, never a link.
int createExclusive(int folder, const char* name, mode_t mode, UniqueFd& out);
// pwrite until every byte is written.
int writeAllAt(int fd, std::string_view bytes, off_t offset);
int truncateTo(int fd, off_t size);
// sync_file_range(SYNC_FILE_RANGE_WRITE): starts the write-back of fd's data without waiting,
// so that the flushes of many files overlap. 0 where the file system cannot (nothing started).
int startWriteback(int fd);
// sync_file_range(SYNC_FILE_RANGE_WAIT_BEFORE|WRITE|WAIT_AFTER): fd's data written to the
// device, waited for (not flushed from its cache). 0 where the file system cannot.
int waitWriteback(int fd);
// fdatasync: fd's data, and the metadata needed to read it, on the disk. For a folder, its
// entries. 0 where the file system has no flush to give (EINVAL, ENOSYS, EOPNOTSUPP).
int dataSync(int fd);
// syncfs: every change of fd's file system on the disk, other programs' data included.
int syncFileSystem(int fd);
// A change of fd's times to now, and then fsync: on a file system with one log committed in
// order, the commit of that change commits every change made before it.
int touchAndSync(int fd);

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
