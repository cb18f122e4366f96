// Overlay mounts read from mountinfo: escapes and relative layers on sample lines, and a real
// overlay mount whose layers are found again by device and inode.
#include "platform/mount_info.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vellicor {
namespace {

using testing::TempTree;

// Checks overlay mounts in two stages: mountinfo text is parsed into mounts with their layers, and
// the layers are then matched to real folders. Parsing keeps each layer's text as given and leaves
// resolved false; resolving supplies the path, device and inode. The live test compares those with
// stat, and skips where the system refuses the mount. The last test calls the resolving step
// directly on a mount built by hand.
TEST(MountInfo, OverlayLinesGiveTheirDeviceMountPointAndLayers) {
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "48 28 0:41 / /tmp/a\\040b/merged rw,relatime shared:5 master:2 - overlay overlay "
        "rw,lowerdir=l/one:l/tw\\134:o::data,upperdir=/abs/up\\054per,workdir=/abs/work,uuid=on\n"
        "49 28 0:42 / /x rw - overlay none rw,lowerdir+=/lo,datadir+=/da,upperdir=/u,workdir=/w\n";
    const std::vector<OverlayMount> mounts = parseOverlayMounts(text);
    // The ext4 line is dropped, leaving two of the three.
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].device, makedev(0, 41));
    EXPECT_EQ(mounts[0].mountPoint, "/tmp/a b/merged");
    struct Expected {
        LayerRole role;
        std::string given;
    };
    // Unescaping happens in two rounds: \134 becomes a backslash, which then stops the colon after
    // it from splitting the list, so l/tw\134:o ends as l/tw:o. The double colon before data adds
    // no empty layer. \054 turns into a comma without cutting the upperdir option short.
    const std::vector<Expected> layers = {{LayerRole::Lower, "l/one"},
                                          {LayerRole::Lower, "l/tw:o"},
                                          {LayerRole::Lower, "data"},
                                          {LayerRole::Upper, "/abs/up,per"},
                                          {LayerRole::Work, "/abs/work"}};
    ASSERT_EQ(mounts[0].layers.size(), layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_EQ(mounts[0].layers[i].role, layers[i].role) << i;
        EXPECT_EQ(mounts[0].layers[i].given, layers[i].given) << i;
    }
    // One layer each from lowerdir+=, datadir+=, upperdir and workdir.
    EXPECT_EQ(mounts[1].layers.size(), 4u);
    EXPECT_FALSE(mounts[0].resolved);
}

// Mounts with relative layer options, the way container storage does, and finds the mount
// among this process's mounts with every layer resolved.
TEST(MountInfo, RealOverlayWithRelativeLayersIsResolved) {
    TempTree tree;
    for (const char* folder : {"store/l/low", "store/up", "store/work", "store/merged"})
        tree.folder(folder);
    char* cwd = ::getcwd(nullptr, 0);
    // The kernel looks up relative layers from the caller's working directory, so the mount call
    // has to run inside store.
    ASSERT_EQ(::chdir(tree.path("store").c_str()), 0);
    const int mounted =
        ::mount("overlay", "merged", "overlay", 0, "lowerdir=l/low,upperdir=up,workdir=work");
    // Saved at once, because chdir and free may overwrite errno before the skip message uses it.
    const int error = errno;
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
    if (mounted != 0) GTEST_SKIP() << "overlay mount refused: " << std::strerror(error);
    const std::string mountPoint = tree.path("store/merged");
    // Read while the overlay is still mounted; it is detached before the assertions, so a failing
    // one leaves no mount inside the temp tree.
    std::vector<OverlayMount> mounts = overlayMounts();
    ::umount2(mountPoint.c_str(), MNT_DETACH);

    const auto found = std::find_if(mounts.begin(), mounts.end(), [&](const OverlayMount& m) {
        return m.mountPoint == mountPoint;
    });
    ASSERT_NE(found, mounts.end());
    EXPECT_TRUE(found->resolved);
    for (const OverlayLayer& layer : found->layers) {
        struct stat st {};
        ASSERT_EQ(::stat(layer.path.c_str(), &st), 0) << layer.path;
        EXPECT_EQ(layer.device, st.st_dev);
        EXPECT_EQ(layer.inode, st.st_ino);
    }
    EXPECT_EQ(found->layers[0].path, tree.path("store/l/low"));
}

TEST(MountInfo, LayersThatFitNoFolderLeaveTheMountUnresolved) {
    TempTree tree;
    OverlayMount mount;
    mount.mountPoint = tree.path("merged");
    // The upper folder exists beside the mount point but gone/low exists nowhere, and the mount as
    // a whole stays unresolved.
    mount.layers = {{LayerRole::Lower, "gone/low", {}, 0, 0}, {LayerRole::Upper, "up", {}, 0, 0}};
    tree.folder("up");
    resolveLayers(mount);
    EXPECT_FALSE(mount.resolved);
}

} // namespace
} // namespace vellicor
