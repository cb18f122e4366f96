// Pairs across an overlay view and its layers.
#include "handover/overlay_guard.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {

OverlayGuard::OverlayGuard(Placer& placer) : OverlayGuard(overlayMounts(placer.mounts()), placer) {}

// Builds one view per overlay mount. The placer is kept by pointer and asked again by later
// checks, so it must outlive the guard.
OverlayGuard::OverlayGuard(std::vector<OverlayMount> mounts, Placer& placer) : placer_(&placer) {
    for (OverlayMount& mount : mounts) {
        View view{std::move(mount), {}, {}};
        bool placed = view.mount.resolved;
        // The mount was moved into the view above, so its layers are read from there.
        for (const OverlayLayer& layer : view.mount.layers) {
            view.layers.push_back({layer.path, layer.device, layer.inode});
            // After one layer without a place the rest are not looked up, but their device and
            // inode are still recorded.
            if (!placed) continue;
            Placed where = placer.placeFolder(layer.path).where;
            placed = where.place.known();
            view.places.push_back(std::move(where.place));
        }
        // A partial list would let a folder in the unplaced layer pass; an empty one makes joined
        // refuse.
        if (!placed) view.places.clear();
        views_.push_back(std::move(view));
    }
}

// The result points into views_, so check can tell by comparing pointers whether two folders share
// a view.
const OverlayGuard::View* OverlayGuard::viewOf(int folder) const {
    struct stat st {};
    if (views_.empty() || ::fstat(folder, &st) != 0) return nullptr;
    for (const View& view : views_)
        if (view.mount.device == st.st_dev) return &view;
    return nullptr;
}

Check OverlayGuard::joined(const View& view, Side other) const {
    if (!view.mount.resolved || view.places.empty()) return {Reason::OverlayView, 0};
    const Check below = climbFinds(other.folder, view.layers);
    // The climb reports a layer it met as BelowProtected, which is reworded for overlays here; any
    // other refusal goes back as it came.
    if (below.reason == Reason::BelowProtected) return {Reason::OverlayView, 0};
    if (below) return below;
    const Placed where = placer_->placeOf(other.folder, other.path);
    // A folder that cannot be placed cannot be shown to lie outside the layers, so the pair is
    // refused.
    if (!where.place.known()) return {Reason::OverlayView, 0};
    for (const Place& layer : view.places)
        if (layer.holds(where.place)) return {Reason::OverlayView, 0};
    return {};
}

Check OverlayGuard::check(Side copy, Side kept) const {
    const View* copyView = viewOf(copy.folder);
    const View* keptView = viewOf(kept.folder);
    // Equal covers both sides in one view and both in none. With two different views, each is
    // tested against the other side.
    if (copyView == keptView) return {};
    if (copyView)
        if (Check refused = joined(*copyView, kept)) return refused;
    if (keptView)
        if (Check refused = joined(*keptView, copy)) return refused;
    return {};
}

Freeing OverlayGuard::layerFreeing(Side folder, std::string_view leaf) const {
    const View* view = viewOf(folder.folder);
    if (!view) return Freeing::Certain;
    const OverlayLayer* upper = nullptr;
    for (const OverlayLayer& layer : view->mount.layers)
        if (layer.role == LayerRole::Upper) upper = &layer;
    if (!upper) return Freeing::LowerLayer; // a read-only overlay: every file is a lower one
    const Placed where = placer_->placeOf(folder.folder, folder.path);
    if (upper->path.empty() || !where.place.known()) return Freeing::Unknown;
    // Rebuilds the file's path in the upper layer: upper "/up", place "/docs" and leaf "a.txt"
    // give "/up/docs/a.txt". A place of "/" adds nothing, which avoids a doubled slash.
    std::string inUpper = upper->path;
    if (where.place.path != "/") inUpper += where.place.path;
    inUpper += '/';
    inUpper += leaf;
    struct stat st {};
    // ENOENT means the view shows the file from a lower layer, which a delete in the view leaves
    // as it is. Other errors, such as EACCES, settle nothing and give Unknown.
    if (::fstatat(AT_FDCWD, inUpper.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Freeing::LowerLayer : Freeing::Unknown;
    // Overlayfs marks a deleted name in the upper layer with a character device numbered 0/0,
    // which holds no data of the file.
    const bool whiteout = S_ISCHR(st.st_mode) && st.st_rdev == 0;
    return whiteout ? Freeing::LowerLayer : Freeing::Certain;
}

} // namespace vellicor
