// The hand-over's Trash: the home Trash and each other file system's own.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- The Trash.

struct TrashInfo {
    std::string path, date;
};

// Keys other than these two are skipped, and a key that is missing leaves its field empty, so the
// caller's comparison fails on it. A wrong header is reported without ending the read.
TrashInfo readTrashInfo(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[Trash Info]");
    TrashInfo info;
    while (std::getline(in, line)) {
        if (line.starts_with("Path=")) info.path = line.substr(5);
        if (line.starts_with("DeletionDate=")) info.date = line.substr(13);
    }
    return info;
}

TEST(HandOverTrashTest, TheHomeTrashHoldsWhatAnyTrashCanListAndRestore) {
    TempTree tree;
    // The data folder lies inside the temporary tree, so the run fills data/Trash and not the
    // Trash of whoever runs the test.
    const std::string data = tree.folder("data");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The space, the Cyrillic letter and the percent sign must each be escaped in the info file:
    // %20, the two UTF-8 bytes %D1%84, and %25. Both copies bear this name in different folders,
    // so the second one collides in the Trash.
    const std::string name = "a photo ф%.jpg";
    Group group({tree.file("x/" + name, ""), tree.file("y/" + name, "")}, tree.path("k"), kBytes);

    const HandOverResult result = handOverWay(group.tree, Way::Trash);
    ::unsetenv("XDG_DATA_HOME");

    ASSERT_EQ(result.summary.done, 2) << describe(result.outcomes[0].reason, 0);
    const std::string trash = data + "/Trash";
    EXPECT_EQ(statOf(trash).st_mode & 0777, 0700u);
    EXPECT_EQ(bytesOf(trash + "/files/" + name), kBytes);
    // On a collision, the name and the private name's 16 hex digits.
    std::set<std::string> entries = namesIn(trash + "/files");
    ASSERT_EQ(entries.size(), 2u);
    // With the plain name taken out, the one entry left is the renamed copy. The size was asserted
    // first because begin() of an empty set must not be read.
    entries.erase(name);
    const std::string second = *entries.begin();
    // The 17 extra characters are the dot and the 16 digits.
    EXPECT_TRUE(second.starts_with(name + ".") && second.size() == name.size() + 17) << second;
    EXPECT_EQ(bytesOf(trash + "/files/" + second), kBytes);
    const TrashInfo first = readTrashInfo(trash + "/info/" + name + ".trashinfo");
    // The home Trash records an absolute path, and its slashes stay unescaped.
    EXPECT_EQ(first.path, tree.path("x/") + "a%20photo%20%D1%84%25.jpg");
    EXPECT_EQ(readTrashInfo(trash + "/info/" + second + ".trashinfo").path,
              tree.path("y/") + "a%20photo%20%D1%84%25.jpg");
    std::tm parsed{};
    // strptime returns null when the text does not match, so an empty date fails here too.
    EXPECT_NE(::strptime(first.date.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << first.date;
    EXPECT_FALSE(fs::exists(tree.path("x/" + name)));
}

struct TopTrashCase {
    const char* name;
    // Runs on the freshly mounted file system, before the copy and the kept file are written.
    std::function<void(const std::string& top)> prepare;
    const char* trash; // relative to the top, or nullptr: no usable Trash
};

// The 0 in the expected names is the uid of root, the only user the test runs as.
const TopTrashCase kTopTrashes[] = {
    {"NoSharedTrashMakesOwn", [](const std::string&) {}, ".Trash-0"},
    {"StickySharedTrash",
     [](const std::string& top) {
         // The mode is set by a separate chmod because the umask would cut bits from the one given
         // at creation.
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
     },
     ".Trash/0"},
    {"SharedTrashWithoutStickyBitIsPassedOver",
     [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 0777);
     },
     ".Trash-0"},
    {"SharedTrashAsALinkIsPassedOver",
     [](const std::string& top) {
         // The link's target has the sticky bit and would do as a shared Trash, so only its being
         // a link can rule it out.
         fs::create_directory(top + "/real");
         ::chmod((top + "/real").c_str(), 01777);
         fs::create_directory_symlink(top + "/real", top + "/.Trash");
     },
     ".Trash-0"},
    {"NoUsableTrash", [](const std::string& top) { writeFile(top + "/.Trash-0", "a file"); },
     nullptr},
};

void PrintTo(const TopTrashCase& c, std::ostream* out) {
    *out << c.name;
}

class HandOverTopTrashTest : public ::testing::TestWithParam<TopTrashCase> {};

TEST_P(HandOverTopTrashTest, FilesOnAnotherFileSystemGoToItsTopTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop mount and uid 0's Trash names";
    const TopTrashCase& c = GetParam();
    TempTree tree;
    const std::string top = tree.folder("disk");
    testing::LoopMount mount(top, "ext4", 16, "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
    // The layout must be made after the mount, which would hide anything put in the folder
    // earlier.
    c.prepare(top);
    fs::create_directories(top + "/sub");
    Group group({top + "/sub/copy"}, top + "/kept", kBytes);

    // Asked before the run, while the copy is still in place, so that the forecast can be held
    // against what the run then does.
    EXPECT_EQ(wayCanWork(Way::Trash, group.tree).canWork, c.trash != nullptr);
    const HandOverResult result = handOverWay(group.tree, Way::Trash);
    ::unsetenv("XDG_DATA_HOME");

    const CopyOutcome& outcome = result.outcomes.at(0);
    if (!c.trash) {
        EXPECT_EQ(outcome.reason, Reason::NoTrash);
        EXPECT_EQ(bytesOf(top + "/sub/copy"), kBytes) << "never deleted instead";
        return;
    }
    ASSERT_EQ(outcome.state, CopyState::Done) << describe(outcome.reason, outcome.error);
    const std::string trash = top + "/" + c.trash;
    // The mask takes in the sticky bit as well, so .Trash/0 must not carry the 01000 of the shared
    // folder above it.
    EXPECT_EQ(statOf(trash).st_mode & 07777, 0700u);
    EXPECT_EQ(bytesOf(trash + "/files/copy"), kBytes);
    // Unlike in the home Trash, the path is relative to the top of the file system, so it holds
    // wherever the disk is mounted next.
    EXPECT_EQ(readTrashInfo(trash + "/info/copy.trashinfo").path, "sub/copy");
    EXPECT_FALSE(fs::exists(top + "/sub/copy"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, HandOverTopTrashTest, ::testing::ValuesIn(kTopTrashes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellicor
