// vellicor-cli --apply acts only below the FOLDERs its plan was made from: a plan extended with
// a path outside them, up through "..", through a linked folder or a file named twice is
// refused whole or has that path left alone, at any depth; and a FOLDER another user pointed
// elsewhere after the plan was made refuses the plan.
#include "support/cli_plan_support.h"
#include "support/cli_support.h"
#include "support/deep_folder.h"
#include "support/temp_tree.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace vellicor::testing {
namespace {

using Json = nlohmann::json;

// tree/ holds one set of four files, one of them deeper than PATH_MAX; outside/secret.jpg,
// with the same bytes, is root's and in no FOLDER of the plan.
class PlanConfinementFixture : public ::testing::Test {
public: // the cases' edits reach in
    void SetUp() override {
        bytes = patternBytes(4000, 5);
        for (const char* name : {"tree/photos/a.jpg", "tree/photos/b.jpg", "tree/backup/a.jpg"})
            tree.file(name, bytes);
        deep = std::make_unique<DeepFolder>(tree.folder("tree/deep"));
        deepCopy = deep->file("copy.jpg", bytes);
        secret = tree.file("outside/secret.jpg", bytes);
        // The deep copy never stays, so that it is the one reached through the stretches.
        const CliResult written = runCli({"--json", "--keep", "shortest-path", tree.path("tree")});
        ASSERT_EQ(written.status, 0) << written.err;
        plan = Json::parse(written.out);
        ASSERT_EQ(plan.at("groups").size(), 1u);
        ASSERT_EQ(plan["groups"][0]["copies"].size(), 3u);
    }

    CliResult apply(const Json& edited) {
        const std::string file = tree.file("plan.json", edited.dump());
        return runCli({"--apply", file, "--delete", "--yes"});
    }
    Json& copies() { return plan["groups"][0]["copies"]; }
    // The set's files still in tree/ (the deep one counted by its descriptor).
    size_t setFilesLeft() const {
        return contents(tree.path("tree")).size() + (deep->exists("copy.jpg") ? 1 : 0);
    }

    TempTree tree;
    std::unique_ptr<DeepFolder> deep;
    std::string bytes, deepCopy, secret;
    Json plan;
};

struct ConfinementCase {
    const char* name;
    // Extends the plan; returns the path it added (the one that must not be acted on).
    std::function<std::string(PlanConfinementFixture&)> extend;
    int status;       // 2: refused whole; 1: the added path left alone, the rest acted on
    std::string says; // a refusal's words
};

void PrintTo(const ConfinementCase& c, std::ostream* out) {
    *out << c.name;
}

std::string addCopy(PlanConfinementFixture& f, const std::string& path, const std::string& real) {
    f.copies().push_back(planFile(path, real));
    return path;
}

const ConfinementCase kConfinementCases[] = {
    {"APathOutsideEveryFolder",
     [](PlanConfinementFixture& f) { return addCopy(f, f.secret, f.secret); }, 2,
     "groups[0].copies[3].path lies outside every FOLDER of the plan: "},
    {"APathUpOutOfItsFolder",
     [](PlanConfinementFixture& f) {
         return addCopy(f, f.tree.path("tree/../outside/secret.jpg"), f.secret);
     },
     2, "groups[0].copies[3].path leads up out of its FOLDER through \"..\": "},
    {"APathDeeperThanPathMaxUpOutOfItsFolder",
     [](PlanConfinementFixture& f) {
         std::string up;
         for (std::string_view rest = f.deep->path(); rest.size() > f.tree.path("tree").size();
              rest = rest.substr(0, rest.rfind('/')))
             up += "../";
         return addCopy(f, f.deep->path() + "/" + up + "../outside/secret.jpg", f.secret);
     },
     2, "groups[0].copies[3].path leads up out of its FOLDER through \"..\": "},
    {"TheKeptFileOutsideEveryFolder",
     [](PlanConfinementFixture& f) {
         f.plan["groups"][0]["keep"] = planFile(f.secret, f.secret);
         return f.secret;
     },
     2, "groups[0].keep.path lies outside every FOLDER of the plan: "},
    {"TheFolderItselfAsACopy",
     [](PlanConfinementFixture& f) {
         const std::string folder = f.tree.path("tree");
         return addCopy(f, folder, folder);
     },
     2, "groups[0].copies[3].path is a FOLDER of the plan, not a file below it: "},
    {"AnotherNameOfAFileThePlanNames",
     [](PlanConfinementFixture& f) {
         const std::string second = f.tree.path("tree/photos/second-name.jpg");
         EXPECT_EQ(::link(f.tree.path("tree/photos/b.jpg").c_str(), second.c_str()), 0);
         return addCopy(f, second, second);
     },
     2, " (the same device and inode): "},
    {"APathThroughALinkedFolder",
     [](PlanConfinementFixture& f) {
         EXPECT_EQ(::symlink("../outside", f.tree.path("tree/escape").c_str()), 0);
         return addCopy(f, f.tree.path("tree/escape/secret.jpg"), f.secret);
     },
     1, ""},
    {"APathDeeperThanPathMaxThroughALinkedFolder",
     [](PlanConfinementFixture& f) {
         const std::string link = f.deep->link("escape", f.tree.path("outside"));
         EXPECT_GT(link.size(), size_t{PATH_MAX});
         return addCopy(f, link + "/secret.jpg", f.secret);
     },
     1, ""},
};

class CliPlanConfinementTest : public PlanConfinementFixture,
                               public ::testing::WithParamInterface<ConfinementCase> {};

TEST_F(PlanConfinementFixture, APlanAsWrittenReachesACopyDeeperThanPathMax) {
    SKIP_WITHOUT_CLI();
    ASSERT_GT(deepCopy.size(), size_t{PATH_MAX});

    const CliResult result = apply(plan);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Deleted 3 copies;"), std::string::npos) << result.err;
    EXPECT_EQ(setFilesLeft(), 1u);
    EXPECT_FALSE(deep->exists("copy.jpg"));
}

TEST_P(CliPlanConfinementTest, NothingOutsideTheFoldersIsActedOn) {
    SKIP_WITHOUT_CLI();
    const ConfinementCase& c = GetParam();
    const std::string added = c.extend(*this);

    const CliResult result = apply(plan);

    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(bytesOf(secret), bytes) << "the file outside the FOLDER stays";
    if (c.status == 2) {
        EXPECT_NE(result.err.find(c.says + added), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("; nothing touched\n"), std::string::npos) << result.err;
        EXPECT_TRUE(deep->exists("copy.jpg"));
        EXPECT_GE(setFilesLeft(), 4u) << "nothing touched";
        return;
    }
    EXPECT_NE(result.err.find("left alone: " + added + ": "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Deleted 3 copies;"), std::string::npos) << "the rest go";
    EXPECT_FALSE(deep->exists("copy.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Extensions, CliPlanConfinementTest, ::testing::ValuesIn(kConfinementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another user who may write the folder that holds the FOLDER moves it away once the plan is
// made and puts a link to a folder of root's in its place.
TEST(CliPlanFolderTest, AFolderAnotherUserPointedElsewhereRefusesThePlan) {
    SKIP_WITHOUT_CLI();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the plan is root's, the stranger uid 65534";
    TempTree tree;
    ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0); // a shared folder without the sticky bit
    const std::string bytes = patternBytes(3000, 9);
    for (const char* name : {"tree/a.jpg", "tree/b.jpg", "decoy/a.jpg", "decoy/b.jpg"})
        tree.file(name, bytes);
    const CliResult written = runCli({"--json", tree.path("tree")});
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string planFile = tree.file("plan.json", written.out);
    ASSERT_TRUE(passesUnprivileged([&] {
        return ::rename(tree.path("tree").c_str(), tree.path("moved").c_str()) == 0 &&
               ::symlink("decoy", tree.path("tree").c_str()) == 0;
    }));

    const CliResult result = runCli({"--apply", planFile, "--delete", "--yes"});

    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("its FOLDER '" + tree.path("tree") +
                              "' is not the folder the plan was made from"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(contents(tree.path("decoy")).size(), 2u);
    EXPECT_EQ(contents(tree.path("moved")).size(), 2u);
}

} // namespace
} // namespace vellicor::testing
