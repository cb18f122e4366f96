// Chunked reads of recorded files, with the size they must still have.
#include "detect/chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>

namespace vellicor {
namespace {

constexpr int64_t kSequentialFrom = 64 << 10;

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

// The last chunk with one byte more asked for: a file that grew gives it, and a file that
// ends there gives fewer, as the read of a regular file stops short only at its end. That spares
// a read of nothing per file (most files of a run are a single chunk).
ChunkReader::Status ChunkReader::readLast(std::span<unsigned char> buffer, size_t want,
                                          size_t& got) {
    unsigned char probe;
    iovec parts[2] = {{buffer.data(), want}, {&probe, 1}};
    ssize_t n;
    do {
        n = ::readv(fd_.get(), parts, 2);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail({Failure::FileNotRead, errno});
    if (static_cast<size_t>(n) > want) return fail({Failure::FileResized});
    if (static_cast<size_t>(n) < want) {
        // Stopped short: read on as any chunk (the file may end early, and then fails).
        const long rest = readFully(fd_.get(), buffer.data() + n, want - static_cast<size_t>(n));
        if (rest < 0) return fail({Failure::FileNotRead, static_cast<int>(-rest)});
        if (static_cast<size_t>(n) + static_cast<size_t>(rest) < want)
            return fail({Failure::FileResized});
        got = want;
        left_ = 0;
        return Status::Chunk; // the next read makes sure nothing follows
    }
    got = want;
    left_ = 0;
    endSeen_ = true;
    return Status::Chunk;
}

ChunkReader::Status ChunkReader::read(std::span<unsigned char> buffer, size_t& got) {
    got = 0;
    if (!fd_) return Status::Failed;
    if (left_ == 0 && endSeen_) {
        fd_.reset();
        return Status::End;
    }
    if (left_ == 0) {
        // A file that grew after it was opened is no longer the file the walk recorded.
        unsigned char probe;
        const long extra = readFully(fd_.get(), &probe, 1);
        if (extra < 0) return fail({Failure::FileNotRead, static_cast<int>(-extra)});
        if (extra > 0) return fail({Failure::FileResized});
        fd_.reset();
        return Status::End;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(left_, buffer.size()));
    if (static_cast<int64_t>(want) == left_) return readLast(buffer, want, got);
    const long n = readFully(fd_.get(), buffer.data(), want);
    if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
    if (static_cast<size_t>(n) < want) return fail({Failure::FileResized});
    got = want;
    left_ -= static_cast<int64_t>(want);
    return Status::Chunk;
}

} // namespace vellicor
