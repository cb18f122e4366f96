// Chunked reads of recorded files, with the size they must still have.
#include "detect/chunk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>

namespace vellicor {
namespace {

constexpr int64_t kSequentialFrom = 64 << 10;

// Reads until want bytes are in or the file ends; returns the bytes read or -errno. At the
// descriptor's own offset (inOrder) with read(2), elsewhere with pread(2).
long readFullyAt(int fd, unsigned char* buffer, size_t want, int64_t offset, bool inOrder) {
    size_t done = 0;
    while (done < want) {
        const ssize_t n = inOrder
                              ? ::read(fd, buffer + done, want - done)
                              : ::pread(fd, buffer + done, want - done,
                                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// The last chunk is read with one byte more asked for: a file that grew gives it, and a file
// that ends there gives fewer, as the read of a regular file stops short only at its end. That
// spares a read of nothing per file (most files of a run are a single chunk). Returns the bytes
// read, at most want + 1, or -errno.
long readWithSpareByte(int fd, unsigned char* buffer, size_t want, int64_t offset, bool inOrder) {
    unsigned char spare;
    iovec parts[2] = {{buffer, want}, {&spare, 1}};
    for (;;) {
        const ssize_t n =
            inOrder ? ::readv(fd, parts, 2) : ::preadv(fd, parts, 2, static_cast<off_t>(offset));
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
    : size_(item.Size), end_(item.Size) {
    CountedOpen file = openCounted(opener, item, budget, ownHeld);
    fd_ = std::move(file.fd);
    failure_ = file.problem;
}

void ChunkReader::expectSequential() {
    // Only a hint: it doubles the kernel's read-ahead, and a refusal changes nothing. Below a
    // few pages there is nothing ahead to read.
    if (fd_ && end_ - position_ > kSequentialFrom)
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void ChunkReader::setRange(int64_t from, int64_t to) {
    position_ = from;
    end_ = to;
}

ChunkReader::Status ChunkReader::fail(Problem problem) {
    failure_ = problem;
    fd_.reset();
    return Status::Failed;
}

ChunkReader::Status ChunkReader::readAt(int64_t offset, std::span<unsigned char> buffer) {
    if (!fd_) return Status::Failed;
    const long n = readFullyAt(fd_.get(), buffer.data(), buffer.size(), offset, false);
    if (n == -ESPIPE) return Status::End;
    if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
    if (static_cast<size_t>(n) < buffer.size()) return fail({Failure::FileResized});
    return Status::Chunk;
}

ChunkReader::Status ChunkReader::read(std::span<unsigned char> buffer, size_t& got) {
    got = 0;
    if (!fd_) return Status::Failed;
    if (position_ == end_) {
        if (end_ == size_ && !endSeen_) {
            // A file that grew after it was opened is no longer the file the walk recorded.
            unsigned char probe;
            const long extra = readFullyAt(fd_.get(), &probe, 1, size_, fdOffset_ == size_);
            if (extra < 0) return fail({Failure::FileNotRead, static_cast<int>(-extra)});
            if (extra > 0) return fail({Failure::FileResized});
            endSeen_ = true;
        }
        return Status::End;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(end_ - position_, buffer.size()));
    const bool inOrder = position_ == fdOffset_;
    size_t done = 0;
    if (position_ + static_cast<int64_t>(want) == size_ && !endSeen_) {
        const long n = readWithSpareByte(fd_.get(), buffer.data(), want, position_, inOrder);
        if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
        if (static_cast<size_t>(n) > want) return fail({Failure::FileResized});
        done = static_cast<size_t>(n);
        endSeen_ = done == want;
    }
    if (done < want) { // stopped short: read on; the file may end early, and then fails
        const long n = readFullyAt(fd_.get(), buffer.data() + done, want - done,
                                   position_ + static_cast<int64_t>(done), inOrder);
        if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
        done += static_cast<size_t>(n);
    }
    if (done < want) return fail({Failure::FileResized});
    got = want;
    position_ += static_cast<int64_t>(want);
    if (inOrder) fdOffset_ = position_;
    return Status::Chunk;
}

} // namespace vellicor
