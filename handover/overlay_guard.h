// Views are not copies of what they show: a pair that joins an overlay mount with a folder
// that may be one of its layers is left alone, since deleting either side can take the other.
#pragma once

#include "handover/copy_checks.h"
#include "platform/mount_info.h"

#include <vector>

namespace vellicor {

class OverlayGuard {
public:
    // Reads this process's overlay mounts once, for one run.
    OverlayGuard();
    explicit OverlayGuard(std::vector<OverlayMount> mounts) : mounts_(std::move(mounts)) {}

    // copyFolder and keptFolder are the open folders of the two files. Refuses the pair when
    // one side is in an overlay's view and the other is not in the same view, and either that
    // overlay's layers are unknown or the other side lies below one of them.
    Check check(int copyFolder, int keptFolder) const;

private:
    const OverlayMount* viewOf(int folder) const;
    Check joined(const OverlayMount& view, int otherFolder) const;

    std::vector<OverlayMount> mounts_;
};

} // namespace vellicor
