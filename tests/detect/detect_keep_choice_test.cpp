// Which copy stays: the rules and their ties, protected files first.
#include "detect/keep_choice.h"
#include "support/formed_group.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

// Checks how a group of identical files is reordered so that the one to keep stands last while the
// others stay in walk order. Each row of the table is formed into a group in a tree of its own,
// ranked through the whole tree, and read back as a list of paths. The same group is then ranked
// once more by itself, which must leave the order as it is. The rows cover the plain rules and
// their ties first, then how protection, a Trash, a snapshot and deletion while open override
// them.
TEST(KeepChoice, TheRuleOrProtectionPutsTheKeptFileLastAndTheOthersInWalkOrder) {
    struct Case {
        const char* name;
        KeepRule rule;
        // Records are filled by position: the path, the time that oldest and newest compare (a
        // smaller number is older), then flags. The third value marks a protected file, the fifth
        // one in a Trash, the sixth one in a snapshot, the seventh one deleted while open. The
        // fourth is false wherever it is written here.
        std::vector<WalkRecord> walkOrder;
        std::vector<std::string> expected; // the copies in walk order, then the kept file
    };
    // Where the file lies counts before protection, and protection before the rule. With /s/a
    // protected in a snapshot and /b and /c live, /s/a drops out first, then the rule first picks
    // /b from the two left, giving /s/a, /c, /b. The exception is the rule first with no protected
    // file in the group: it keeps the first file even from a Trash or a snapshot.
    const std::vector<Case> cases = {
        {"first: as formed",
         KeepRule::First,
         {{"/a", 5}, {"/b", 1}, {"/c", 9}},
         {"/b", "/c", "/a"}},
        {"oldest", KeepRule::Oldest, {{"/a", 5}, {"/b", 1}, {"/c", 9}}, {"/a", "/c", "/b"}},
        {"newest", KeepRule::Newest, {{"/a", 5}, {"/b", 1}, {"/c", 9}}, {"/a", "/b", "/c"}},
        {"oldest, a tie goes to the first",
         KeepRule::Oldest,
         {{"/a", 5}, {"/b", 1}, {"/c", 1}},
         {"/a", "/c", "/b"}},
        {"shortest path",
         KeepRule::ShortestPath,
         {{"/long/a", 0}, {"/b", 0}, {"/c/c", 0}},
         {"/long/a", "/c/c", "/b"}},
        {"longest path, a tie goes to the first",
         KeepRule::LongestPath,
         {{"/a", 0}, {"/bb/b", 0}, {"/cc/c", 0}},
         {"/a", "/cc/c", "/bb/b"}},
        {"protected above the rule",
         KeepRule::Oldest,
         {{"/a", 5}, {"/b", 1}, {"/c", 9, true}},
         {"/a", "/b", "/c"}},
        {"first protected one in the rule's order",
         KeepRule::Newest,
         {{"/a", 5, true}, {"/b", 1}, {"/c", 9, true}},
         {"/a", "/b", "/c"}},
        {"first rule, first protected in walk order",
         KeepRule::First,
         {{"/a", 5}, {"/b", 1, true}, {"/c", 9, true}},
         {"/a", "/c", "/b"}},
        // A file in a Trash stays only where its whole set lies there, but for the plain rule
        // first, which keeps what copy grouping chose (the hand-over then leaves its copies).
        {"first: a Trash's file as formed",
         KeepRule::First,
         {{"/t/a", 5, false, false, true}, {"/b", 1}, {"/c", 9}},
         {"/b", "/c", "/t/a"}},
        {"oldest, but not in a Trash",
         KeepRule::Oldest,
         {{"/a", 5}, {"/t/b", 1, false, false, true}, {"/c", 9}},
         {"/t/b", "/c", "/a"}},
        {"longest path, but not in a Trash",
         KeepRule::LongestPath,
         {{"/a", 0}, {"/.Trash-0/files/b", 0, false, false, true}, {"/cc", 0}},
         {"/a", "/.Trash-0/files/b", "/cc"}},
        {"every file in a Trash: the rule among them",
         KeepRule::Newest,
         {{"/t/a", 5, false, false, true}, {"/t/b", 9, false, false, true}},
         {"/t/a", "/t/b"}},
        {"protected in a Trash gives way to a file outside",
         KeepRule::First,
         {{"/t/a", 5, true, false, true}, {"/b", 1}},
         {"/t/a", "/b"}},
        {"protected outside a Trash first",
         KeepRule::Oldest,
         {{"/t/a", 1, false, false, true}, {"/b", 9}, {"/c", 5, true}},
         {"/t/a", "/b", "/c"}},
        // So do a read-only snapshot's files, and below them a file deleted while open.
        {"first: a snapshot's file as formed",
         KeepRule::First,
         {{"/s/a", 5, false, false, false, true}, {"/b", 1}},
         {"/b", "/s/a"}},
        {"first: a file deleted while open as formed",
         KeepRule::First,
         {{"/.fuse_hidden0000000200000001", 5, false, false, false, false, true}, {"/b", 1}},
         {"/b", "/.fuse_hidden0000000200000001"}},
        {"oldest, but not in a snapshot",
         KeepRule::Oldest,
         {{"/a", 5}, {"/s/b", 1, false, false, false, true}, {"/c", 9}},
         {"/s/b", "/c", "/a"}},
        {"newest, but not deleted while open",
         KeepRule::Newest,
         {{"/a", 5}, {"/.nfs0000000000000001000000aa", 9, false, false, false, false, true}},
         {"/.nfs0000000000000001000000aa", "/a"}},
        {"shortest path, but not in a snapshot",
         KeepRule::ShortestPath,
         {{"/s", 0, false, false, false, true}, {"/bb", 0}},
         {"/s", "/bb"}},
        {"longest path, but not deleted while open",
         KeepRule::LongestPath,
         {{"/a", 0}, {"/.fuse_hidden0000000200000001", 0, false, false, false, false, true}},
         {"/.fuse_hidden0000000200000001", "/a"}},
        {"a snapshot's file rather than one deleted while open",
         KeepRule::LongestPath,
         {{"/.fuse_hidden0000000200000001", 0, false, false, false, false, true},
          {"/s/b", 0, false, false, false, true}},
         {"/.fuse_hidden0000000200000001", "/s/b"}},
        {"a Trash's file and a snapshot's alike: the rule between them",
         KeepRule::ShortestPath,
         {{"/t/aaa", 0, false, false, true}, {"/s/b", 0, false, false, false, true}},
         {"/t/aaa", "/s/b"}},
        {"protected in a snapshot gives way to a live file",
         KeepRule::First,
         {{"/s/a", 5, true, false, false, true}, {"/b", 1}, {"/c", 1}},
         {"/s/a", "/c", "/b"}},
        {"protected and deleted while open gives way to a snapshot's file",
         KeepRule::Oldest,
         {{"/p/.fuse_hidden0000000200000001", 1, true, false, false, false, true},
          {"/s/b", 9, false, false, false, true}},
         {"/p/.fuse_hidden0000000200000001", "/s/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileTree tree;
        // Held by reference, because the ranking below goes through the tree and its result is
        // read from this same list.
        TFileList& group = formedGroup(tree, c.walkOrder);
        rankCopyGroups(tree, c.rule);
        EXPECT_EQ(names(group), c.expected);
        // The group now ends with the kept file, so a choice by list position would go wrong here.
        // In the oldest tie the list reads /a, /c, /b with /b and /c both at 1, and /b must still
        // win although /c now comes before it.
        rankCopyGroup(group, c.rule); // ranking again changes nothing
        EXPECT_EQ(names(group), c.expected);
    }
}

} // namespace
} // namespace vellicor::testing
