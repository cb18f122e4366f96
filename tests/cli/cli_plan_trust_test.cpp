// vellicor-cli --apply run by root on plans that another user could have written: a plan is
// obeyed exactly when nobody but its user and root can write it, whatever folder it lies in
// and whatever ACL it carries; a disk that keeps no modes is said, not refused.
#include "support/cli_plan_support.h"
#include "support/cli_support.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace vellicor::testing {
namespace {

using Json = nlohmann::json;

enum class Where : uint8_t {
    Beside, // in the tree's own temporary folder, which others may enter
    Tmp,    // straight in /tmp, where everyone may make files
    Home,   // in $HOME
};

struct TrustCase {
    const char* name;
    Where where;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* acl;     // setfacl -m entries, or nullptr
    bool throughLink;    // --apply is given a symbolic link to the plan
    bool strangersRun;   // uid 65534 runs --apply (a dry run) on it, not root
    const char* refusal; // the words that say which check failed; nullptr: the plan is used
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uid_t kRoot = 0;

const TrustCase kTrustCases[] = {
    {"RootsOwnPlanInTmpUnderUmask002", Where::Tmp, kRoot, kRoot, 0664, nullptr, false, false,
     nullptr},
    {"RootsOwnPlanInHome", Where::Home, kRoot, kRoot, 0644, nullptr, false, false, nullptr},
    {"RootsOwnPlanInHomeUnderUmask002", Where::Home, kRoot, kRoot, 0664, nullptr, false, false,
     nullptr},
    {"ALinkToRootsOwnPlan", Where::Beside, kRoot, kRoot, 0644, nullptr, true, false, nullptr},
    {"OthersMayWriteIt", Where::Tmp, kRoot, kRoot, 0666, nullptr, false, false,
     "others may write it (mode 0666)"},
    {"ALinkToAPlanOthersMayWrite", Where::Beside, kRoot, kRoot, 0666, nullptr, true, false,
     "others may write it (mode 0666)"},
    {"AGroupThatIsNotRootsOwnMayWriteIt", Where::Beside, kRoot, kNobody, 0664, nullptr, false,
     false,
     "its group nogroup (gid 65534) may write it (mode 0664), and that group is not your own "
     "private group"},
    {"AnotherUserOwnsIt", Where::Beside, kNobody, kNobody, 0644, nullptr, false, false,
     "it belongs to nobody (uid 65534), and only a plan of root's is used"},
    {"AnAclLetsAnotherUserWrite", Where::Beside, kRoot, kRoot, 0644, "u:nobody:rw", false, false,
     "its access ACL lets user nobody (uid 65534) write it"},
    {"AnAclLetsAnotherGroupWrite", Where::Tmp, kRoot, kRoot, 0644, "g:nogroup:rw", false, false,
     "its access ACL lets group nogroup (gid 65534) write it"},
    {"AnAclWhoseMaskWithholdsWrite", Where::Beside, kRoot, kRoot, 0644, "u:nobody:rw,m::r", false,
     false, nullptr},
    {"AnAclThatLetsAnotherUserRead", Where::Beside, kRoot, kRoot, 0600, "u:nobody:r", false, false,
     nullptr},
    // The group bits of the mode show the mask (rw, for root's own entry); the owning group
    // itself may only read.
    {"AnAclMaskShowsGroupWriteTheGroupLacks", Where::Beside, kRoot, kNobody, 0644, "u:root:rw",
     false, false, nullptr},
    {"RootsPlanRunByAnotherUser", Where::Beside, kRoot, kRoot, 0644, nullptr, false, true, nullptr},
    {"AnotherUsersOwnPlan", Where::Tmp, kNobody, kNobody, 0644, nullptr, false, true, nullptr},
    // nogroup is not nobody's private group: it is not named as the user.
    {"AnotherUsersPlanTheirGroupMayWrite", Where::Tmp, kNobody, kNobody, 0664, nullptr, false, true,
     "its group nogroup (gid 65534) may write it (mode 0664)"},
};

class PlanTrustFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(tree.root().c_str(), 0755); // others may enter it, as a shared folder
        bytes = patternBytes(4000, 3);
        for (const char* name : {"tree/photos/a.jpg", "tree/photos/b.jpg", "tree/backup/a.jpg"})
            tree.file(name, bytes);
        secret = tree.file("outside/secret.jpg", bytes);
        const CliResult written = runCli({"--json", tree.path("tree")});
        ASSERT_EQ(written.status, 0) << written.err;
        planText = written.out;
    }
    void TearDown() override {
        for (const std::string& made : madeElsewhere) ::unlink(made.c_str());
    }

    // The plan written where asked; "" (with the test skipped) where there is no such place.
    std::string place(Where where) {
        std::string pattern = tree.path("plan-XXXXXX");
        if (where == Where::Tmp) pattern = "/tmp/vellicor-plan-XXXXXX";
        if (where == Where::Home) {
            const char* home = std::getenv("HOME");
            struct stat st {};
            if (!home || ::stat(home, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
            pattern = std::string(home) + "/.vellicor-plan-XXXXXX";
        }
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return {};
        const bool written =
            ::write(fd, planText.data(), planText.size()) == ssize_t(planText.size());
        ::close(fd);
        if (where != Where::Beside) madeElsewhere.push_back(pattern);
        return written ? pattern : std::string();
    }

    // What another user who can write the plan adds: the folder of a file of root's, and that
    // file as one more copy of the set.
    std::string strangersEdit() const {
        Json plan = Json::parse(planText);
        plan["folders"].push_back(planFolder(tree.path("outside")));
        plan["groups"][0]["copies"].push_back(planFile(secret, secret));
        return plan.dump();
    }

    size_t filesInTree() const { return contents(tree.path("tree")).size(); }

    TempTree tree;
    std::string bytes, secret, planText;
    std::vector<std::string> madeElsewhere;
};

class CliPlanTrustTest : public PlanTrustFixture,
                         public ::testing::WithParamInterface<TrustCase> {};

TEST_P(CliPlanTrustTest, ThePlanIsUsedExactlyWhenNoOtherUserCanWriteIt) {
    SKIP_WITHOUT_CLI();
    const TrustCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the plans belong to root and to uid 65534";
    if (c.acl && !run("command -v setfacl")) GTEST_SKIP() << "setfacl (acl) is not installed";
    const std::string plan = place(c.where);
    if (plan.empty()) GTEST_SKIP() << "no writable place for the plan here ($HOME?)";
    ASSERT_EQ(::chown(plan.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(plan.c_str(), c.mode), 0);
    if (c.acl) {
        ASSERT_TRUE(run("setfacl -m " + std::string(c.acl) + " " + shellQuoted(plan)))
            << "this file system keeps no ACLs";
    }
    std::string named = plan;
    if (c.throughLink) {
        named = tree.path("link-to-plan.json");
        ASSERT_EQ(::symlink(plan.c_str(), named.c_str()), 0);
    }
    if (!c.strangersRun) {
        // Exactly the plans that uid 65534 could have extended are refused.
        EXPECT_EQ(strangerRewrites(named, strangersEdit()), c.refusal != nullptr);
    }
    CliRun apply;
    apply.args = {"--apply", named, "--delete", c.strangersRun ? "--dry-run" : "--yes"};
    apply.unprivileged = c.strangersRun;

    const CliResult result = runCli(apply);

    EXPECT_EQ(bytesOf(secret), bytes) << "the file outside the plan's FOLDER stays";
    if (c.refusal) {
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(
            result.err.find("vellicor-cli: cannot use the plan '" + named + "': " + c.refusal),
            std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("; nothing touched\n"), std::string::npos) << result.err;
        EXPECT_EQ(filesInTree(), 3u);
    } else if (c.strangersRun) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("Dry run: 2 copies would go"), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("Deleted 2 copies;"), std::string::npos) << result.err;
        EXPECT_EQ(filesInTree(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, CliPlanTrustTest, ::testing::ValuesIn(kTrustCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plan handed over through a pipe (as `--apply <(jq ... plan.json)` does) is the user's own:
// read to its end. A fifo that others may write is refused at once, without waiting for a
// writer that may never come.
class CliPlanFileTest : public PlanTrustFixture {};

TEST_F(CliPlanFileTest, APlanReadFromAFifoOfRootsOwnIsUsed) {
    SKIP_WITHOUT_CLI();
    const std::string fifo = tree.path("plan.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); // until the reader opens
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, planText.data(), planText.size()), ssize_t(planText.size()));
        ::close(fd);
    });

    const CliResult result = runCli({"--apply", fifo, "--delete", "--yes"});

    // Should the program not have opened the fifo, the writer still waits: open it here.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(release);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Deleted 2 copies;"), std::string::npos) << result.err;
    EXPECT_EQ(filesInTree(), 1u);
}

TEST_F(CliPlanFileTest, AFifoOthersMayWriteIsRefusedWithoutWaitingForAWriter) {
    SKIP_WITHOUT_CLI();
    const std::string fifo = tree.path("plan.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);

    const CliResult result = runCli({"--apply", fifo, "--delete", "--yes"});

    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("others may write it (mode 0666)"), std::string::npos) << result.err;
    EXPECT_EQ(filesInTree(), 3u);
}

TEST_F(CliPlanFileTest, AFolderOrADeviceIsNoPlan) {
    SKIP_WITHOUT_CLI();
    for (const std::string& named : {tree.path("tree"), std::string("/dev/null")}) {
        const CliResult result = runCli({"--apply", named, "--delete", "--yes"});

        EXPECT_EQ(result.status, 2) << named << ": " << result.err;
        EXPECT_NE(result.err.find("cannot use the plan '" + named +
                                  "': it is neither a regular file nor a pipe"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(filesInTree(), 3u);
}

// An exFAT stick (through exfat-fuse, as desktops mount one) shows every file with the mode
// its mount gives; no plan on it could pass, so the check is left out and said.
TEST_F(CliPlanFileTest, OnADiskThatKeepsNoModesTheCheckIsSkippedAndSaid) {
    SKIP_WITHOUT_CLI();
    const std::string stick = tree.folder("stick");
    const LoopMount mount(stick, "exfat", 8, "", "umask=0", "exfat-fuse");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string plan = tree.file("stick/plan.json", planText);
    struct stat st {};
    ASSERT_EQ(::stat(plan.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0777u) << "the mount gives every file its mode";

    const CliResult result = runCli({"--apply", plan, "--delete", "--yes"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("vellicor-cli: the file system of the plan '" + plan +
                              "' keeps no owners or modes (a file made there with mode 0600 "
                              "reads back as mode 0777, owner root (uid 0)): its owner, mode "
                              "and ACL are not checked\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(filesInTree(), 1u);
    EXPECT_EQ(walkOrder(stick), std::vector<std::string>{"plan.json"})
        << "the probe leaves nothing behind";
}

} // namespace
} // namespace vellicor::testing
