// Reading one recorded file in chunks, front to back over a range of it, and telling when it no
// longer holds exactly the bytes the walk recorded.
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

    // Opens the record's file as openCounted does; opened() says whether that worked. The
    // reads deliver the whole file, from its first byte, until setRange says otherwise.
    ChunkReader(const TFileItem& item, FileOpener& opener, const OpenBudget& budget,
                size_t ownHeld);

    bool opened() const { return static_cast<bool>(fd_); }
    // Says the rest of the file is about to be read front to back.
    void expectSequential();
    // Why the file cannot be read as recorded; set once opened() is false or a read failed.
    Problem failure() const { return failure_; }
    // The offset the next read() starts at: the bytes before it have been delivered.
    int64_t position() const { return position_; }
    int64_t size() const { return size_; }

    // The next reads deliver the bytes [from, to) of the file, 0 <= from <= to <= its size.
    void setRange(int64_t from, int64_t to);

    // Chunk: the next min(buffer size, bytes left in the range) bytes are in buffer, their
    // number in got; each is one read of the file. End: the range is delivered (when it ends at
    // the file's end, the file has been found to hold no more). Failed: an error, the file
    // ended early or holds more than recorded; the descriptor is then closed.
    Status read(std::span<unsigned char> buffer, size_t& got);
    // Reads exactly buffer.size() bytes at offset, outside the range and leaving it alone (the
    // last page, looked at early). Failed (the reader then failed) when it cannot; End when
    // the file can only be read in order (a pipe the opener handed out), which changes nothing.
    Status readAt(int64_t offset, std::span<unsigned char> buffer);
    // Lets the descriptor go: the file is read no further.
    void close() { fd_.reset(); }

private:
    Status fail(Problem problem);

    CountedFd fd_;
    int64_t size_;
    int64_t position_ = 0;
    int64_t fdOffset_ = 0; // where read(2) would read: reads in order use it, others pread(2)
    int64_t end_;
    bool endSeen_ = false; // the file was found to end at its recorded size
    Problem failure_;
};

} // namespace vellicor
