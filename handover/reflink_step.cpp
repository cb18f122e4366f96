// The FIDEDUPERANGE loop of a reflink.
#include "handover/reflink_step.h"

#include "catalogue/checked.h"
#include "platform/file_attributes.h"
#include "platform/safe_delete.h"

namespace vellicor {

Check reflinkCapable(int keptFd, int copyFd) {
    const ShareResult result = shareRange(keptFd, 0, copyFd, 0, 0);
    if (result.error != 0) return {Reason::NoReflink, result.error};
    return {};
}

// An empty result means only that sharing was not proven: a failed reading of either file ends
// here the same way as differing ranges, so AlreadyShared needs two complete, equal readings.
Check alreadyShared(int keptFd, int copyFd, int64_t size) {
    const auto bytes = static_cast<uint64_t>(size);
    const ExtentsReading kept = readExtents(keptFd, bytes);
    if (kept.error || kept.unplaced) return {};
    const ExtentsReading copy = readExtents(copyFd, bytes);
    if (copy.error || copy.unplaced || copy.ranges != kept.ranges) return {};
    return {Reason::AlreadyShared, 0};
}

// Both files are walked at the same offset, each pass starting where the last one stopped: with
// size 100 and a first call that shares 60, the second asks for 40 from offset 60. A size of 0
// succeeds without a call.
Check shareAll(int keptFd, int copyFd, int64_t size, int64_t& shared) {
    shared = 0;
    while (shared < size) {
        const auto offset = static_cast<uint64_t>(shared);
        const ShareResult result =
            shareRange(keptFd, offset, copyFd, offset, static_cast<uint64_t>(size - shared));
        // Ranges shared by earlier passes stay counted in shared.
        if (result.differs) return {Reason::ContentDiffers, 0};
        if (result.error != 0) return {Reason::ReflinkRefused, result.error};
        if (result.shared == 0) return {Reason::ReflinkRefused, 0}; // no progress: never spin
        shared = checkedAdd(shared, static_cast<int64_t>(result.shared));
    }
    return {};
}

} // namespace vellicor
