// Chunked reads of recorded files, with the size they must still have.
#include "detect/chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace vellicor {
namespace {

constexpr int64_t kSequentialFrom = 64 << 10;

} // namespace

ChunkReader::ChunkReader(const TFileItem& item, FileOpener& opener) : left_(item.Size) {
    OpenedFile file = opener.openForReading(item);
    if (!file.fd) {
        failure_ = file.problem;
        return;
    }
    fd_ = std::move(file.fd);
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
