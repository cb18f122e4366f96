// Hard links: a copy becomes a link only where nothing but its inode changes.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- Hard links.

TEST(HandOverLinkTest, ACopyBecomesALinkOnlyWhereNothingElseChanges) {
    TempTree tree;
    // Outcomes come back in the order the copies are recorded: 0 is same, 1 owner, 2 mode, 3
    // same2. The checks below index by that order, so a copy added in the middle shifts them.
    Group group({tree.path("same"), tree.path("owner"), tree.path("mode"), tree.path("same2")},
                tree.path("k"), kBytes);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user needs root, so the outcome of this copy is checked only when
    // the test runs as root.
    if (root) ::chown(tree.path("owner").c_str(), 65534, 65534);
    ::chmod(tree.path("mode").c_str(), 0600);
    ::chmod(tree.path("k").c_str(), 0644);
    ::chmod(tree.path("same").c_str(), 0644);
    ::chmod(tree.path("same2").c_str(), 0644);
    // The records were made before the owner and mode changed: make them again.
    TFileTree fresh;
    // The kept file k is recorded last, after its copies, and the names follow the order of the
    // first group so that the outcome numbers stay the same.
    TFileList& files = fresh.AddGroup().Files;
    for (const char* name : {"same", "owner", "mode", "same2", "k"}) record(files, tree.path(name));

    const HandOverResult result = handOverWay(fresh, Way::Link);

    EXPECT_EQ(result.outcomes.at(0).state, CopyState::Done);
    EXPECT_EQ(statOf(tree.path("same")).st_ino, statOf(tree.path("k")).st_ino);
    // The first link moved the kept file's change time; the second copy goes all the same.
    EXPECT_EQ(result.outcomes.at(3).state, CopyState::Done)
        << describe(result.outcomes[3].reason, result.outcomes[3].error);
    EXPECT_EQ(statOf(tree.path("same2")).st_ino, statOf(tree.path("k")).st_ino);
    // The three names are k, same and same2.
    EXPECT_EQ(statOf(tree.path("k")).st_nlink, 3u);
    if (root) {
        EXPECT_EQ(result.outcomes.at(1).reason, Reason::OwnerDiffers);
    }
    // A differing mode is reported under the same reason as a differing owner: 0600 on the copy
    // against 0644 on k is enough.
    EXPECT_EQ(result.outcomes.at(2).reason, Reason::OwnerDiffers);
    EXPECT_NE(statOf(tree.path("mode")).st_ino, statOf(tree.path("k")).st_ino);
    // Two copies became links, and each gave up an inode that held the full content, so the
    // content's length counts twice.
    EXPECT_EQ(result.summary.bytesFreed, 2 * int64_t(kBytes.size()));
    EXPECT_TRUE(privateNames(tree.root()).empty());
}

// One group holds two copies that cannot be linked for different reasons: one shares the kept
// file's file system but finds its link count full, the other lies outside the mount.
TEST(HandOverLinkTest, NoLinkAcrossFileSystemsOrBeyondTheLinkLimit) {
    TempTree tree;
    const std::string point = tree.folder("ext4");
    testing::LoopMount mount(point, "ext4", 32, "-q -F -N 2048");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string kept = point + "/kept";
    writeFile(kept, kBytes);
    // The limit is asked of the mounted file system, not written down here, because it differs
    // between file systems.
    const long limit = ::pathconf(kept.c_str(), _PC_LINK_MAX);
    ASSERT_GT(limit, 1);
    // The loop below makes nearly this many directory entries, so a file system with a limit in
    // the billions must stop here.
    ASSERT_LT(limit, 70000) << "this test makes the links";
    fs::create_directory(point + "/links");
    // The name kept is already one link, so counting starts at 1. With a limit of 65000, i runs
    // from 1 to 64999, and those links plus kept fill the count exactly.
    for (long i = 1; i < limit; ++i)
        ASSERT_EQ(::link(kept.c_str(), (point + "/links/" + std::to_string(i)).c_str()), 0) << i;
    writeFile(point + "/copy", kBytes);
    writeFile(tree.path("elsewhere"), kBytes);
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    record(files, point + "/copy");
    record(files, tree.path("elsewhere"));
    record(files, kept);

    const HandOverResult result = handOverWay(copyTree, Way::Link);

    // Neither copy can become a link, so the way as a whole is refused. The hand-over above
    // changed nothing, so asking afterwards still judges the same files.
    EXPECT_FALSE(wayCanWork(Way::Link, copyTree).canWork);
    EXPECT_EQ(result.outcomes.at(0).reason, Reason::LinkLimit);
    EXPECT_EQ(result.outcomes.at(1).reason, Reason::OtherFileSystem);
    EXPECT_EQ(bytesOf(point + "/copy"), kBytes);
    // The count still stands at the limit: no link was added and none of the existing ones was
    // given up.
    EXPECT_EQ(statOf(kept).st_nlink, nlink_t(limit));
}

// Adds flags (FS_*_FL) to those path has.
bool addInodeFlags(const std::string& path, unsigned flags) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int now = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &now) != 0) return false;
    // Setting flags replaces the whole set, so the old ones are read first and kept. ext4, for
    // one, marks files with flags of its own that must not be dropped.
    now |= static_cast<int>(flags);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &now) == 0;
}

bool setAttribute(const std::string& path, const char* name, const std::string& value) {
    // The length is passed explicitly, so values with zero bytes inside, such as kNetRaw, arrive
    // whole. Flags of 0 create the attribute or replace its value.
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

bool setAcl(const std::string& path, const std::string& entries) {
    // Only the path is quoted. The entries go into the command as they are, so they must hold no
    // spaces or shell characters.
    return testing::run("setfacl -m " + entries + " " + testing::shellQuoted(path));
}

// A file capability (version 2): CAP_NET_RAW permitted and effective.
const std::string kNetRaw("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x00\x00\x00\x00",
                          20);

struct LinkRightsCase {
    const char* name;
    // What differs between the two, made on a file system of this type; false when the
    // system refused to make it.
    std::function<bool(const std::string& copy, const std::string& kept)> prepare;
    // Besides the expected reason, this decides the rest of the test: None demands one shared
    // inode, anything else demands an untouched pair.
    Reason reason; // None: the copy becomes a link
    // Compared exactly with the outcome's detail: the name of the attribute or the letter of the
    // inode flag that differs, and empty where the copy becomes a link.
    const char* detail;
    const char* type = "ext4";
};

// GoogleTest finds this by the argument's type and prints the row's name in place of its raw
// bytes.
void PrintTo(const LinkRightsCase& c, std::ostream* out) {
    *out << c.name;
}

// The names become test names, so they must be unique and made of letters, digits or underscores.
const LinkRightsCase kLinkRights[] = {
    {"AnAclOnTheCopyOnly",
     [](const std::string& copy, const std::string&) { return setAcl(copy, "u:65534:r"); },
     Reason::RightsDiffer, "system.posix_acl_access"},
    {"AnAclOnTheKeptFileOnly",
     [](const std::string&, const std::string& kept) { return setAcl(kept, "u:65534:r"); },
     Reason::RightsDiffer, "system.posix_acl_access"},
    {"AnotherAclOfTheSameMode",
     [](const std::string& copy, const std::string& kept) {
         // The mask shows as the group bits of the mode. With m::r on both files the modes agree
         // although the entries say r and rw, so comparing modes alone would miss this.
         return setAcl(copy, "u:65534:r,m::r") && setAcl(kept, "u:65534:rw,m::r");
     },
     Reason::RightsDiffer, "system.posix_acl_access"},
    {"TheSameAcl",
     [](const std::string& copy, const std::string& kept) {
         return setAcl(copy, "u:65534:r") && setAcl(kept, "u:65534:r");
     },
     Reason::None, ""},
    {"AFileCapability",
     [](const std::string& copy, const std::string&) {
         return setAttribute(copy, "security.capability", kNetRaw);
     },
     Reason::RightsDiffer, "security.capability"},
    {"TheFirstRightsByName",
     [](const std::string& copy, const std::string& kept) {
         // Both files carry an attribute the other lacks. The one named must be security.vellicor,
         // which sorts before trusted.vellicor, although it sits on the kept file and not on the
         // copy.
         return setAttribute(copy, "trusted.vellicor", "b") &&
                setAttribute(kept, "security.vellicor", "a");
     },
     Reason::RightsDiffer, "security.vellicor"},
    {"ATrustedAttribute",
     [](const std::string&, const std::string& kept) {
         return setAttribute(kept, "trusted.vellicor", "x");
     },
     Reason::RightsDiffer, "trusted.vellicor"},
    {"AUserAttributeOfTheCopyOnly",
     [](const std::string& copy, const std::string&) {
         // After a link the copy's name would show the kept file's attributes, and this comment
         // would be gone.
         return setAttribute(copy, "user.comment", "the copy's");
     },
     Reason::UserAttributeLost, "user.comment"},
    {"AUserAttributeWithAnotherValue",
     [](const std::string& copy, const std::string& kept) {
         return setAttribute(copy, "user.comment", "one") &&
                setAttribute(kept, "user.comment", "two");
     },
     Reason::UserAttributeLost, "user.comment"},
    {"ADownloadsOriginOnTheKeptFileOnly",
     [](const std::string&, const std::string& kept) {
         // The copy has no user attribute to lose here, so one found only on the kept file does
         // not stop the link.
         return setAttribute(kept, "user.xdg.origin.url", "https://example.org/file");
     },
     Reason::None, ""},
    {"TheSameUserAttributes",
     [](const std::string& copy, const std::string& kept) {
         return setAttribute(copy, "user.comment", "same") &&
                setAttribute(kept, "user.comment", "same");
     },
     Reason::None, ""},
    {"AnAppendOnlyKeptFile",
     [](const std::string&, const std::string& kept) { return addInodeFlags(kept, FS_APPEND_FL); },
     Reason::InodeFlagsDiffer, "a"},
    {"AnImmutableCopy",
     [](const std::string& copy, const std::string&) {
         return addInodeFlags(copy, FS_IMMUTABLE_FL);
     },
     Reason::InodeFlagsDiffer, "i"},
    {"ANoDumpFlagChangesNothing",
     [](const std::string& copy, const std::string&) { return addInodeFlags(copy, FS_NODUMP_FL); },
     Reason::None, ""},
    {"NoCopyOnWrite",
     [](const std::string& copy, const std::string&) {
         // Only an empty file takes the flag.
         writeFile(copy, "");
         if (!addInodeFlags(copy, FS_NOCOW_FL)) return false;
         // Appending keeps the inode and its new flag, and brings the content back to that of the
         // kept file, so only the flag differs.
         std::ofstream(copy, std::ios::binary | std::ios::app) << kBytes;
         return true;
     },
     Reason::InodeFlagsDiffer, "C", "btrfs"},
};

class HandOverLinkRightsTest : public ::testing::TestWithParam<LinkRightsCase> {};

// Where a link would change who may read, write or run the file under the copy's name, lose
// an attribute of the copy's, or change how the file may be written, the pair is left alone
// and the first difference is named.
TEST_P(HandOverLinkRightsTest, ALinkChangesNothingButTheInode) {
    const LinkRightsCase& c = GetParam();
    TempTree tree;
    const std::string point = tree.folder("fs");
    // The type is a plain character pointer. Making one side a std::string compares the text, not
    // the addresses.
    const bool btrfs = c.type == std::string("btrfs");
    // btrfs needs a far larger image than ext4, hence 120 MiB against 16.
    testing::LoopMount mount(point, c.type, btrfs ? 120 : 16, btrfs ? "-q" : "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string copy = point + "/copy", kept = point + "/kept";
    writeFile(copy, kBytes);
    writeFile(kept, kBytes);
    if (!c.prepare(copy, kept)) GTEST_SKIP() << "the system refused to set what differs here";
    TFileTree copyTree; // recorded now: attributes and flags move the change time
    record(copyTree.AddGroup().Files, copy);
    record(copyTree.First()->Files, kept);
    const ino_t copyInode = statOf(copy).st_ino;

    const HandOverResult result = handOverWay(copyTree, Way::Link);

    const CopyOutcome& outcome = result.outcomes.at(0);
    EXPECT_EQ(outcome.reason, c.reason) << describe(outcome.reason, outcome.error, outcome.detail);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_EQ(bytesOf(copy), kBytes);
    // This checks both directions: the inodes must be equal when no reason is expected and must
    // differ when one is.
    EXPECT_EQ(statOf(copy).st_ino == statOf(kept).st_ino, c.reason == Reason::None);
    if (c.reason != Reason::None) {
        EXPECT_EQ(outcome.state, CopyState::LeftAlone);
        EXPECT_EQ(statOf(copy).st_ino, copyInode);
        EXPECT_EQ(statOf(kept).st_nlink, 1u);
    }
    EXPECT_TRUE(privateNames(point).empty());
}

INSTANTIATE_TEST_SUITE_P(Differences, HandOverLinkRightsTest, ::testing::ValuesIn(kLinkRights),
                         [](const auto& info) { return std::string(info.param.name); });

// A link of empty files saves nothing and would join two unrelated files' later edits; a
// reflink of them shares nothing. Delete and Trash take empty copies as before.
TEST(HandOverTest, EmptyCopiesAreNotedForLinksAndReflinksAndGoOtherwise) {
    for (const Way way : {Way::Link, Way::Reflink, Way::Delete, Way::Trash}) {
        SCOPED_TRACE(static_cast<int>(way));
        TempTree tree;
        ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
        Group group({tree.path("a"), tree.path("sub/b")}, tree.path("k"), "");
        const ino_t inode = statOf(tree.path("a")).st_ino;
        // Link and Reflink only note an empty copy and leave it in place; the other two ways take
        // it away. Each expectation below turns on this value.
        const bool noted = way == Way::Link || way == Way::Reflink;

        EXPECT_TRUE(wayCanWork(way, group.tree).canWork) << "nothing refuses an empty copy";
        const HandOverResult result = handOverWay(group.tree, way);
        ::unsetenv("XDG_DATA_HOME");

        for (const CopyOutcome& outcome : result.outcomes) {
            EXPECT_EQ(outcome.state, noted ? CopyState::NothingToDo : CopyState::Done)
                << describe(outcome.reason, outcome.error);
            EXPECT_EQ(outcome.reason, noted ? Reason::EmptyFile : Reason::None);
        }
        EXPECT_EQ(result.summary.nothingToDo, noted ? 2 : 0);
        EXPECT_EQ(result.summary.leftAlone, 0);
        EXPECT_EQ(fs::exists(tree.path("a")), noted);
        if (noted) {
            EXPECT_EQ(statOf(tree.path("a")).st_ino, inode);
        }
        // In the Link round this shows that no empty copy was joined to k.
        EXPECT_EQ(statOf(tree.path("k")).st_nlink, 1u);
    }
}

} // namespace
} // namespace vellicor
