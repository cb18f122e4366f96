// Overlay mounts as /proc/self/mountinfo shows them, with each layer folder found again by
// device and inode, so that a view and the layers it is made of are never taken for copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor {

enum class LayerRole : uint8_t { Upper, Lower, Work };

struct OverlayLayer {
    LayerRole role = LayerRole::Lower;
    std::string given; // the option's path, unescaped, as the mount was given it (maybe relative)
    std::string path;  // absolute; empty until resolved
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct OverlayMount {
    // The mount's device (major:minor of mountinfo): what fstat gives for the merged view's
    // folders. Its files may report the device of the layer they come from.
    uint64_t device = 0;
    std::string mountPoint; // absolute, unescaped
    std::vector<OverlayLayer> layers;
    // Every layer was found as a folder with a known device and inode. When false, nothing
    // tells which folders the view is made of: treat anything joined with it with suspicion.
    bool resolved = false;
};

// The overlay mounts of a mountinfo text, in its order; layers not resolved yet.
std::vector<OverlayMount> parseOverlayMounts(std::string_view mountinfo);

// Finds the layer folders: absolute options as they are, relative ones against the one
// ancestor of the mount point below which all of them exist and the work folder holds the
// "work" folder the kernel makes there. Sets resolved only when every layer was found.
void resolveLayers(OverlayMount& mount);

// The overlay mounts of this process's mount namespace, resolved; empty when there are none
// or mountinfo cannot be read.
std::vector<OverlayMount> overlayMounts();

} // namespace vellicor
