// The CLI's closing line after a removal, on real disks: what came back for certain, what may
// have where the file system cannot tell, and what something else still holds.
#include "support/cli_support.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace vellicor {
namespace {

using testing::CliResult;
using testing::runCli;
using testing::TempTree;

const std::string kThreeMiB = testing::patternBytes(3 << 20, 5);

// Two equal files in top/set; with clones, each also cloned outside it, so that whichever
// goes shares its extents with a file the run never sees.
void layPair(const TempTree& tree, bool clones) {
    const std::string top = tree.path("disk");
    tree.file("disk/set/a", kThreeMiB);
    tree.file("disk/set/b", kThreeMiB);
    if (!clones) return;
    ::sync();
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(testing::run("cp --reflink=always " +
                                 testing::shellQuoted(top + "/set/" + name) + " " +
                                 testing::shellQuoted(top + "/clone-" + name)));
}

TEST(CliFreedTest, TheClosingLineSaysWhatCameBack) {
    SKIP_WITHOUT_CLI();
    const struct Case {
        const char* name;
        bool fuse;
        bool clones;
        std::string said;
    } cases[] = {
        {"btrfs, nothing else holds the copy", false, false,
         "Deleted 1 copy; 3.0 MiB (3,145,728 bytes) freed.\n"},
        {"btrfs, a clone outside the set shares the copy", false, true,
         "Deleted 1 copy; 0 bytes freed; 3.0 MiB (3,145,728 bytes) still held elsewhere by 1 "
         "copy (other names, shared extents or an overlay's lower layer).\n"},
        {"a FUSE disk", true, false,
         "Deleted 1 copy; 0 bytes freed for certain, up to 3.0 MiB (3,145,728 bytes) with 1 copy "
         "whose file system cannot tell whether its blocks are shared.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string top = tree.folder("disk"), point = tree.folder("point");
        std::unique_ptr<testing::LoopMount> disk;
        std::unique_ptr<testing::FuseMirror> mirror;
        std::string scanned = top + "/set";
        if (c.fuse) {
            layPair(tree, false);
            mirror = std::make_unique<testing::FuseMirror>(VELLICOR_TEST_SUPPORT "/fuse_mirror.py",
                                                           top, point);
            if (!mirror->ok()) {
                std::cerr << "skipped " << c.name << ": " << mirror->why() << "\n";
                continue;
            }
            scanned = point + "/set";
        } else {
            disk = std::make_unique<testing::LoopMount>(top, "btrfs", 120, "-q");
            if (!disk->ok()) {
                std::cerr << "skipped " << c.name << ": " << disk->why() << "\n";
                continue;
            }
            layPair(tree, c.clones);
        }
        const CliResult result = runCli({"--delete", "--yes", scanned});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace vellicor
