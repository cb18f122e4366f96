// Which copy stays: the rules and their ties, protected files first, the user's own pick, and
// the table's right column listing only the copies that will be acted on.
#include "detect/keep_choice.h"
#include "detect/results_table.h"
#include "support/detect_helpers.h"

#include <gtest/gtest.h>

namespace vellicor::testing {
namespace {

// The cases fill this by position, so the order of the fields is part of every case: {"/t/b", 1,
// false, false, true} sets inTrash, and moving a field would silently turn it into another flag.
// Flags left out stay false.
struct Record {
    const char* path;
    int64_t modTime;
    bool isProtected = false;
    bool spared = false;
    bool inTrash = false;
    bool inSnapshot = false;
    bool deletedWhileOpen = false;
};

// A copy group as copy grouping forms it: the later files in walk order, the first one last.
TFileList& formedGroup(TFileTree& tree, const std::vector<Record>& walkOrder) {
    // The group belongs to the tree, so the returned reference is good only while the caller's
    // tree lives. At least one record is needed, because the first one is appended unconditionally
    // at the end.
    TFileList& group = tree.AddGroup().Files;
    std::vector<TFileItem*> items;
    TFileList scratch;
    for (size_t i = 0; i < walkOrder.size(); ++i) {
        // Each file gets its own stamp, told apart by the index, even where records share a
        // modification time.
        TFileItem& item =
            scratch.Add(walkOrder[i].path, 1, FileStamp{0, i, walkOrder[i].modTime, 0});
        // The group's list puts the first file last, so its order no longer shows the walk; this
        // index keeps that position with the item.
        item.WalkIndex = static_cast<uint32_t>(i);
        item.Protected = walkOrder[i].isProtected;
        item.Spared = walkOrder[i].spared;
        item.InTrash = walkOrder[i].inTrash;
        item.InSnapshot = walkOrder[i].inSnapshot;
        item.DeletedWhileOpen = walkOrder[i].deletedWhileOpen;
        // The pointers are kept while more items are added, which relies on Add leaving earlier
        // items where they are.
        items.push_back(&item);
    }
    // An item has a single Next link and so can be in one list at a time. All are taken out of
    // scratch before any joins the group, and scratch ends with this function while the items live
    // on in the tree.
    for (TFileItem* item : items) scratch.Unlink(*item);
    // Records /a, /b, /c become /b, /c, /a. With a single record the loop does nothing and that
    // record alone forms the group.
    for (size_t i = 1; i < items.size(); ++i) group.Append(*items[i]);
    group.Append(*items[0]);
    return group;
}

// Walks the Next links from the front, so the kept file comes out last. The paths go into strings
// of their own, and an empty group gives an empty vector.
std::vector<std::string> names(const TFileList& group) {
    std::vector<std::string> out;
    for (const TFileItem* item = group.First(); item; item = item->Next)
        out.emplace_back(item->Path);
    return out;
}

TEST(KeepChoice, TheRuleOrProtectionPutsTheKeptFileLastAndTheOthersInWalkOrder) {
    struct Case {
        const char* name;
        KeepRule rule;
        std::vector<Record> walkOrder;
        std::vector<std::string> expected; // the copies in walk order, then the kept file
    };
    // Together the cases fix an order of precedence. Live files come before those in a Trash or a
    // snapshot, which rank alike, and these before files deleted while open. Within the best class
    // a protected file wins, then the rule decides, and a tie goes to the earlier file in the
    // walk. With Oldest and times 5, 1, 1 for /a, /b, /c, the tie at 1 falls to /b, giving /a, /c,
    // /b. Rule First with no protected file skips the classes and keeps the walk's first file.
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
        TFileList& group = formedGroup(tree, c.walkOrder);
        rankCopyGroups(tree, c.rule);
        EXPECT_EQ(names(group), c.expected);
        // The second pass starts from the ranked list, not the formed one, so it catches a tie
        // broken by list position: after /a, /c, /b with /b and /c equally old, that would pick /c
        // instead of /b.
        rankCopyGroup(group, c.rule); // ranking again changes nothing
        EXPECT_EQ(names(group), c.expected);
    }
}

TEST(KeepChoice, TheUsersPickStaysAndRankingAgainRestoresTheRule) {
    TFileTree tree;
    TFileList& group = formedGroup(tree, {{"/a", 0}, {"/b", 0}, {"/c", 0}});
    // The formed order is /b, /c, /a, so the front item is a copy and not the kept file, and
    // picking it really changes the choice.
    TFileItem* b = group.First();
    ASSERT_EQ(b->Path, "/b");
    // Moving /b to the end alone would leave /c, /a, /b; the expected list shows that the
    // remaining copies also return to walk order.
    makeKept(group, *b);
    EXPECT_EQ(names(group), (std::vector<std::string>{"/a", "/c", "/b"}));
    // The pick is not remembered: a new ranking goes by the rule alone, so code that ranks after
    // the user has chosen loses the choice.
    rankCopyGroup(group, KeepRule::First);
    EXPECT_EQ(names(group), (std::vector<std::string>{"/b", "/c", "/a"}));
}

TEST(KeepChoice, TheRightColumnListsOnlyTheCopiesActedOn) {
    struct Case {
        const char* name;
        std::vector<Record> walkOrder;
        TableRow row;
        // Reads kept + acted on = sum. Spared copies and further protected files are in neither
        // number, so three files with one spared give 1+1=2.
        const char* summary;
    };
    // A group whose copies are all spared or protected still has its row, with the right column
    // empty and 1+0=1 in the summary. Several copies in that column are joined with a semicolon.
    const std::vector<Case> cases = {
        {"nothing chosen", {{"/a", 0}, {"/b", 0}, {"/c", 0}}, {"/a", "/b;/c", 33}, "1+2=3"},
        {"one spared", {{"/a", 0}, {"/b", 0, false, true}, {"/c", 0}}, {"/a", "/c", 19}, "1+1=2"},
        {"one protected besides the kept",
         {{"/a", 0, true}, {"/b", 0, true}, {"/c", 0}},
         {"/a", "/c", 19},
         "1+1=2"},
        {"nothing left to act on",
         {{"/a", 0, true}, {"/b", 0, true}, {"/c", 0, false, true}},
         {"/a", "", 19},
         "1+0=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileTree tree;
        formedGroup(tree, c.walkOrder);
        // Ranking has to come before the table and the summary, since both depend on which file is
        // kept.
        rankCopyGroups(tree, KeepRule::First);
        RecordingReadOuts readOuts;
        fillResultsTable(tree, readOuts);
        writeSummary(tree, readOuts);
        // Stops here on any other number of rows, as the next check indexes the second one. The
        // group's row is that second row.
        ASSERT_EQ(readOuts.rows.size(), 2u);
        EXPECT_EQ(readOuts.rows[1], c.row);
        // Only the latest status message is compared. The Russian text gives the number of
        // duplicate groups, then the number of files as left+right=total.
        EXPECT_EQ(readOuts.status.back(), std::string("Количество групп дубликатов файлов: 1, "
                                                      "количество файлов: ") +
                                              c.summary + " (слева+справа=общее)");
    }
}

} // namespace
} // namespace vellicor::testing
