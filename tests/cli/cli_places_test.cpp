// vellicor-cli with FOLDERs and protected folders named otherwise than the disk lists them: on
// an exFAT stick through exfat-fuse, which opens every spelling of a name under an inode
// number of its own, and through a FUSE mirror that opens a name its folder lists twice but
// for case; and with bind views of a protected folder through --apply.
#include "support/cli_support.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellicor::testing {
namespace {

const std::string kPhoto = patternBytes(6000, 7);

class CliStickTest : public ::testing::Test {
protected:
    void SetUp() override {
        stick = tree.folder("stick");
        mount.emplace(stick);
        if (!mount->ok()) GTEST_SKIP() << mount->why();
        for (const char* folder : {"/Photos", "/Other"})
            ASSERT_EQ(::mkdir((stick + folder).c_str(), 0755), 0);
        writeTo(stick + "/Other/a.jpg");
        writeTo(stick + "/Photos/a.jpg");
    }
    void TearDown() override { mount.reset(); }
    static void writeTo(const std::string& path) {
        std::ofstream(path, std::ios::binary) << kPhoto;
    }

    TempTree tree;
    std::string stick;
    std::optional<ExfatFuseMount> mount;
};

// The protected folder spelt otherwise than the stick lists it still protects what lies in it;
// the copy elsewhere goes, though the rule alone would keep it (its path is the shorter).
TEST_F(CliStickTest, AProtectedFolderSpeltInAnotherCaseStillProtects) {
    SKIP_WITHOUT_CLI();
    for (const char* spelling : {"/photos", "/PHOTOS"}) {
        SCOPED_TRACE(spelling);
        const CliResult result = runCli(
            {"--keep-in", stick + spelling, "--keep", "shortest-path", "--delete", "--yes", stick});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(bytesOf(stick + "/Photos/a.jpg"), kPhoto) << result.err;
        EXPECT_FALSE(std::ifstream(stick + "/Other/a.jpg").good()) << result.err;
        writeTo(stick + "/Other/a.jpg");
    }
}

// Two spellings of one folder are one FOLDER: walked once, so no file is a copy of itself.
TEST_F(CliStickTest, TwoSpellingsOfOneFolderAreWalkedOnce) {
    SKIP_WITHOUT_CLI();
    const CliResult result = runCli({stick + "/Photos", stick + "/PHOTOS"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "") << "no file is listed as a copy of itself";
    EXPECT_NE(
        result.err.find("note: " + stick + "/PHOTOS: already walked below " + stick + "/Photos"),
        std::string::npos)
        << result.err;
}

// A spelling that several listed names match but for case: the FOLDER, or the protected
// folder, is refused before anything is scanned.
TEST(CliPlacesTest, ASpellingThatCouldMeanSeveralFoldersIsRefused) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("disk/Photos/a.jpg", kPhoto);
    tree.file("disk/PHOTOS/a.jpg", kPhoto);
    const std::string point = tree.folder("mirror");
    FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", tree.path("disk"), point, true);
    if (!mirror.ok()) GTEST_SKIP() << mirror.why();
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"a FOLDER", {point + "/photos"}, "cannot scan '" + point + "/photos': "},
        {"a protected folder",
         {"--keep-in", point + "/photos", "--delete", "--yes", point},
         "cannot protect '" + point + "/photos': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult result = runCli(c.args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("differ from it only in case"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(bytesOf(tree.path("disk/Photos/a.jpg")), kPhoto);
    EXPECT_EQ(bytesOf(tree.path("disk/PHOTOS/a.jpg")), kPhoto);
}

// The rows as a user meets them, scan and delete in one run: a bind view of a protected
// folder's subfolder met before the folder itself, and an overlay's lower layer reached
// through a bind view of a folder inside it, beside the overlay. Nothing that lies below the
// protected folder or in the layer goes; the run is no failure.
TEST(CliPlacesTest, DeleteNeverTakesAFileThroughAViewOfAProtectedFolderOrOfALayer) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("real/keep/sub/x", kPhoto);
    tree.file("free/y", kPhoto);
    tree.file("store/lower/sub/f", kPhoto);
    for (const char* folder : {"store/upper", "store/work", "store/merged"}) tree.folder(folder);
    const ScopedMount view = bindMount(tree.path("real/keep/sub"), tree.folder("views/sub"));
    const ScopedMount overlay = overlayAt(tree.path("store"), "merged");
    const ScopedMount layer = bindMount(tree.path("store/lower/sub"), tree.folder("layer"));
    if (!view.ok() || !overlay.ok() || !layer.ok())
        GTEST_SKIP() << "bind and overlay mounts need root and a willing kernel";

    const CliResult protectedRun =
        runCli({"--keep-in", tree.path("real/keep"), "--delete", "--yes", tree.path("free"),
                tree.path("views"), tree.path("real")});
    EXPECT_EQ(protectedRun.status, 0) << protectedRun.err;
    EXPECT_EQ(bytesOf(tree.path("real/keep/sub/x")), kPhoto) << protectedRun.err;
    EXPECT_FALSE(std::ifstream(tree.path("free/y")).good()) << "the one outside goes";

    const CliResult layerRun =
        runCli({"--delete", "--yes", tree.path("store/merged"), tree.path("layer")});
    EXPECT_EQ(layerRun.status, 0) << layerRun.err;
    EXPECT_EQ(layerRun.out, "") << "a layer's file is no copy of its view";
    EXPECT_NE(layerRun.err.find("note: " + tree.path("layer") + ": a layer of the overlay mount"),
              std::string::npos)
        << layerRun.err;
    EXPECT_EQ(bytesOf(tree.path("store/lower/sub/f")), kPhoto);
    EXPECT_EQ(bytesOf(tree.path("store/merged/sub/f")), kPhoto);
}

// --apply with a protected folder whose subfolder is bind-mounted where the plan reaches it:
// whether the plan carried the protected folder (and was edited to make the protected file a
// copy) or the protected folder was given to --apply itself, the file is left alone and named.
TEST(CliPlacesTest, ApplyLeavesAloneACopyReachedThroughAViewOfAProtectedFolder) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("real/keep/sub/x", kPhoto);
    tree.file("free/y", kPhoto);
    const ScopedMount view = bindMount(tree.path("real/keep/sub"), tree.folder("views/sub"));
    if (!view.ok()) GTEST_SKIP() << "bind mounts need root and a willing kernel";
    const std::string keep = tree.path("real/keep"), copy = tree.path("views/sub/x");
    const std::string plan = tree.path("plan.json");
    for (const bool inThePlan : {true, false}) {
        SCOPED_TRACE(inThePlan ? "protected in the plan" : "protected by --apply");
        std::vector<std::string> scan{"--json", tree.path("free"), tree.path("views")};
        if (inThePlan) scan.insert(scan.begin(), {"--keep-in", keep});
        const CliResult written = runCli(scan);
        ASSERT_EQ(written.status, 0) << written.err;
        nlohmann::json document = nlohmann::json::parse(written.out);
        ASSERT_EQ(document["groups"].size(), 1u);
        nlohmann::json& group = document["groups"][0];
        if (inThePlan) {
            EXPECT_EQ(group["keep"]["path"], copy) << "the protected file stays";
            std::swap(group["keep"], group["copies"][0]);
        }
        ASSERT_EQ(group["copies"][0]["path"], copy);
        std::ofstream(plan) << document.dump();
        std::vector<std::string> apply{"--apply", plan, "--delete", "--yes"};
        if (!inThePlan) apply.insert(apply.end(), {"--keep-in", keep});

        const CliResult result = runCli(apply);

        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("left alone: " + copy +
                                  ": the copy lies below a protected "
                                  "folder"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(bytesOf(tree.path("real/keep/sub/x")), kPhoto);
        EXPECT_EQ(bytesOf(tree.path("free/y")), kPhoto);
    }
}

} // namespace
} // namespace vellicor::testing
