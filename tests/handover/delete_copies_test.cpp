// Delete copies on real trees: what goes, what stays, and every change since the scan that
// must save a file.
#include "handover/delete_copies.h"
#include "support/deep_folder.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace vellicor {
namespace {

using testing::DeepFolder;
using testing::TempTree;
namespace fs = std::filesystem;

int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// What the walk would have recorded for the file at path.
TFileItem& record(TFileList& list, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return list.Add(path, st.st_size, stampOf(st));
}

// Every entry below a folder, links not followed, with who it is and when it last changed (a
// folder's times change with every deletion in it, so only its identity counts).
using Entry = std::tuple<dev_t, ino_t, mode_t, off_t, int64_t, int64_t>;
std::map<std::string, Entry> snapshot(const fs::path& top) {
    std::map<std::string, Entry> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) throw std::runtime_error("lstat failed");
        const bool folder = S_ISDIR(st.st_mode);
        entries[fs::relative(entry.path(), top).string()] = {st.st_dev,
                                                             st.st_ino,
                                                             st.st_mode,
                                                             folder ? 0 : st.st_size,
                                                             folder ? 0 : nanoseconds(st.st_mtim),
                                                             folder ? 0 : nanoseconds(st.st_ctim)};
    }
    return entries;
}

// New bytes of the same length, then the old modification time put back: only the change
// time still tells.
void rewriteKeepingTimes(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    struct stat after {};
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The change time comes from a coarse clock; wait until a rewrite moves it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string bytes(static_cast<size_t>(before.st_size), 'Z');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; // same inode
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        if (nanoseconds(after.st_ctim) != nanoseconds(before.st_ctim)) break;
    }
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(nanoseconds(after.st_mtim), nanoseconds(before.st_mtim));
    ASSERT_NE(nanoseconds(after.st_ctim), nanoseconds(before.st_ctim));
}

struct Skip {
    const char* path;
    const char* reason;
};

struct DeleteCase {
    const char* name;
    std::vector<std::vector<const char*>> groups; // the file that stays last
    // What happens between the scan and Delete copies; outside is a folder beside the tree.
    std::function<void(const TempTree& tree, const TempTree& outside)> afterScan;
    std::vector<const char*> gone;
    std::vector<Skip> skipped;
    const char* unreadable = nullptr; // a record marked as not read in the scan
};

const DeleteCase kCases[] = {
    {"ThreeRecordsKeepTheLast", {{"C", "sub/E", "A"}}, nullptr, {"C", "sub/E"}, {}},
    {"TwoRecords", {{"x/B", "A"}, {"y/D", "y/C"}}, nullptr, {"x/B", "y/D"}, {}},
    {"KeptRemovedSavesItsCopies",
     {{"C", "E", "A"}, {"F", "G"}},
     [](const TempTree& tree, const TempTree&) { fs::remove(tree.path("A")); },
     {"F"},
     {{"C", "the file that stays no longer exists"},
      {"E", "the file that stays no longer exists"}}},
    {"KeptRewrittenWithTimesRestoredSavesItsCopies",
     {{"C", "A"}},
     [](const TempTree& tree, const TempTree&) { rewriteKeepingTimes(tree.path("A")); },
     {},
     {{"C", "the file that stays has changed since the scan"}}},
    {"KeptSwappedForALinkSavesItsCopies",
     {{"C", "A"}},
     [](const TempTree& tree, const TempTree&) {
         fs::rename(tree.path("A"), tree.path("A.moved"));
         fs::create_symlink(tree.path("A.moved"), tree.path("A"));
     },
     {},
     {{"C", "the file that stays is no longer a regular file"}}},
    {"CopyReplacedIsSkipped",
     {{"C", "E", "A"}},
     [](const TempTree& tree, const TempTree&) {
         tree.file("E.new", "same0");
         fs::rename(tree.path("E.new"), tree.path("E"));
     },
     {"C"},
     {{"E", "the copy was replaced by another file since the scan"}}},
    {"CopyGrownIsSkipped",
     {{"C", "E", "A"}},
     [](const TempTree& tree, const TempTree&) { tree.file("C", "same0 and more"); },
     {"E"},
     {{"C", "the copy has changed since the scan"}}},
    {"FolderSwappedForALinkDeletesNothingOutThere",
     {{"sub/C", "A"}},
     [](const TempTree& tree, const TempTree& outside) {
         // The very same folder, moved out and linked back: its files keep every stamp.
         fs::rename(tree.path("sub"), outside.path("sub"));
         fs::create_directory_symlink(outside.path("sub"), tree.path("sub"));
     },
     {},
     {{"sub/C", "the copy is no longer reachable"}}},
    {"UnreadableRecordIsNeverDeleted",
     {{"C", "E", "A"}},
     nullptr,
     {"C"},
     {{"E", "the copy could not be read in the scan"}},
     "E"},
};

void PrintTo(const DeleteCase& c, std::ostream* out) {
    *out << c.name;
}

class DeleteCopiesTest : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteCopiesTest, DeletesExactlyTheCopiesThatStillMatch) {
    const DeleteCase& c = GetParam();
    TempTree tree, outside;
    tree.file("bystander", "same0"); // the same bytes, in no group
    TFileTree copyTree;
    for (size_t g = 0; g < c.groups.size(); ++g) {
        TFileGroup& group = copyTree.AddGroup();
        for (const std::string name : c.groups[g]) {
            TFileItem& item = record(group.Files, tree.file(name, "same" + std::to_string(g)));
            item.Unreadable = c.unreadable && name == c.unreadable;
        }
    }
    if (c.afterScan) c.afterScan(tree, outside);
    auto expected = snapshot(tree.root());
    const auto outsideBefore = snapshot(outside.root());

    const DeletePlan plan = planDeletion(copyTree);
    const DeleteOutcome outcome = deleteCopies(copyTree);

    EXPECT_EQ(plan.groups, static_cast<int64_t>(c.groups.size()));
    EXPECT_EQ(plan.copies, static_cast<int64_t>(c.gone.size() + c.skipped.size()));
    EXPECT_EQ(outcome.deleted, static_cast<int64_t>(c.gone.size()));
    ASSERT_EQ(outcome.skipped.size(), c.skipped.size());
    for (size_t i = 0; i < c.skipped.size(); ++i) {
        EXPECT_EQ(outcome.skipped[i].path, tree.path(c.skipped[i].path));
        EXPECT_EQ(outcome.skipped[i].reason.rfind(c.skipped[i].reason, 0), 0u)
            << outcome.skipped[i].reason;
    }
    for (const char* name : c.gone) EXPECT_EQ(expected.erase(name), 1u) << name;
    EXPECT_EQ(snapshot(tree.root()), expected);
    EXPECT_EQ(snapshot(outside.root()), outsideBefore);
    EXPECT_EQ(copyTree.Count(), static_cast<int64_t>(c.groups.size())) << "the catalogue stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteCopiesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the walk would have recorded for a file at the bottom of deep.
TFileItem& record(TFileList& list, const DeepFolder& deep, const std::string& name) {
    const struct stat st = deep.stat(name);
    return list.Add(deep.path() + "/" + name, st.st_size, stampOf(st));
}

TEST(DeleteCopiesDeepTest, PathsLongerThanPathMaxAreDeleted) {
    TempTree tree;
    DeepFolder deep(tree.folder("deep"));
    TFileTree copyTree;
    TFileList& group = copyTree.AddGroup().Files;
    record(group, tree.file("shallow", "same"));
    deep.file("copy", "same");
    TFileItem& deepCopy = record(group, deep, "copy");
    deep.file("keep", "same");
    record(group, deep, "keep");
    ASSERT_GT(deepCopy.Path.size(), size_t{PATH_MAX});

    const DeleteOutcome outcome = deleteCopies(copyTree);

    EXPECT_EQ(outcome.deleted, 2);
    EXPECT_TRUE(outcome.skipped.empty()) << outcome.skipped.front().reason;
    EXPECT_FALSE(fs::exists(tree.path("shallow")));
    EXPECT_FALSE(deep.exists("copy"));
    EXPECT_TRUE(deep.exists("keep"));
}

} // namespace
} // namespace vellicor
