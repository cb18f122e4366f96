// The catalogue's lists: sequences of operations, with every invariant checked after each step.
#include "catalogue/checked.h"
#include "catalogue/file_list.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace vellicor {
namespace {

// Walks the list both ways and checks that the links, Count and TotalSize agree.
std::vector<std::string> checkedOrder(const TFileList& list) {
    std::vector<std::string> forward;
    // A plain sum, so sizes that add up beyond int64_t must not reach this helper; the overflow
    // test below does not call it.
    int64_t total = 0;
    const TFileItem* previous = nullptr;
    for (const TFileItem* p = list.First(); p; p = p->Next) {
        EXPECT_EQ(p->Prev, previous) << "Prev link of " << p->Path;
        forward.emplace_back(p->Path);
        total += p->Size;
        previous = p;
    }
    // After the loop previous is the last record reached, or null when there was none, so this
    // also requires Last() to be null on an empty list.
    EXPECT_EQ(list.Last(), previous);
    EXPECT_EQ(list.Count(), static_cast<int64_t>(forward.size()));
    EXPECT_EQ(list.TotalSize(), total);
    EXPECT_EQ(list.First() == nullptr, list.Count() == 0);
    std::vector<std::string> backward;
    for (const TFileItem* p = list.Last(); p; p = p->Prev) backward.emplace_back(p->Path);
    EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), forward);
    return forward;
}

// index must be below Count(): one step past the last record would follow a null pointer. Index 0
// returns First() without a step.
TFileItem& recordAt(const TFileList& list, int index) {
    TFileItem* p = list.First();
    while (index-- > 0) p = p->Next;
    return *p;
}

// One step: add to list 0, move a record of list 0 (by index) to list 1, or clear a list.
struct Step {
    enum Kind { Add, Move, ClearFrom } kind;
    std::string path;
    int64_t size = 0;
    // For Move, a position in list 0 as it stands at that step; for ClearFrom, the number of the
    // list itself, 0 or 1. Add ignores it.
    int index = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expectFirst, expectSecond;
};

TEST(Catalogue, ListOperationsKeepEveryInvariant) {
    // Indexes count what earlier moves left. In the middle-one case list 0 starts as a, b, c:
    // index 1 takes b, index 1 then takes c out of a, c, and index 0 takes a, so list 1 reads b,
    // c, a.
    const std::vector<Case> cases = {
        {"add to an empty list", {{Step::Add, "a", 7}}, {"a"}, {}},
        {"adds keep their order",
         {{Step::Add, "a", 10}, {Step::Add, "b", 0}, {Step::Add, "c", 5}},
         {"a", "b", "c"},
         {}},
        {"move the only record", {{Step::Add, "a", 3}, {Step::Move, "", 0, 0}}, {}, {"a"}},
        {"move the first",
         {{Step::Add, "a", 1}, {Step::Add, "b", 2}, {Step::Add, "c", 3}, {Step::Move, "", 0, 0}},
         {"b", "c"},
         {"a"}},
        {"move the last",
         {{Step::Add, "a", 1}, {Step::Add, "b", 2}, {Step::Add, "c", 3}, {Step::Move, "", 0, 2}},
         {"a", "b"},
         {"c"}},
        {"move a middle one, then the rest",
         {{Step::Add, "a", 1},
          {Step::Add, "b", 2},
          {Step::Add, "c", 3},
          {Step::Move, "", 0, 1},
          {Step::Move, "", 0, 1},
          {Step::Move, "", 0, 0}},
         {},
         {"b", "c", "a"}},
        {"clear, then reuse",
         {{Step::Add, "a", 1},
          {Step::Add, "b", 2},
          {Step::ClearFrom, "", 0, 0},
          {Step::Add, "c", 4}},
         {"c"},
         {}},
        {"clear an empty list", {{Step::ClearFrom, "", 0, 0}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileList lists[2];
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Add:
                lists[0].Add(step.path, step.size);
                break;
            case Step::Move: {
                TFileItem& item = recordAt(lists[0], step.index);
                // Unlink comes first because a record has a single pair of links and Append
                // overwrites it: appended while still in list 0, the record would cut that list's
                // chain.
                lists[0].Unlink(item);
                lists[1].Append(item);
                break;
            }
            case Step::ClearFrom:
                lists[step.index].Clear();
                break;
            }
            checkedOrder(lists[0]);
            checkedOrder(lists[1]);
        }
        EXPECT_EQ(checkedOrder(lists[0]), c.expectFirst);
        EXPECT_EQ(checkedOrder(lists[1]), c.expectSecond);
    }
}

TEST(Catalogue, UnlinkKeepsTheRecordsOwnLinksAndAppendKeepsItsFields) {
    TFileList from, to;
    from.Add("a", 1);
    TFileItem& b = from.Add("b", 2);
    TFileItem& c = from.Add("c", 3);
    b.CheckSum = 99;
    from.Unlink(b);
    EXPECT_EQ(b.Next, &c) << "a walker steps on through the unlinked record";
    EXPECT_EQ(b.Prev, from.First());
    // Append replaces the links that Unlink left: as the only record of its new list, b has no
    // neighbours. The other fields, CheckSum among them, come along unchanged.
    to.Append(b);
    EXPECT_EQ(b.Next, nullptr);
    EXPECT_EQ(b.Prev, nullptr);
    EXPECT_EQ(b.Path, "b");
    EXPECT_EQ(b.Size, 2);
    EXPECT_EQ(b.CheckSum, 99);
    EXPECT_EQ(to.TotalSize(), 2);
    EXPECT_EQ(from.TotalSize(), 4);
}

TEST(Catalogue, AddKeepsPathBytesAndStartsAtZero) {
    TFileList list;
    // Bytes that are not valid UTF-8, a newline and a semicolon must all come back as given. The
    // space after \xfe also ends that hex escape.
    const std::string raw = "dir/\xff\xfe name\nwith newline;";
    // The size needs more than 32 bits: cut down to them, 1 << 33 would read 0.
    TFileItem& item = list.Add(raw, int64_t{1} << 33, FileStamp{1, 2, 3, 4});
    EXPECT_EQ(item.Path, raw);
    EXPECT_EQ(item.Size, int64_t{1} << 33);
    EXPECT_EQ(item.CheckSum, 0);
    EXPECT_FALSE(item.Unreadable);
    EXPECT_EQ(item.Device, 1u);
    EXPECT_EQ(item.ChangeTime, 4);
}

TEST(Catalogue, TotalSizeOverflowIsRaisedNotWrapped) {
    TFileList list;
    list.Add("big", std::numeric_limits<int64_t>::max());
    EXPECT_THROW(list.Add("one more", 1), IntegerOverflow);
    EXPECT_EQ(list.Last()->Path, "one more") << "the record is linked before the overflow";
    // Clear must also work on what the throw left behind, with "one more" already linked.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(Catalogue, TreeGroupsOwnTheirRecords) {
    TFileTree tree;
    TFileGroup& first = tree.AddGroup();
    EXPECT_EQ(tree.First(), &first);
    EXPECT_EQ(tree.Last(), &first);
    EXPECT_EQ(first.Files.Count(), 0);
    EXPECT_EQ(first.Files.TotalSize(), 0);
    first.Files.Add("a", 1);
    TFileGroup& second = tree.AddGroup();
    second.Files.Add("b", 2);
    EXPECT_EQ(first.Next, &second);
    EXPECT_EQ(second.Prev, &first);
    EXPECT_EQ(tree.Count(), 2);
    tree.Clear(); // the sanitizer build proves every record and group freed
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.First(), nullptr);
    EXPECT_EQ(tree.Last(), nullptr);
    // The tree must be usable again after Clear. The references first and second point to freed
    // groups by now, so nothing from here on may use them.
    tree.AddGroup();
    EXPECT_EQ(tree.Count(), 1);
}

TEST(Catalogue, CheckedArithmeticRaises) {
    EXPECT_THROW(checkedAdd(std::numeric_limits<int64_t>::max(), 1), IntegerOverflow);
    EXPECT_THROW(checkedSub(std::numeric_limits<int64_t>::min(), 1), IntegerOverflow);
    // 2^62 times 4 is 2^64, which wraps to exactly 0, so looking at the sign of the result would
    // not reveal it.
    EXPECT_THROW(checkedMul(int64_t{1} << 62, 4), IntegerOverflow);
    // 2^31 is one past the largest int32_t; the next line shows that the largest itself still
    // passes.
    EXPECT_THROW(checkedInt32(int64_t{1} << 31), RangeError);
    EXPECT_EQ(checkedInt32((int64_t{1} << 31) - 1), std::numeric_limits<int32_t>::max());
}

} // namespace
} // namespace vellicor
