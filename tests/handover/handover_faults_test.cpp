// Faults inside one copy's hand-over, and the Trash of each copy: a fault thrown at each
// changing call and at each step of each way puts that copy back and leaves it alone with its
// reason while the run goes on; the Trash is found for each copy from its own folder, a copy
// no desktop could restore is left alone, and an entry's name is chosen once, with no search
// and no limit.
#include "handover/handover.h"
#include "platform/path_open.h"
#include "platform/race_hook.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/sample_tree.h"
#include "support/temp_tree.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::record;
using testing::SampleTree;
using testing::TempTree;

const std::string kBytes = testing::patternBytes(30000, 41);

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const char* wayName(Way way) {
    return way == Way::Trash ? "trash" : way == Way::Link ? "link" : "delete";
}

// The hooks of the running test: count every changing call, throw at one of them.
std::atomic<long> callsSeen{0};
std::atomic<long> throwAt{0};
void countOrThrow(std::string_view call) {
    const long seen = ++callsSeen;
    if (seen == throwAt.load())
        throw std::runtime_error("a fault before call " + std::to_string(seen) + " (" +
                                 std::string(call) + ")");
}

RacePoint throwPoint = RacePoint::BeforeTakeAway;
bool thrownOnce = false;
void throwAtPoint(RacePoint point, std::string_view) {
    if (point != throwPoint || std::exchange(thrownOnce, true)) return;
    throw std::runtime_error("a fault at a step");
}

struct Hooks {
    Hooks() {
        callsSeen = 0;
        throwAt = 0;
        thrownOnce = false;
        setChangeHook(countOrThrow);
    }
    ~Hooks() {
        setChangeHook(nullptr);
        setRaceHook(nullptr);
    }
};

HandOverResult handOverSample(const SampleTree& tree, Way way) {
    ::setenv("XDG_DATA_HOME", tree.home.c_str(), 1);
    HandOverRequest request;
    request.way = way;
    request.batchCopies = 2;
    HandOverResult result = handOver(tree.copyTree, request);
    ::unsetenv("XDG_DATA_HOME");
    return result;
}

// The copies of copyTree to the Trash, the home Trash in home.
HandOverResult trashWithHome(const TFileTree& copyTree, const std::string& home) {
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    HandOverRequest request;
    request.way = Way::Trash;
    HandOverResult result = handOver(copyTree, request);
    ::unsetenv("XDG_DATA_HOME");
    return result;
}

// What a run with one fault must show: no fault ended it, the faulty copy is named, the
// others went, and after recover nothing is lost.
void expectOneCopyFailedAlone(const SampleTree& tree, Way way, const HandOverResult& result) {
    const HandOverSummary& summary = result.summary;
    EXPECT_EQ(summary.done + summary.leftAlone + summary.stranded, 3);
    int named = 0;
    for (const CopyOutcome& outcome : result.outcomes) {
        if (outcome.reason == Reason::Unexpected) {
            ++named;
            EXPECT_NE(outcome.detail.find("a fault"), std::string::npos) << outcome.detail;
        } else if (!outcome.leftJournal.empty()) {
            ++named;
        } else {
            EXPECT_EQ(outcome.state, CopyState::Done)
                << outcome.path << ": " << describe(outcome) << " (no other fault was made)";
        }
    }
    EXPECT_GE(named, 1) << "the fault is named";
    EXPECT_GE(summary.done, 1) << "the run went on past the fault";
    EXPECT_EQ(testing::recoverAll(tree), "");
    EXPECT_EQ(testing::losses(tree, way), "");
}

// A fault thrown before each changing call of each way in turn.
TEST(HandOverFaultTest, AFaultAtAnyCallLeavesOnlyThatCopyAlone) {
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        SCOPED_TRACE(wayName(way));
        long calls = 0;
        {
            TempTree outer;
            const SampleTree tree(outer.root().string(), true, {}, false);
            const Hooks hooks;
            const HandOverResult result = handOverSample(tree, way);
            ASSERT_EQ(result.summary.done, 3);
            calls = callsSeen;
        }
        ASSERT_GT(calls, 10);
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("a fault before call " + std::to_string(n));
            TempTree outer;
            const SampleTree tree(outer.root().string(), true, {}, false);
            const Hooks hooks;
            throwAt = n;
            HandOverResult result;
            ASSERT_NO_THROW(result = handOverSample(tree, way));
            expectOneCopyFailedAlone(tree, way, result);
        }
    }
}

// A fault thrown at each named step of each way, for the first copy that reaches it.
TEST(HandOverFaultTest, AFaultAtAnyStepLeavesOnlyThatCopyAlone) {
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        for (const RacePoint point : {RacePoint::BeforeTakeAway, RacePoint::AfterTakeAway,
                                      RacePoint::BeforeFinish, RacePoint::TrashInfoWritten}) {
            if (point == RacePoint::TrashInfoWritten && way != Way::Trash) continue;
            SCOPED_TRACE(std::string(wayName(way)) + " at step " +
                         std::to_string(static_cast<int>(point)));
            TempTree outer;
            const SampleTree tree(outer.root().string(), true, {}, false);
            const Hooks hooks;
            throwPoint = point;
            setRaceHook(throwAtPoint);
            HandOverResult result;
            ASSERT_NO_THROW(result = handOverSample(tree, way));
            EXPECT_EQ(result.summary.done, 2);
            EXPECT_EQ(result.summary.leftAlone, 1);
            expectOneCopyFailedAlone(tree, way, result);
        }
    }
}

// ---- The Trash of each copy.

// A folder chain deeper than PATH_MAX below parent; the innermost folder stays open in at.
std::string deepFolder(const std::string& parent, UniqueFd& at) {
    std::string path = parent;
    at.reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name(200, 'd');
    while (path.size() < 5000) {
        EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0);
        at.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    return path;
}

TFileItem& recordAt(TFileList& list, int folder, const std::string& path) {
    const std::string leaf = path.substr(path.rfind('/') + 1);
    struct stat st {};
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot stat " + path);
    return list.Add(path, st.st_size,
                    {st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
}

// On a disk that is not the home's: a copy deeper than PATH_MAX (no desktop restores it) is
// left alone with its reason, and the shallow copy after it on the same disk still goes to
// that disk's Trash.
TEST(HandOverTrashPlaceTest, ACopyPastPathMaxIsLeftAloneAndTheNextStillGoes) {
    TempTree outer;
    const std::string point = outer.folder("disk");
    testing::LoopMount mount(point, "ext4", 16, "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    UniqueFd deep;
    const std::string folder = deepFolder(point, deep);
    {
        const UniqueFd fd(::openat(deep.get(), "copy", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(::write(fd.get(), kBytes.data(), kBytes.size()), ssize_t(kBytes.size()));
    }
    writeFile(point + "/kept", kBytes);
    writeFile(point + "/shallow", kBytes);
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    recordAt(files, deep.get(), folder + "/copy");
    record(files, point + "/shallow");
    record(files, point + "/kept");
    const HandOverResult result = trashWithHome(copyTree, outer.folder("home"));

    ASSERT_EQ(result.outcomes.size(), 2u);
    EXPECT_EQ(result.outcomes[0].state, CopyState::LeftAlone);
    EXPECT_EQ(result.outcomes[0].reason, Reason::TrashPathTooLong) << describe(result.outcomes[0]);
    EXPECT_EQ(result.outcomes[1].state, CopyState::Done) << describe(result.outcomes[1]);
    EXPECT_EQ(result.summary.leftAlone, 1);
    struct stat st {};
    EXPECT_EQ(::fstatat(deep.get(), "copy", &st, AT_SYMLINK_NOFOLLOW), 0) << "still at its name";
    EXPECT_TRUE(bytesOf(point + "/.Trash-" + std::to_string(::geteuid()) + "/files/shallow") ==
                kBytes);
}

// A bind view of a folder is a mount of its own on the same device: a copy seen through it goes
// to the Trash at the view's top, with its path below that top, not to the Trash of another
// copy of the same device.
TEST(HandOverTrashPlaceTest, EachCopyHasTheTrashOfItsOwnMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop and a bind mount";
    TempTree outer;
    const std::string point = outer.folder("disk");
    testing::LoopMount mount(point, "ext4", 16, "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    fs::create_directories(point + "/inner/sub");
    const testing::ScopedMount view = testing::bindMount(point + "/inner", outer.folder("view"));
    if (!view.ok()) GTEST_SKIP() << "the kernel refused a bind mount";
    writeFile(point + "/a", kBytes);
    writeFile(outer.path("view/sub/b"), kBytes);
    writeFile(point + "/kept", kBytes);
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    record(files, point + "/a");
    record(files, outer.path("view/sub/b"));
    record(files, point + "/kept");
    const HandOverResult result = trashWithHome(copyTree, outer.folder("home"));

    EXPECT_EQ(result.summary.done, 2)
        << describe(result.outcomes.at(0)) << "; " << describe(result.outcomes.at(1));
    const std::string uid = std::to_string(::geteuid());
    EXPECT_TRUE(bytesOf(point + "/.Trash-" + uid + "/files/a") == kBytes);
    EXPECT_TRUE(bytesOf(point + "/inner/.Trash-" + uid + "/files/b") == kBytes)
        << "the view's own top";
    EXPECT_NE(bytesOf(point + "/inner/.Trash-" + uid + "/info/b.trashinfo").find("\nPath=sub/b\n"),
              std::string::npos);
}

// ---- Entry names: chosen once, before the copy leaves its name.

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool validUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct NameCase {
    const char* name;
    std::string fileName;
    size_t copies;  // of that name, each in a folder of its own
    size_t inTrash; // entries of that name the Trash holds already: NAME, NAME.2, ...
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class HandOverTrashNameTest : public ::testing::TestWithParam<NameCase> {};

// Every copy goes, each under a name of its own: the plain name when free, else the name and
// the private name's 16 hex digits; every .trashinfo name fits 255 bytes and is cut at a
// character boundary.
TEST_P(HandOverTrashNameTest, EveryCopyGoesUnderANameOfItsOwn) {
    const NameCase& c = GetParam();
    TempTree tree;
    const std::string trash = tree.path("home/Trash");
    fs::create_directories(trash + "/files");
    fs::create_directories(trash + "/info");
    for (size_t i = 1; i <= c.inTrash; ++i) {
        const std::string entry = c.fileName + (i == 1 ? "" : "." + std::to_string(i));
        writeFile(trash + "/files/" + entry, "an earlier file");
        writeFile(trash + "/info/" + entry + ".trashinfo", "[Trash Info]\nPath=/old\n");
    }
    const std::string small = testing::patternBytes(100, 42);
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    for (size_t i = 0; i < c.copies; ++i) {
        const std::string folder = tree.folder("c/" + std::to_string(i));
        writeFile(folder + "/" + c.fileName, small);
        record(files, folder + "/" + c.fileName);
    }
    record(files, tree.file("kept", small));
    const HandOverResult result = trashWithHome(copyTree, tree.path("home"));

    ASSERT_EQ(result.summary.done, static_cast<int64_t>(c.copies))
        << describe(result.outcomes.front());
    const std::set<std::string> entries = namesIn(trash + "/files");
    EXPECT_EQ(entries.size(), c.copies + c.inTrash);
    // The name cut to 228 bytes (255 less ".<16 hex>.trashinfo"), never inside a character.
    size_t cut = std::min<size_t>(c.fileName.size(), 228);
    while (cut < c.fileName.size() && (static_cast<unsigned char>(c.fileName[cut]) & 0xC0) == 0x80)
        --cut;
    const std::string base = c.fileName.substr(0, cut);
    size_t plain = 0, withDigits = 0, earlier = 0;
    for (const std::string& entry : entries) {
        EXPECT_TRUE(validUtf8(entry)) << entry;
        EXPECT_LE(entry.size() + 10, 255u) << entry;
        EXPECT_TRUE(fs::exists(trash + "/info/" + entry + ".trashinfo")) << entry;
        const std::string digits = entry.size() == base.size() + 17 && entry.starts_with(base + ".")
                                       ? entry.substr(base.size() + 1)
                                       : "";
        if (entry == base && c.inTrash == 0)
            ++plain;
        else if (!digits.empty() &&
                 digits.find_first_not_of("0123456789abcdef") == std::string::npos)
            ++withDigits;
        else if (bytesOf(trash + "/files/" + entry) == "an earlier file")
            ++earlier;
        else
            ADD_FAILURE() << "an entry of another name: " << entry;
    }
    EXPECT_EQ(plain, c.inTrash == 0 ? 1u : 0u) << "the plain name, by the first copy";
    EXPECT_EQ(withDigits, c.copies - plain);
    EXPECT_EQ(earlier, c.inTrash);
}

const NameCase kNames[] = {
    {"ALongNameOfTwoByteCharacters", repeated("ф", 125), 2, 0},
    {"ALongNameOfThreeByteCharacters", "a" + repeated("€", 83), 2, 0},
    {"AThousandCopiesOfOneName", "photo.jpg", 1000, 0},
    {"ATrashHolding9999OfThatName", "photo.jpg", 1, 9999},
};

INSTANTIATE_TEST_SUITE_P(Names, HandOverTrashNameTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// The name reserved for the copy taken by another program between the choice and the step that
// uses it: the copy goes back and is left alone with its reason; the other program's file
// stays, and nothing of the run is left in the Trash.
TEST(HandOverTrashNameTest, TheReservedNameTakenMeanwhileLeavesTheCopyAlone) {
    for (const auto& [point, part] : {std::pair{RacePoint::BeforeFinish, "info/photo.trashinfo"},
                                      std::pair{RacePoint::TrashInfoWritten, "files/photo"}}) {
        SCOPED_TRACE(part);
        TempTree tree;
        const std::string trash = tree.path("home/Trash");
        TFileTree copyTree;
        TFileList& files = copyTree.AddGroup().Files;
        record(files, tree.file("a/photo", kBytes));
        record(files, tree.file("kept", kBytes));
        static std::string taken;
        taken = trash + "/" + part;
        static RacePoint at;
        at = point;
        setRaceHook([](RacePoint now, std::string_view) {
            if (now == at) writeFile(taken, "another program's");
        });
        const HandOverResult result = trashWithHome(copyTree, tree.path("home"));
        setRaceHook(nullptr);

        EXPECT_EQ(result.outcomes.at(0).state, CopyState::LeftAlone);
        EXPECT_EQ(result.outcomes[0].reason, Reason::TrashNameTaken)
            << describe(result.outcomes[0]);
        EXPECT_TRUE(bytesOf(tree.path("a/photo")) == kBytes);
        EXPECT_EQ(bytesOf(taken), "another program's");
        const std::set<std::string> left = namesIn(trash + "/files");
        const std::set<std::string> infos = namesIn(trash + "/info");
        EXPECT_EQ(left.size() + infos.size(), 1u) << "only the other program's";
        EXPECT_EQ(namesIn(tree.path("a")), std::set<std::string>{"photo"}) << "no journal left";
    }
}

// NTFS through ntfs-3g knows no rename that refuses to replace (EINVAL): a copy goes to the
// Trash by a link, which fails on any name already there, and then an unlink; never by a plain
// rename over whatever took the entry's name.
TEST(HandOverTrashNameTest, WithoutTheNoReplaceRenameACopyGoesInByALinkThenAnUnlink) {
    TempTree outer;
    const std::string point = outer.folder("ntfs");
    testing::LoopMount mount(point, "ntfs", 32, "-q -F -f");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "the entry's name taken before the move" : "a free name");
        fs::remove_all(point + "/.Trash-" + std::to_string(::geteuid()));
        fs::create_directories(point + "/a");
        writeFile(point + "/a/photo", kBytes);
        writeFile(point + "/kept", kBytes);
        TFileTree copyTree;
        TFileList& files = copyTree.AddGroup().Files;
        record(files, point + "/a/photo");
        record(files, point + "/kept");
        static std::string taken;
        const std::string trash = point + "/.Trash-" + std::to_string(::geteuid());
        taken = nameTaken ? trash + "/files/photo" : "";
        setRaceHook([](RacePoint now, std::string_view) {
            if (now == RacePoint::TrashInfoWritten && !taken.empty())
                writeFile(taken, "another program's");
        });
        const HandOverResult result = trashWithHome(copyTree, outer.folder("home"));
        setRaceHook(nullptr);

        const CopyOutcome& outcome = result.outcomes.at(0);
        if (nameTaken) {
            EXPECT_EQ(outcome.reason, Reason::TrashNameTaken) << describe(outcome);
            EXPECT_TRUE(bytesOf(point + "/a/photo") == kBytes);
            EXPECT_EQ(bytesOf(taken), "another program's");
            EXPECT_TRUE(namesIn(trash + "/info").empty());
        } else {
            EXPECT_EQ(outcome.state, CopyState::Done) << describe(outcome);
            EXPECT_FALSE(fs::exists(point + "/a/photo"));
            EXPECT_TRUE(bytesOf(trash + "/files/photo") == kBytes);
            EXPECT_TRUE(fs::exists(trash + "/info/photo.trashinfo"));
        }
        EXPECT_EQ(namesIn(point + "/a"),
                  nameTaken ? std::set<std::string>{"photo"} : std::set<std::string>{})
            << "no private name and no journal left";
    }
}

} // namespace
} // namespace vellicor
