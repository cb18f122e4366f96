// Chunked reads of recorded files, with the size they must still have.
#include "detect/chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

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

ChunkReader::Status ChunkReader::read(std::span<unsigned char> buffer, size_t& got) {
    got = 0;
    if (!fd_) return Status::Failed;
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
    const long n = readFully(fd_.get(), buffer.data(), want);
    if (n < 0) return fail({Failure::FileNotRead, static_cast<int>(-n)});
    if (static_cast<size_t>(n) < want) return fail({Failure::FileResized});
    got = want;
    left_ -= static_cast<int64_t>(want);
    return Status::Chunk;
}

} // namespace vellicor
