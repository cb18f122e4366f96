// SEEK_DATA and SEEK_HOLE, with what each answer means for a read of the recorded size.
#include "platform/data_runs.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {

// Tells a reader which bytes to read next. DataRuns::from answers from its remembered run where it
// can, else through findData, which seeks to the next data and then to the hole that ends it;
// jointRun merges the runs of files read in step.
DataFound findData(int fd, int64_t offset, int64_t size) {
    const DataFound allData{{offset, size}, false};
    if (offset >= size) return {{size, size}, true};
    const off_t start = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (start < 0) {
        if (errno != ENXIO) return allData;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size < size) return {{offset, size}, true};
        return {{size, size}, true};
    }
    if (start >= size) return {{size, size}, true}; // data only past the size: it grew
    const off_t hole = ::lseek(fd, start, SEEK_HOLE);
    // A failed seek gives -1, which is below start, so the run then reaches to size. A hole past
    // size is clipped: start 40, hole 120 and size 100 give [40, 100).
    const int64_t end = hole < start ? size : std::min<int64_t>(hole, size);
    return {{start, end}, true};
}

DataRun jointRun(std::span<const DataRun> runs) {
    if (runs.empty()) return {};
    DataRun joint = runs.front();
    for (const DataRun& run : runs.subspan(1)) {
        // An earlier start replaces the run whole, end included: [10, 30), [5, 8) and [5, 12) give
        // [5, 12).
        if (run.start < joint.start)
            joint = run;
        else if (run.start == joint.start)
            joint.end = std::max(joint.end, run.end);
    }
    return joint;
}

DataRun DataRuns::from(int fd, int64_t offset) {
    if (offset < askFrom_ || unanswered_) return {offset, size_};
    if (known_.start <= offset && offset < known_.end) return {offset, known_.end};
    const DataFound found = findData(fd, offset, size_);
    unanswered_ = !found.answered;
    known_ = found.run;
    return found.run;
}

} // namespace vellicor
