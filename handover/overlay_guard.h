// Views are not copies of what they show: a pair that joins an overlay mount with a folder
// that may be one of its layers is left alone, since deleting either side can take the other.
// A folder is in a layer when a climb through ".." meets the layer, or when the layer's place
// holds the folder's (a bind mount of a folder inside a layer, reached from anywhere).
#pragma once

#include "handover/copy_checks.h"
#include "platform/folder_place.h"
#include "platform/mount_info.h"

#include <vector>

namespace vellicor {

class OverlayGuard {
public:
    // The overlay mounts of the placer's reading of the mount table, for one run.
    explicit OverlayGuard(Placer& placer);
    OverlayGuard(std::vector<OverlayMount> mounts, Placer& placer);

    // The open folder of one of the two files, with the path it was opened by.
    struct Side {
        int folder;
        std::string_view path;
    };
    // Refuses the pair when one side is in an overlay's view and the other is not in the same
    // view, and either that overlay's layers are unknown or the other side lies in one of them.
    Check check(Side copy, Side kept) const;

    // Whether deleting the file leaf of the open folder gives its blocks back as far as
    // overlays tell: LowerLayer when the folder is in an overlay's view and the upper layer
    // holds nothing but a whiteout at the file's place (or the overlay has no upper layer),
    // Unknown when that place cannot be found, Certain otherwise. Ask before the file's name
    // changes: a rename in the view copies a lower file up.
    Freeing layerFreeing(Side folder, std::string_view leaf) const;

private:
    struct View {
        OverlayMount mount;
        std::vector<FolderIdentity> layers; // by device and inode
        std::vector<Place> places;          // by place; empty when one could not be found
    };
    const View* viewOf(int folder) const;
    Check joined(const View& view, Side other) const;

    std::vector<View> views_;
    Placer* placer_;
};

} // namespace vellicor
