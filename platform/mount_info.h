// The mounts of /proc/self/mountinfo: each mount's file system and the folder of it that the
// mount shows, and the overlay mounts with each layer folder found again by device and inode, so
// that a view and the layers it is made of are never taken for copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor {

// One line of mountinfo.
struct MountEntry {
    uint64_t id = 0;
    uint64_t device = 0; // its file system's major:minor
    std::string root;    // the folder of that file system it shows, from the file system's root
    std::string point;   // where it is mounted, in this process's view
    std::string type;    // the file system type ("ext4", "overlay", "fuseblk"...)
};

// One reading of a mount table. Mount ids are reused once a mount goes, so a reading answers
// only for the run that made it.
class MountTable {
public:
    MountTable() = default; // nothing known: every lookup fails
    // The table of this process's mount namespace; readable() is false when /proc does not
    // give it.
    static MountTable read();
    static MountTable parse(std::string_view mountinfo);

    bool readable() const { return readable_; }
    const MountEntry* byId(uint64_t id) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<MountEntry> mounts_; // by id, ascending
    bool readable_ = false;
};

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

// The overlay mounts of the table, resolved; empty when there are none or mountinfo cannot be
// read.
std::vector<OverlayMount> overlayMounts(const MountTable& table);
std::vector<OverlayMount> overlayMounts();

} // namespace vellicor
