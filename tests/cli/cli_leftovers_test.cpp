// vellicor-cli over what earlier runs left: a disk's top after a --trash (its Trash holds a
// copy of what is still outside), and a private name of a run that was killed mid-copy.
#include "support/cli_support.h"
#include "support/killed_run.h"
#include "support/mounts.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

namespace fs = std::filesystem;

// Every file below folder (relative to it) whose path goes through a Trash folder of uid 0.
std::map<std::string, std::string> trashed(const std::string& top) {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : contents(top))
        if (name.starts_with(".Trash-0/")) files[name] = bytes;
    return files;
}

bool someFileOutsideHolds(const std::string& top, const std::string& bytes) {
    for (const auto& [name, held] : contents(top))
        if (!name.starts_with(".Trash-0/") && held == bytes) return true;
    return false;
}

struct TrashRow {
    const char* name;
    const char* rule;
    const char* action;
};

void PrintTo(const TrashRow& c, std::ostream* out) {
    *out << c.name;
}

const TrashRow kTrashRows[] = {
    {"FirstRuleTrash", "first", "--trash"},
    {"LongestPathTrash", "longest-path", "--trash"},
    {"LongestPathDelete", "longest-path", "--delete"},
};

class CliTrashTopTest : public ::testing::TestWithParam<TrashRow> {};

// A scan over a disk's top after an earlier --trash: the Trash's files are listed, but none is
// trashed or deleted again, none is kept while its set has a file outside (but by the rule
// first, whose choice stands: its copies are then left alone), and a copy of the data always
// stays outside the Trash. Two .trashinfo files alike are no copies of each other either.
TEST_P(CliTrashTopTest, TheTrashOfAnEarlierRunIsNeverTakenForCopies) {
    SKIP_WITHOUT_CLI();
    const TrashRow& c = GetParam();
    TempTree outer, home;
    const std::string top = outer.folder("disk");
    const LoopMount mount(top, "ext4", 16, "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string photo = patternBytes(6000, 3);
    for (const char* name : {"a/photo.jpg", "b/photo.jpg"}) {
        fs::create_directories(fs::path(top + "/" + name).parent_path());
        std::ofstream(top + "/" + name, std::ios::binary) << photo;
    }
    const std::string dataHome = "XDG_DATA_HOME=" + home.root().string();
    CliRun first;
    first.args = {"--trash", "--yes", top};
    first.env = {dataHome};
    const CliResult earlier = runCli(first);
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    const std::string info = top + "/.Trash-0/info/photo.jpg.trashinfo";
    ASSERT_TRUE(fs::exists(info)) << "the first run trashed into the disk's own Trash";
    // A desktop that trashed the same name twice within a second writes its notes alike.
    fs::copy_file(info, top + "/.Trash-0/info/photo.jpg.2.trashinfo");
    fs::create_directories(top + "/c");
    std::ofstream(top + "/c/photo.jpg", std::ios::binary) << photo;
    const std::map<std::string, std::string> inTrash = trashed(top);

    CliRun again;
    again.args = {c.action, "--yes", "--keep", c.rule, top};
    again.env = {dataHome};
    const CliResult result = runCli(again);

    EXPECT_EQ(result.status, 1) << "the Trash's copies are left alone: " << result.err;
    for (const auto& [name, bytes] : inTrash)
        EXPECT_EQ(trashed(top).count(name) ? trashed(top).at(name) : "(gone)", bytes) << name;
    EXPECT_TRUE(someFileOutsideHolds(top, photo)) << result.err;
    EXPECT_NE(result.err.find("left alone: " + top + "/.Trash-0/info/photo.jpg"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find(top + "/.Trash-0/files/photo.jpg\n"), std::string::npos)
        << "listed as every file: " << result.out;
    const std::string kept = keptOfSetWith(result.out, "/c/photo.jpg");
    if (c.rule != std::string("first")) {
        EXPECT_EQ(kept.find("/.Trash-0/"), std::string::npos) << result.out;
    } else if (kept.find("/.Trash-0/") != std::string::npos) {
        EXPECT_NE(result.err.find("emptying the Trash would lose the data"), std::string::npos)
            << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, CliTrashTopTest, ::testing::ValuesIn(kTrashRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed with a copy under its private name, then another run before --recover: the
// private name is named with the command that puts it back, left alone with its reason, and
// the journal stays, so --recover still puts the copy back under its name.
TEST(CliLeftoversTest, APrivateNameOfAStoppedRunWaitsForRecover) {
    SKIP_WITHOUT_CLI();
    TempTree tree, home;
    const std::string bytes = patternBytes(5000, 8);
    const std::string copy = tree.file("sub/copy", bytes), kept = tree.file("kept", bytes);
    TFileTree copyTree;
    record(copyTree.AddGroup().Files, copy);
    record(copyTree.First()->Files, kept);
    ::setenv("XDG_DATA_HOME", home.root().c_str(), 1);
    ASSERT_TRUE(handOverKilledAt(RacePoint::BeforeFinish, copyTree, Way::Trash));
    ::unsetenv("XDG_DATA_HOME");
    std::string hidden;
    for (const auto& entry : fs::directory_iterator(tree.path("sub")))
        if (entry.path().extension() != ".journal") hidden = entry.path().string();
    ASSERT_NE(hidden.find("/.vellicor-"), std::string::npos) << hidden;

    CliRun run;
    run.args = {"--trash", "--yes", "--keep", "shortest-path", tree.root().string()};
    run.env = {"XDG_DATA_HOME=" + home.root().string()};
    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string& line :
         {"note: " + hidden + ": left by a stopped run: run vellicor-cli --recover " +
              tree.path("sub"),
          "left alone: " + hidden + ": left by a stopped run: run vellicor-cli --recover"})
        EXPECT_NE(("\n" + result.err).find("\n" + line + "\n"), std::string::npos)
            << line << "\nin:\n"
            << result.err;
    EXPECT_EQ(bytesOf(hidden), bytes);
    EXPECT_TRUE(fs::exists(hidden + ".journal"));

    // As the run that left it: its journal names the Trash of that run's home.
    CliRun recover;
    recover.args = {"--recover", tree.root().string()};
    recover.env = run.env;
    const CliResult recovered = runCli(recover);
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_EQ(bytesOf(copy), bytes);
    EXPECT_EQ(bytesOf(kept), bytes);
}

// A plan judges a file's Trash as a scan does, by its path below the plan's FOLDER: made from a
// folder above a Trash, the Trash's copy is left alone; made from a folder inside the Trash,
// where the user chose to look, its files are ordinary copies.
TEST(CliLeftoversTest, APlanJudgesTheTrashBelowItsFolder) {
    SKIP_WITHOUT_CLI();
    struct Row {
        const char* name;
        const char* folder; // below the tree, the FOLDER the plan is made from
        bool copyLeftAlone;
    };
    for (const Row& row : {Row{"above the Trash", "", true},
                           Row{"inside the Trash", ".local/share/Trash/files", false}}) {
        SCOPED_TRACE(row.name);
        TempTree tree, home;
        const std::string bytes = patternBytes(5000, 4);
        // "a" sorts first, so the rule first keeps it and the Trash's file is the copy.
        tree.file(".local/share/Trash/files/a", bytes);
        const std::string inTrash = tree.file(".local/share/Trash/files/b", bytes);
        tree.file(".local/share/Trash/files/c", patternBytes(5000, 5));
        const std::string folder = tree.path(row.folder);
        CliRun scan;
        scan.args = {"--json", "--keep", "shortest-path", folder};
        scan.env = {"XDG_DATA_HOME=" + home.root().string()};
        const CliResult planned = runCli(scan);
        ASSERT_EQ(planned.status, 0) << planned.err;
        const std::string plan = tree.file("plan.json", planned.out);

        CliRun apply;
        apply.args = {"--apply", plan, "--delete", "--yes"};
        apply.env = scan.env;
        const CliResult result = runCli(apply);

        const bool gone =
            !fs::exists(inTrash) || !fs::exists(tree.path(".local/share/Trash/files/a"));
        EXPECT_EQ(gone, !row.copyLeftAlone) << result.err;
        EXPECT_EQ(result.status, row.copyLeftAlone ? 1 : 0) << result.err;
    }
}

} // namespace
} // namespace vellicor::testing
