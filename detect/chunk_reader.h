// Reading one recorded file front to back in chunks, and telling when it no longer holds
// exactly the bytes the walk recorded.
#pragma once

#include "catalogue/file_list.h"
#include "platform/descriptor_budget.h"
#include "platform/failure.h"
#include "platform/file_open.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>

namespace vellicor {

// Where a run's opens draw their descriptors from, and how a refused one waits.
struct OpenBudget {
    DescriptorBudget& budget;
    std::stop_token stop;
};

struct CountedOpen {
    CountedFd fd; // invalid when the file cannot be read as recorded
    Problem problem;
};

// Opens the record's file through the opener, counted in the budget. An open the system
// refuses for want of descriptors (EMFILE, ENFILE) waits as DescriptorBudget::awaitDescriptor
// says and tries again; ownHeld is how many of the run's descriptors the caller itself holds.
CountedOpen openCounted(FileOpener& opener, const TFileItem& item, const OpenBudget& budget,
                        size_t ownHeld);

class ChunkReader {
public:
    enum class Status { Chunk, End, Failed };

    // Opens the record's file as openCounted does; opened() says whether that worked.
    ChunkReader(const TFileItem& item, FileOpener& opener, const OpenBudget& budget,
                size_t ownHeld);

    bool opened() const { return static_cast<bool>(fd_); }
    // For reads at given offsets (pread), which leave the position of read() alone.
    int fd() const { return fd_.get(); }
    // Says the whole file is about to be read front to back.
    void expectSequential();
    // Why the file cannot be read as recorded; set once opened() is false or read() failed.
    Problem failure() const { return failure_; }
    // Bytes read() has delivered so far.
    int64_t delivered() const { return size_ - left_; }

    // Chunk: the next min(buffer size, bytes left) bytes are in buffer, their number in got.
    // End: every recorded byte has been read and the file holds no more (the descriptor is
    // then closed). Failed: an error, the file ended early or holds more than recorded.
    Status read(std::span<unsigned char> buffer, size_t& got);

private:
    Status fail(Problem problem);

    CountedFd fd_;
    int64_t size_;
    int64_t left_;
    bool endSeen_ = false; // the last read found the end already
    Problem failure_;
};

} // namespace vellicor
