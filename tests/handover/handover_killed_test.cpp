// A run killed in the middle of a copy or between a Trash move's steps, and what recover finds.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- Recover after a run killed in the middle of a copy.

// Two copies, each handed over by a child killed just before the copy would have gone; then
// someone renames a new file over the second copy's name. recover puts the first back, leaves
// the second under its private name, names a private file no journal explains, and clears a
// journal whose file is gone.
TEST(HandOverRecoverTest, PrivateNamesOfAKilledRunGoBack) {
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        SCOPED_TRACE(static_cast<int>(way));
        TempTree tree;
        ::setenv("XDG_DATA_HOME", tree.folder("home").c_str(), 1);
        Group group({tree.path("sub/copy"), tree.path("sub/taken")}, tree.path("kept"), kBytes);
        for (const char* name : {"sub/copy", "sub/taken"}) {
            TFileTree one;
            record(one.AddGroup().Files, tree.path(name));
            record(one.First()->Files, tree.path("kept"));
            EXPECT_TRUE(testing::handOverKilledAt(RacePoint::BeforeFinish, one, way));
        }
        ASSERT_EQ(privateNames(tree.path("sub")).size(), 2u);
        writeFile(tree.path("sub/new"), "someone else's");
        fs::rename(tree.path("sub/new"), tree.path("sub/taken"));
        writeFile(tree.path("sub/.vellicor-0123456789abcdef"), "no journal says whose");
        writeFile(tree.path("sub/.vellicor-fedcba9876543210.journal"), "a step that finished");

        const std::vector<RecoverOutcome> outcomes = recover(tree.root().string());
        ::unsetenv("XDG_DATA_HOME");

        std::map<RecoverState, int> states;
        for (const RecoverOutcome& o : outcomes) ++states[o.state];
        EXPECT_EQ(states, (std::map<RecoverState, int>{{RecoverState::PutBack, 1},
                                                       {RecoverState::NameTaken, 1},
                                                       {RecoverState::Unknown, 1},
                                                       {RecoverState::Cleared, 1}}));
        EXPECT_EQ(bytesOf(tree.path("sub/copy")), kBytes);
        EXPECT_NE(statOf(tree.path("sub/copy")).st_ino, statOf(tree.path("kept")).st_ino);
        EXPECT_EQ(bytesOf(tree.path("sub/taken")), "someone else's");
        EXPECT_EQ(statOf(tree.path("kept")).st_nlink, 1u) << "no link of the run is left";
        const std::vector<std::string> left = privateNames(tree.path("sub"));
        EXPECT_EQ(left.size(), 2u) << "the stranded copy and the stray";
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [&](const std::string& name) {
                                    return bytesOf(tree.path("sub/" + name)) == kBytes;
                                }),
                  1)
            << "the second copy is whole under its private name";
        EXPECT_FALSE(fs::exists(tree.path("sub/.vellicor-fedcba9876543210.journal")));
    }
}

// A journal of the first format (the name's bytes to its end, a newline among them), as a run
// of an earlier build leaves it, still puts its copy back.
TEST(HandOverRecoverTest, AJournalOfTheFirstFormatStillPutsItsCopyBack) {
    TempTree tree;
    const std::string hidden = tree.file("sub/.vellicor-00000000000000aa", kBytes);
    writeFile(hidden + ".journal", "vellicor-journal 1\nd 0 0\ntwo\nlines");

    const std::vector<RecoverOutcome> outcomes = recover(tree.root().string());

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].state, RecoverState::PutBack) << describe(outcomes[0]);
    EXPECT_EQ(bytesOf(tree.path("sub/two\nlines")), kBytes);
    EXPECT_FALSE(fs::exists(hidden + ".journal"));
}

// ---- A Trash move killed between its steps: the .trashinfo is written, then the copy moves.

// Every entry of a Trash's info/ and files/ with its bytes.
std::map<std::string, std::string> trashEntries(const std::string& trash) {
    std::map<std::string, std::string> entries;
    for (const std::string part : {"info", "files"})
        for (const auto& entry : fs::directory_iterator(trash + "/" + part))
            entries[part + "/" + entry.path().filename().string()] = bytesOf(entry.path());
    return entries;
}

// The run's own entry (its .trashinfo under "copy.<16 hex>", since another program's entry
// holds "copy"), without its suffix; empty while there is none.
std::string runsEntry(const std::string& trash) {
    for (const auto& entry : fs::directory_iterator(trash + "/info")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("copy.") && name.size() == 5 + 16 + 10) return name.substr(0, 21);
    }
    for (const auto& entry : fs::directory_iterator(trash + "/files")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("copy.") && name.size() == 5 + 16) return name;
    }
    return {};
}

struct KilledTrashCase {
    const char* name;
    RacePoint point;
    size_t leftInTrash; // entries the killed run leaves in the Trash
    bool moved;         // the copy was in files/ when the run died
    int removed;        // .trashinfo files of the run that recover removes
    int rewritten;      // .trashinfo files of the run that recover writes again
    bool runsStay;      // what the run left in the Trash is there after recover too
    // What another program (or a power cut) does in the Trash before recover, given the Trash
    // and the run's entry; false when it cannot here.
    std::function<bool(const std::string& trash, const std::string& entry)> meanwhile =
        [](const std::string&, const std::string&) { return true; };
};

const KilledTrashCase kKilledTrashMoves[] = {
    {"BeforeTheInfoIsWritten", RacePoint::BeforeFinish, 0, false, 0, 0, false},
    {"BetweenTheInfoAndTheMove", RacePoint::TrashInfoWritten, 1, false, 1, 0, false},
    {"InfoCutShortBeforeTheMove", RacePoint::TrashInfoWritten, 1, false, 1, 0, false,
     [](const std::string& trash, const std::string& entry) {
         fs::resize_file(trash + "/info/" + entry + ".trashinfo", 7);
         return true;
     }},
    {"InfoNowAnotherUsers", RacePoint::TrashInfoWritten, 1, false, 0, 0, true,
     [](const std::string& trash, const std::string& entry) {
         return ::chown((trash + "/info/" + entry + ".trashinfo").c_str(), 65534, 65534) == 0;
     }},
    {"InfoRewrittenByAnotherProgram", RacePoint::TrashInfoWritten, 1, false, 0, 0, true,
     [](const std::string& trash, const std::string& entry) {
         writeFile(trash + "/info/" + entry + ".trashinfo", "[Trash Info]\nPath=/else\n");
         return true;
     }},
    {"AfterTheMove", RacePoint::AfterFinish, 2, true, 0, 0, true},
    {"AfterTheMoveTheInfoEmpty", RacePoint::AfterFinish, 2, true, 0, 1, true,
     [](const std::string& trash, const std::string& entry) {
         fs::resize_file(trash + "/info/" + entry + ".trashinfo", 0);
         return true;
     }},
    {"AfterTheMoveTheInfoGone", RacePoint::AfterFinish, 2, true, 0, 1, true,
     [](const std::string& trash, const std::string& entry) {
         return fs::remove(trash + "/info/" + entry + ".trashinfo");
     }},
};

void PrintTo(const KilledTrashCase& c, std::ostream* out) {
    *out << c.name;
}

enum class TrashLayout { Home, Top };

void PrintTo(TrashLayout layout, std::ostream* out) {
    *out << (layout == TrashLayout::Home ? "home Trash" : "top Trash");
}

class HandOverKilledTrashTest
    : public ::testing::TestWithParam<std::tuple<KilledTrashCase, TrashLayout>> {};

// The Trash holds another program's entry whose file is gone, under the copy's own name (so
// the run's is "copy.<hex>"), and one complete entry: both stay as they are, whatever the run
// left. What the run left is mended from its journal where it is the run's own: a .trashinfo
// whose copy never reached files/ goes, one of a copy that did is made whole.
TEST_P(HandOverKilledTrashTest, RecoverMendsOnlyTheRunsOwnEntry) {
    const auto& [c, layout] = GetParam();
    TempTree tree;
    const std::string top = tree.folder("disk");
    std::optional<testing::LoopMount> mount;
    if (layout == TrashLayout::Top) {
        mount.emplace(top, "ext4", 16, "-q -F");
        if (!mount->ok()) GTEST_SKIP() << mount->why();
    }
    const std::string trash = layout == TrashLayout::Home
                                  ? tree.path("home/Trash")
                                  : top + "/.Trash-" + std::to_string(::geteuid());
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
    writeFile(trash + "/info/copy.trashinfo", "[Trash Info]\nPath=/elsewhere/copy\n");
    writeFile(trash + "/files/other", "another program's file");
    writeFile(trash + "/info/other.trashinfo", "[Trash Info]\nPath=/elsewhere/other\n");
    const std::map<std::string, std::string> before = trashEntries(trash);
    Group group({top + "/sub/copy"}, top + "/kept", kBytes);

    ::setenv("XDG_DATA_HOME", tree.path("home").c_str(), 1);
    EXPECT_TRUE(testing::handOverKilledAt(c.point, group.tree, Way::Trash));
    const std::map<std::string, std::string> killed = trashEntries(trash);
    ASSERT_EQ(killed.size(), before.size() + c.leftInTrash);
    const std::string entry = runsEntry(trash);
    EXPECT_EQ(entry.empty(), c.leftInTrash == 0);
    if (!entry.empty()) {
        EXPECT_EQ(killed.contains("files/" + entry), c.moved);
    }
    if (!c.meanwhile(trash, entry)) GTEST_SKIP() << "needs root to give a file to another user";
    std::map<std::string, std::string> expected = trashEntries(trash);
    if (!c.runsStay)
        for (const auto& [name, bytes] : killed)
            if (!before.contains(name)) expected.erase(name);
    if (c.rewritten)
        expected["info/" + entry + ".trashinfo"] = killed.at("info/" + entry + ".trashinfo");

    const std::vector<RecoverOutcome> outcomes = recover(top);
    ::unsetenv("XDG_DATA_HOME");

    std::map<RecoverState, int> states;
    for (const RecoverOutcome& o : outcomes) ++states[o.state];
    std::map<RecoverState, int> want{{c.moved ? RecoverState::Cleared : RecoverState::PutBack, 1}};
    if (c.removed) want[RecoverState::TrashInfoRemoved] = c.removed;
    if (c.rewritten) want[RecoverState::TrashInfoRewritten] = c.rewritten;
    EXPECT_EQ(states, want);
    EXPECT_EQ(trashEntries(trash), expected) << "nothing but the run's own entry changes";
    const std::string copyNow = c.moved ? trash + "/files/" + entry : top + "/sub/copy";
    EXPECT_EQ(bytesOf(copyNow), kBytes) << "the copy whole, back or in the Trash";
    EXPECT_EQ(namesIn(top + "/sub"),
              c.moved ? std::set<std::string>{} : std::set<std::string>{"copy"})
        << "the copy back, or in the Trash, and no journal left";
    ::setenv("XDG_DATA_HOME", tree.path("home").c_str(), 1);
    EXPECT_TRUE(recover(top).empty()) << "a second recover finds nothing to do";
    ::unsetenv("XDG_DATA_HOME");
}

INSTANTIATE_TEST_SUITE_P(Kills, HandOverKilledTrashTest,
                         ::testing::Combine(::testing::ValuesIn(kKilledTrashMoves),
                                            ::testing::Values(TrashLayout::Home, TrashLayout::Top)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == TrashLayout::Home ? "HomeTrash"
                                                                                  : "TopTrash");
                         });

} // namespace
} // namespace vellicor
