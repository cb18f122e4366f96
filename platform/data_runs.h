// Where a file's data lies, as SEEK_DATA and SEEK_HOLE tell, so that reads pass over the holes of
// a sparse file (a disk image) rather than read their zeros.
#pragma once

#include <cstdint>
#include <span>

namespace vellicor {

// Bytes [start, end) of a file; start == end == the size when no data is left.
struct DataRun {
    int64_t start = 0;
    int64_t end = 0;
};

// The first run of data at or after offset in the first size bytes of fd's file, asked of the
// file system (it moves the descriptor's offset). Where the file system gives no answer (no such
// seek, or a pipe), everything from offset is data, and answered is false. Where it says no data
// follows (ENXIO), the run is empty at size, unless the file is now shorter than size: then
// everything from offset is data, so that a read of it finds the file short. Unwritten extents
// count as holes where the file system says so (ext4, xfs); they read as zeros.
struct DataFound {
    DataRun run;
    bool answered = true;
};
DataFound findData(int fd, int64_t offset, int64_t size);

// Where files read side by side, all at one offset, read next: from the first byte that is data
// in any of them (the stretch before it is a hole in all, equal without a read) to the end of the
// longest run that starts there. runs: each file's first run at or after that offset.
DataRun jointRun(std::span<const DataRun> runs);

// The data of one file as its reads advance: a run once found is known until the reads leave it,
// so the file system is asked once per run; a hole is never taken as known, so data written into
// it later is found where the reads get to it. Nothing is asked below askFrom, nor ever again
// once the file system has given no answer.
class DataRuns {
public:
    DataRuns(int64_t size, int64_t askFrom) : size_(size), askFrom_(askFrom) {}
    // The first run of data at or after offset (offset <= size); below askFrom, or where the
    // file system gives no answer, all of it to the size.
    DataRun from(int fd, int64_t offset);

private:
    int64_t size_;
    int64_t askFrom_;
    DataRun known_;
    bool unanswered_ = false;
};

// Past its first MiB a file read whole asks where its data lies: below that a sparse file saves
// too little to pay for the asking.
inline constexpr int64_t kAskForDataFrom = int64_t{1} << 20;

} // namespace vellicor
