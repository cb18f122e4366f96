// Chunked reads of recorded files, with the size they must still have.
#include "detect/chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>

namespace vellicor {
namespace {

constexpr int64_t kSequentialFrom = 64 << 10;

// The last chunk is read with one byte more asked for: a file that grew gives it, and a file
// that ends there gives fewer, as the read of a regular file stops short only at its end. That
// spares a read of nothing per file (most files of a run are a single chunk). Returns the bytes
// read, at most want + 1, or -errno.
long readWithSpareByte(int fd, unsigned char* buffer, size_t want) {
    unsigned char spare;
    iovec parts[2] = {{buffer, want}, {&spare, 1}};
    for (;;) {
        const ssize_t n = ::readv(fd, parts, 2);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

} // namespace

CountedOpen openCounted(FileOpener& opener, const TFileItem& item, const OpenBudget& budget,
                        size_t ownHeld) {
    DescriptorBudget::Retry retry;
    for (;;) {
        OpenedFile file = opener.openForReading(item);
        if (file.fd) return {CountedFd(std::move(file.fd), budget.budget), {}};
        if (!budget.budget.awaitDescriptor(file.problem.error, retry, budget.stop, ownHeld))
            return {CountedFd(), file.problem};
    }
}

ChunkReader::ChunkReader(const TFileItem& item, FileOpener& opener, const OpenBudget& budget,
                         size_t ownHeld)
    : size_(item.Size), left_(item.Size) {
    CountedOpen file = openCounted(opener, item, budget, ownHeld);
    fd_ = std::move(file.fd);
    failure_ = file.problem;
}

void ChunkReader::expectSequential() {
    // Only a hint: it doubles the kernel's read-ahead, and a refusal changes nothing. Below a
    // few pages there is nothing ahead to read.
    if (fd_ && left_ > kSequentialFrom) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

ChunkReader::Status ChunkReader::fail(Problem problem) {
    failure_ = problem;
    fd_.reset();
    return Status::Failed;
}

ChunkReader::Status ChunkReader::read(std::span<unsigned char> buffer, size_t& got) {
    got = 0;
    if (!fd_) return Status::Failed;
    if (left_ == 0) {
        if (!endSeen_) {
            // A file that grew after it was opened is no longer the file the walk recorded.
            unsigned char probe;
            const long extra = readFully(fd_.get(), &probe, 1);
            if (extra < 0) return fail({Failure::FileNotRead, static_cast<int>(-extra)});
            if (extra > 0) return fail({Failure::FileResized});
        }
        fd_.reset();
        return Status::End;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(left_, buffer.size()));
    size_t done = 0;
    if (static_cast<int64_t>(want) == left_) {
        const long n = readWithSpareByte(fd_.get(), buffer.data(), want);
        if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
        if (static_cast<size_t>(n) > want) return fail({Failure::FileResized});
        done = static_cast<size_t>(n);
        endSeen_ = done == want;
    }
    if (done < want) { // stopped short: read on; the file may end early, and then fails
        const long n = readFully(fd_.get(), buffer.data() + done, want - done);
        if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
        done += static_cast<size_t>(n);
    }
    if (done < want) return fail({Failure::FileResized});
    got = want;
    left_ -= static_cast<int64_t>(want);
    return Status::Chunk;
}

} // namespace vellicor
