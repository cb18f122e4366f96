// The hand-over while the tree changes under it: each race made to happen at one exact step.
#include "support/handover_helpers.h"

namespace vellicor {
namespace {

using namespace vellicor::testing::handover;

// ---- The races: each row makes one happen at its step, and the data must come through.

struct RaceCase {
    const char* name;
    RacePoint point;
    // Runs at the point; copy is the copy's path, kept the kept file's.
    std::function<void(const std::string& copy, const std::string& kept)> race;
    CopyState state;
    Reason reason;
    // What must stand under the copy's name afterwards ("" = nothing).
    const char* atCopyName;
    bool copyUnderPrivateName;
};

// The same length, different bytes, the modification time put back: only bytes tell.
void rewriteInPlace(const std::string& path) {
    const struct stat before = statOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, kOther.data(), kOther.size(), 0), ssize_t(kOther.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
}

const RaceCase kRaces[] = {
    {"NewFileRenamedOverTheNameBeforeTakeAway", RacePoint::BeforeTakeAway,
     [](const std::string& copy, const std::string&) {
         writeFile(copy + ".new", "never a copy of anything");
         fs::rename(copy + ".new", copy);
     },
     CopyState::LeftAlone, Reason::PrivateNameHijacked, "never a copy of anything", false},
    {"NameTakenAfterTakeAwayIsNeverHit", RacePoint::AfterTakeAway,
     [](const std::string& copy, const std::string&) { writeFile(copy, "a new file"); },
     CopyState::Done, Reason::None, "a new file", false},
    {"CopyBytesChangedAfterTakeAway", RacePoint::AfterTakeAway,
     [](const std::string& copy, const std::string&) {
         rewriteInPlace(folderOf(copy) + "/" + privateNames(folderOf(copy)).at(0));
     },
     CopyState::LeftAlone, Reason::ContentDiffers, nullptr, false},
    {"KeptBytesChangedAfterTakeAway", RacePoint::AfterTakeAway,
     [](const std::string&, const std::string& kept) { rewriteInPlace(kept); },
     CopyState::LeftAlone, Reason::ContentDiffers, "", false},
    {"PutBackFindsTheNameTaken", RacePoint::AfterTakeAway,
     [](const std::string& copy, const std::string& kept) {
         rewriteInPlace(kept);
         writeFile(copy, "a new file");
     },
     CopyState::Stranded, Reason::ContentDiffers, "a new file", true},
    {"KeptNameTakenAwayWithTheCopy", RacePoint::AfterTakeAway,
     [](const std::string&, const std::string& kept) { fs::rename(kept, kept + ".gone"); },
     CopyState::LeftAlone, Reason::KeptNameLost, "", false},
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << c.name;
}

class HandOverRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(HandOverRaceTest, TheDataComesThrough) {
    const RaceCase& c = GetParam();
    TempTree tree;
    const std::string copy = tree.path("copy"), kept = tree.file("sub/kept", "");
    Group group({copy}, kept, kBytes);
    const std::string keptBefore = bytesOf(kept);
    HookGuard hook([&](RacePoint point, std::string_view) {
        if (point == c.point) c.race(copy, kept);
    });

    const HandOverResult result = handOverWay(group.tree, Way::Delete);

    ASSERT_EQ(result.outcomes.size(), 1u);
    const CopyOutcome& outcome = result.outcomes[0];
    EXPECT_EQ(outcome.state, c.state) << describe(outcome.reason, outcome.error);
    EXPECT_EQ(outcome.reason, c.reason) << describe(outcome.reason, outcome.error);
    if (!c.atCopyName) {
        EXPECT_EQ(bytesOf(copy), kOther) << "the changed copy is back";
    } else if (*c.atCopyName == 0) {
        EXPECT_EQ(bytesOf(copy), kBytes) << "the copy is back";
    } else {
        EXPECT_EQ(bytesOf(copy), c.atCopyName);
    }
    if (c.copyUnderPrivateName) {
        ASSERT_FALSE(outcome.strandedAt.empty());
        EXPECT_EQ(bytesOf(outcome.strandedAt), kBytes) << "the copy is named, not lost";
    } else {
        EXPECT_TRUE(privateNames(tree.root()).empty());
    }
    if (c.reason == Reason::KeptNameLost) {
        EXPECT_EQ(bytesOf(kept + ".gone"), keptBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Races, HandOverRaceTest, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return std::string(info.param.name); });

// A write through a shared mapping made after the first write fault moves no time: only the
// comparison of bytes finds it.
TEST(HandOverRaceTest, ACopyChangedThroughASharedMappingIsKept) {
    TempTree tree;
    const std::string copy = tree.file("copy", kBytes), kept = tree.file("kept", kBytes);
    const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, kBytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    static_cast<char*>(map)[0] = kBytes[0]; // the fault that makes the page writable (and dirty)
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    record(files, copy);
    record(files, kept);
    const struct stat recorded = statOf(copy);
    static_cast<char*>(map)[100] ^= 0x55;
    const struct stat after = statOf(copy);
    if (nanoseconds(after.st_mtim) != nanoseconds(recorded.st_mtim) ||
        nanoseconds(after.st_ctim) != nanoseconds(recorded.st_ctim)) {
        ::munmap(map, kBytes.size());
        ::close(fd);
        GTEST_SKIP() << "this file system moved the times on a write through the mapping";
    }

    const HandOverResult result = handOverWay(copyTree, Way::Delete);

    EXPECT_EQ(result.outcomes.at(0).reason, Reason::ContentDiffers);
    EXPECT_TRUE(fs::exists(copy));
    ::munmap(map, kBytes.size());
    ::close(fd);
}

// ext4 with 128-byte inodes keeps times in whole seconds: an edit within the second is
// invisible to size and times.
TEST(HandOverRaceTest, AnEditWithinTheSecondOnOneSecondTimesIsKept) {
    TempTree tree;
    const std::string point = tree.folder("ext4");
    testing::LoopMount mount(point, "ext4", 16, "-q -F -I 128");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string copy = point + "/copy", kept = point + "/kept";
    for (int attempt = 0; attempt < 20; ++attempt) {
        Group group({copy}, kept, kBytes);
        const struct stat recorded = statOf(copy);
        ASSERT_EQ(recorded.st_mtim.tv_nsec, 0) << "times are not in whole seconds here";
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "!", 1, 5), 1);
        ::close(fd);
        const struct stat edited = statOf(copy);
        if (edited.st_mtim.tv_sec != recorded.st_mtim.tv_sec ||
            edited.st_ctim.tv_sec != recorded.st_ctim.tv_sec)
            continue; // the second turned between the two: try again
        const HandOverResult result = handOverWay(group.tree, Way::Delete);
        EXPECT_EQ(result.outcomes.at(0).reason, Reason::ContentDiffers);
        EXPECT_TRUE(fs::exists(copy));
        return;
    }
    FAIL() << "never managed an edit within one second";
}

// Another process renames new files over copies while the copies go, each over a name of its
// own: none of its files may be lost, whichever moment its rename hits.
TEST(HandOverRaceTest, NewFilesRenamedOverCopiesWhileTheyGoAllSurvive) {
    TempTree tree;
    constexpr int kCopies = 2000;
    TFileTree copyTree;
    const std::string small = testing::patternBytes(512, 5);
    for (int i = 0; i < kCopies; ++i) {
        TFileList& files = copyTree.AddGroup().Files;
        const std::string copy = tree.path("c/" + std::to_string(i));
        fs::create_directories(folderOf(copy));
        writeFile(copy, small);
        record(files, copy);
        record(files, tree.file("k/" + std::to_string(i), small));
    }
    std::vector<int> renamedOver;
    std::atomic<bool> done{false};
    std::thread other([&] {
        // Every third name, newest first, so its renames meet the hand-over mid-way.
        for (int i = kCopies - 1; i >= 0 && !done.load(); i -= 3) {
            const std::string name = tree.path("c/" + std::to_string(i));
            writeFile(name + ".new", "not a copy " + std::to_string(i));
            if (::rename((name + ".new").c_str(), name.c_str()) == 0) renamedOver.push_back(i);
        }
    });
    const HandOverResult result = handOverWay(copyTree, Way::Delete);
    done.store(true);
    other.join();

    EXPECT_FALSE(renamedOver.empty());
    for (const int i : renamedOver)
        EXPECT_EQ(bytesOf(tree.path("c/" + std::to_string(i))), "not a copy " + std::to_string(i))
            << i;
    EXPECT_TRUE(privateNames(tree.path("c")).empty());
    EXPECT_GT(result.summary.done, 0);
    for (int i = 0; i < kCopies; ++i) EXPECT_TRUE(fs::exists(tree.path("k/" + std::to_string(i))));
}

} // namespace
} // namespace vellicor
