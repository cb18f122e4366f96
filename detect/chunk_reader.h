// Reading one recorded file front to back in chunks, and telling when it no longer holds
// exactly the bytes the walk recorded.
#pragma once

#include "catalogue/file_list.h"
#include "platform/failure.h"
#include "platform/file_open.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vellicor {

class ChunkReader {
public:
    enum class Status { Chunk, End, Failed };

    // Opens the record's file through the opener; opened() says whether that worked.
    ChunkReader(const TFileItem& item, FileOpener& opener);

    bool opened() const { return static_cast<bool>(fd_); }
    // For reads at given offsets (pread), which leave the position of read() alone.
    int fd() const { return fd_.get(); }
    // Says the whole file is about to be read front to back.
    void expectSequential();
    // Why the file cannot be read as recorded; set once opened() is false or read() failed.
    Problem failure() const { return failure_; }

    // Chunk: the next min(buffer size, bytes left) bytes are in buffer, their number in got.
    // End: every recorded byte has been read and the file holds no more. Failed: an error, the
    // file ended early or holds more than recorded.
    Status read(std::span<unsigned char> buffer, size_t& got);

private:
    Status fail(Problem problem);

    UniqueFd fd_;
    int64_t left_;
    Problem failure_;
};

} // namespace vellicor
