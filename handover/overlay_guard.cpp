// Pairs across an overlay view and its layers.
#include "handover/overlay_guard.h"

#include <sys/stat.h>

namespace vellicor {

// Finds each folder's overlay by device number among the mounts held since construction, then
// tests the opposite folder against that overlay's layers. check does this in both directions,
// since either side may be the view.
OverlayGuard::OverlayGuard() : mounts_(overlayMounts()) {}

const OverlayMount* OverlayGuard::viewOf(int folder) const {
    struct stat st {};
    if (mounts_.empty() || ::fstat(folder, &st) != 0) return nullptr;
    for (const OverlayMount& mount : mounts_)
        if (mount.device == st.st_dev) return &mount;
    return nullptr;
}

Check OverlayGuard::joined(const OverlayMount& view, int otherFolder) const {
    if (!view.resolved) return {Reason::OverlayView, 0};
    std::vector<FolderIdentity> layers;
    for (const OverlayLayer& layer : view.layers)
        layers.push_back({layer.path, layer.device, layer.inode});
    const Check below = checkNotProtected(otherFolder, layers);
    // Only a hit below a layer is renamed to OverlayView; other refusals pass through with their
    // own reason.
    if (below.reason == Reason::BelowProtected) return {Reason::OverlayView, 0};
    return below;
}

Check OverlayGuard::check(int copyFolder, int keptFolder) const {
    const OverlayMount* copyView = viewOf(copyFolder);
    const OverlayMount* keptView = viewOf(keptFolder);
    // Equal pointers mean the same view or, when both are null, no overlay found for either
    // folder.
    if (copyView == keptView) return {};
    if (copyView)
        if (Check refused = joined(*copyView, keptFolder)) return refused;
    if (keptView)
        if (Check refused = joined(*keptView, copyFolder)) return refused;
    return {};
}

} // namespace vellicor
