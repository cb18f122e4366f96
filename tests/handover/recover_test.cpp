// recover against what another user, a power cut or a locked folder leaves beside a killed
// run's copies, on real trees: journals that are not the user's own, files planted under a
// private name, names that leave their folder, journals cut short, a folder that keeps its
// entries; and the everyday cases that must keep working (root's own runs in a sticky /tmp, a
// home given through a link, a file system that keeps no modes, a chain of folders deeper
// than PATH_MAX).
#include "handover/handover.h"
#include "handover/journal.h"
#include "platform/file_identity.h"
#include "platform/file_time.h"
#include "platform/path_open.h"
#include "platform/race_hook.h"
#include "support/as_unprivileged.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {
namespace {

namespace fs = std::filesystem;
using testing::record;
using testing::TempTree;

const std::string kBytes = testing::patternBytes(20000, 31);

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<RecoverState, int> statesOf(const std::vector<RecoverOutcome>& outcomes) {
    std::map<RecoverState, int> states;
    for (const RecoverOutcome& o : outcomes) ++states[o.state];
    return states;
}

std::string said(const std::vector<RecoverOutcome>& outcomes) {
    std::string text;
    for (const RecoverOutcome& o : outcomes) text += describe(o) + "\n";
    return text;
}

// The names in folder that start as private names do.
std::vector<std::string> privateNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".vellicor-"))
            names.push_back(entry.path().filename().string());
    return names;
}

FileIdentity identityOf(const std::string& path) {
    Examined seen;
    EXPECT_EQ(examineAt(AT_FDCWD, path.c_str(), false, seen), 0) << path;
    return seen.identity;
}

// A journal in folder for a private name, written as the user's own with mode 0600.
std::string writeJournal(const std::string& folder, const std::string& hex,
                         const Journal& journal) {
    const std::string path = folder + "/.vellicor-" + hex + ".journal";
    writeFile(path, journalText(journal));
    ::chmod(path.c_str(), 0600);
    return path;
}

// A copy and its kept file in folder, the copy taken away by a run killed at point.
struct KilledCopy {
    std::string copy, kept;
};
KilledCopy killedCopy(const std::string& folder, Way way, RacePoint point,
                      const std::string& bytes = kBytes) {
    KilledCopy made{folder + "/copy", folder + "/kept"};
    writeFile(made.copy, bytes);
    writeFile(made.kept, bytes);
    TFileTree tree;
    record(tree.AddGroup().Files, made.copy);
    record(tree.First()->Files, made.kept);
    EXPECT_TRUE(testing::handOverKilledAt(point, tree, way));
    return made;
}

// ---- Journals that are not the user's own are named with their owner and left alone.

struct ForeignCase {
    const char* name;
    // Makes the journal (and what it names) in the shared folder; returns the owner recover
    // must name, or -1 to skip (the machine cannot).
    std::function<int64_t(const std::string& shared, const std::string& victim)> plant;
};

// The other user's journal claims root's file as the kept file of a link run, so that
// obeying it would unlink root's only name.
Journal claimingTheVictim(const std::string& victim) {
    Journal journal;
    journal.way = Way::Link;
    journal.name = "planted";
    journal.kept = identityOf(victim);
    journal.copy = journal.kept;
    return journal;
}

const ForeignCase kForeign[] = {
    {"AnotherUsersJournalInASharedFolder",
     [](const std::string& shared, const std::string& victim) -> int64_t {
         const Journal journal = claimingTheVictim(victim);
         const bool made = testing::passesUnprivileged([&] {
             writeFile(shared + "/.vellicor-00000000000000aa", "the other user's file");
             const std::string path = shared + "/.vellicor-00000000000000aa.journal";
             writeFile(path, journalText(journal));
             return ::chmod(path.c_str(), 0600) == 0;
         });
         return made ? testing::kNobody : -1;
     }},
    {"AJournalOthersMayWrite",
     [](const std::string& shared, const std::string& victim) -> int64_t {
         ::link(victim.c_str(), (shared + "/.vellicor-00000000000000aa").c_str());
         const std::string path =
             writeJournal(shared, "00000000000000aa", claimingTheVictim(victim));
         ::chmod(path.c_str(), 0622);
         return 0;
     }},
    {"AJournalWithASecondName",
     [](const std::string& shared, const std::string& victim) -> int64_t {
         ::link(victim.c_str(), (shared + "/.vellicor-00000000000000aa").c_str());
         const std::string path =
             writeJournal(shared, "00000000000000aa", claimingTheVictim(victim));
         ::link(path.c_str(), (shared + "/elsewhere").c_str());
         return 0;
     }},
    {"AJournalThatIsALink",
     [](const std::string& shared, const std::string& victim) -> int64_t {
         ::link(victim.c_str(), (shared + "/.vellicor-00000000000000aa").c_str());
         writeFile(shared + "/real", journalText(claimingTheVictim(victim)));
         ::symlink("real", (shared + "/.vellicor-00000000000000aa.journal").c_str());
         return 0;
     }},
};

void PrintTo(const ForeignCase& c, std::ostream* out) {
    *out << c.name;
}

class RecoverForeignTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(RecoverForeignTest, IsNamedWithItsOwnerAndLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user is uid 65534";
    TempTree tree;
    const std::string shared = tree.folder("shared");
    ::chmod(shared.c_str(), 01777);
    ::chmod(tree.root().c_str(), 0755);
    const std::string victim = tree.file("shared/planted", "root's only copy of this");
    const ino_t inode = identityOf(victim).inode;
    const int64_t owner = GetParam().plant(shared, victim);
    if (owner < 0) GTEST_SKIP() << "could not act as the other user here";
    const std::vector<std::string> before = privateNames(shared);

    const std::vector<RecoverOutcome> outcomes = recover(shared);

    ASSERT_EQ(outcomes.size(), 1u) << said(outcomes);
    EXPECT_EQ(outcomes[0].state, RecoverState::ForeignJournal) << said(outcomes);
    EXPECT_EQ(outcomes[0].owner, owner);
    EXPECT_TRUE(leftBehind(outcomes[0].state)) << "the run is not called recovered";
    EXPECT_EQ(bytesOf(victim), "root's only copy of this");
    EXPECT_EQ(identityOf(victim).inode, inode) << "no name of root's file was swapped";
    EXPECT_EQ(privateNames(shared), before) << "nothing of the journal's was touched";
}

INSTANTIATE_TEST_SUITE_P(Journals, RecoverForeignTest, ::testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The user's own journal, obeyed only as far as the files it names are its very files.

struct PlantedCase {
    const char* name;
    Way way;
    RacePoint point; // where the user's run was killed
    // What is done meanwhile: another user (or the user) puts something under the private
    // name or the journal's names. The folder, the private name, the copy and the kept file.
    std::function<bool(const std::string& folder, const std::string& privateName,
                       const KilledCopy&)>
        meanwhile;
    RecoverState state; // for the private name
    bool journalStays;
    bool copyAtName = true; // the user's copy stands under its name afterwards
};

const PlantedCase kPlanted[] = {
    {"AnotherUsersFileUnderThePrivateNameOfALinkRun", Way::Link, RacePoint::BeforeTakeAway,
     [](const std::string&, const std::string& privateName, const KilledCopy&) {
         return testing::passesUnprivileged([&] {
             return (writeFile(privateName, "planted"), ::access(privateName.c_str(), F_OK) == 0);
         });
     },
     RecoverState::ForeignFile, true},
    {"AnotherUsersFileUnderThePrivateNameOfADeleteRun", Way::Delete, RacePoint::BeforeTakeAway,
     [](const std::string&, const std::string& privateName, const KilledCopy&) {
         return testing::passesUnprivileged([&] {
             return (writeFile(privateName, "planted"), ::access(privateName.c_str(), F_OK) == 0);
         });
     },
     RecoverState::ForeignFile, true},
    {"TheCopyReplacedUnderThePrivateName", Way::Delete, RacePoint::BeforeFinish,
     [](const std::string&, const std::string& privateName, const KilledCopy&) {
         // Same bytes, same name, but not the file the journal recorded.
         const std::string fresh = privateName + ".new";
         writeFile(fresh, kBytes);
         return ::rename(fresh.c_str(), privateName.c_str()) == 0;
     },
     RecoverState::ForeignFile, true, false},
    {"TheKeptFileWithItsOnlyNameUnderThePrivateName", Way::Link, RacePoint::AfterTakeAway,
     [](const std::string&, const std::string& privateName, const KilledCopy& made) {
         // The kept file's own name gone: the link under the private name is all that is left.
         return ::unlink(made.kept.c_str()) == 0 && ::access(privateName.c_str(), F_OK) == 0;
     },
     // Back under its name; the kept file, now only under the private name, is never
     // unlinked there: it stays, named, with its journal.
     RecoverState::PutBack, true},
};

void PrintTo(const PlantedCase& c, std::ostream* out) {
    *out << c.name;
}

class RecoverPlantedTest : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(RecoverPlantedTest, ActsOnlyOnTheJournalsOwnFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user is uid 65534";
    const PlantedCase& c = GetParam();
    TempTree tree;
    const std::string shared = tree.folder("shared");
    ::chmod(shared.c_str(), 01777);
    ::chmod(tree.root().c_str(), 0755);
    const KilledCopy made = killedCopy(shared, c.way, c.point);
    std::string journal;
    for (const std::string& name : privateNames(shared))
        if (name.ends_with(".journal")) journal = shared + "/" + name;
    ASSERT_FALSE(journal.empty());
    const std::string privateName = journal.substr(0, journal.size() - 8);
    if (!c.meanwhile(shared, privateName, made)) GTEST_SKIP() << "could not plant here";
    const std::string planted =
        ::access(privateName.c_str(), F_OK) == 0 ? bytesOf(privateName) : "";

    const std::vector<RecoverOutcome> outcomes = recover(shared);

    EXPECT_EQ(statesOf(outcomes)[c.state], 1) << said(outcomes);
    EXPECT_EQ(fs::exists(journal), c.journalStays) << said(outcomes);
    EXPECT_EQ(bytesOf(made.copy) == kBytes, c.copyAtName) << "the user's copy under its name";
    if (c.state == RecoverState::ForeignFile) {
        EXPECT_EQ(bytesOf(privateName), planted) << "the planted file is left as it is";
    } else {
        EXPECT_TRUE(bytesOf(privateName) == kBytes) << "the kept file's only name is kept";
        EXPECT_EQ(statesOf(outcomes)[RecoverState::Failed], 1) << said(outcomes);
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, RecoverPlantedTest, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal of the user's own whose names leave the folder is not obeyed at all.
TEST(RecoverUnsafeTest, ANameWithSlashesOrDotsIsNeverFollowed) {
    TempTree tree;
    const std::string outside = tree.file("outside/victim", "outside FOLDER");
    const std::string folder = tree.folder("data/sub");
    const std::string hex = "00000000000000ab";
    writeFile(folder + "/.vellicor-" + hex, "a file under the private name");
    for (const auto& [way, name, entry] :
         {std::tuple{Way::Delete, "../../outside/victim", ""}, std::tuple{Way::Delete, "..", ""},
          std::tuple{Way::Trash, "copy", "../../../outside/victim"}}) {
        SCOPED_TRACE(name + std::string(" ") + entry);
        Journal journal;
        journal.way = way;
        journal.name = name;
        journal.entry = entry;
        journal.copy = identityOf(folder + "/.vellicor-" + hex);
        const std::string path = writeJournal(folder, hex, journal);

        const std::vector<RecoverOutcome> outcomes = recover(tree.path("data"));

        EXPECT_EQ(statesOf(outcomes),
                  (std::map<RecoverState, int>{{RecoverState::UnsafeJournal, 1}}))
            << said(outcomes);
        EXPECT_EQ(bytesOf(outside), "outside FOLDER");
        EXPECT_EQ(bytesOf(folder + "/.vellicor-" + hex), "a file under the private name");
        EXPECT_TRUE(fs::exists(path));
    }
}

// A journal a power cut left short or empty, with or without its private name.
TEST(RecoverShortTest, AJournalCutShortIsClearedWhereNothingWasTakenAway) {
    TempTree tree;
    const std::string folder = tree.folder("data");
    Journal journal;
    journal.name = "copy";
    const std::string whole = journalText(journal);
    struct Case {
        const char* name;
        std::string text;
        bool privateThere;
        RecoverState state;
    };
    for (const Case& c :
         {Case{"empty", "", false, RecoverState::Cleared},
          Case{"cut in the header", whole.substr(0, 7), false, RecoverState::Cleared},
          Case{"cut before its end", whole.substr(0, whole.size() - 2), false,
               RecoverState::Cleared},
          Case{"a page of zeros", std::string(300, '\0'), false, RecoverState::Cleared},
          Case{"empty beside a private name", "", true, RecoverState::Unknown}}) {
        SCOPED_TRACE(c.name);
        const std::string path = writeJournal(folder, "00000000000000ac", journal);
        writeFile(path, c.text);
        const std::string privateName = folder + "/.vellicor-00000000000000ac";
        if (c.privateThere) writeFile(privateName, "a file");

        const std::vector<RecoverOutcome> outcomes = recover(folder);

        EXPECT_EQ(statesOf(outcomes), (std::map<RecoverState, int>{{c.state, 1}}))
            << said(outcomes);
        EXPECT_EQ(fs::exists(path), c.privateThere);
        fs::remove(path);
        fs::remove(privateName);
    }
}

// ---- The everyday cases.

// root's own run, killed in a sticky /tmp-like folder, is put back by root's recover.
TEST(RecoverEverydayTest, RootsOwnRunInAStickyFolderGoesBack) {
    TempTree tree;
    const std::string shared = tree.folder("tmp");
    ::chmod(shared.c_str(), 01777);
    for (const Way way : {Way::Delete, Way::Link}) {
        SCOPED_TRACE(static_cast<int>(way));
        const KilledCopy made = killedCopy(shared, way, RacePoint::BeforeFinish);
        ASSERT_FALSE(fs::exists(made.copy) && way == Way::Delete);

        const std::vector<RecoverOutcome> outcomes = recover(shared);

        EXPECT_EQ(statesOf(outcomes), (std::map<RecoverState, int>{{RecoverState::PutBack, 1}}))
            << said(outcomes);
        EXPECT_TRUE(bytesOf(made.copy) == kBytes);
        EXPECT_NE(identityOf(made.copy).inode, identityOf(made.kept).inode);
        EXPECT_TRUE(privateNames(shared).empty());
        fs::remove(made.copy);
        fs::remove(made.kept);
    }
}

// A home given through a link: the copies on its disk go to its Trash, and recover, given the
// folder through a link as well, finds that Trash again through the same home.
TEST(RecoverEverydayTest, AHomeAndAFolderGivenThroughLinks) {
    TempTree tree;
    const std::string real = tree.folder("real-home");
    fs::create_directory_symlink(real, tree.path("home"));
    const char* savedHome = std::getenv("HOME");
    const std::string oldHome = savedHome ? savedHome : "";
    ::setenv("HOME", tree.path("home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    const std::string folder = tree.folder("data");
    {
        TFileTree copyTree;
        writeFile(folder + "/a", kBytes);
        writeFile(folder + "/kept", kBytes);
        record(copyTree.AddGroup().Files, folder + "/a");
        record(copyTree.First()->Files, folder + "/kept");
        HandOverRequest request;
        request.way = Way::Trash;
        const HandOverResult result = handOver(copyTree, request);
        EXPECT_EQ(result.outcomes.at(0).state, CopyState::Done)
            << describe(result.outcomes[0].reason, result.outcomes[0].error);
        EXPECT_TRUE(bytesOf(real + "/.local/share/Trash/files/a") == kBytes);
    }
    const KilledCopy made = killedCopy(folder, Way::Trash, RacePoint::TrashInfoWritten);
    // The folder given through a link too: the walk starts where it leads.
    fs::create_directory_symlink(folder, tree.path("data-link"));
    const std::vector<RecoverOutcome> outcomes = recover(tree.path("data-link"));
    EXPECT_EQ(statesOf(outcomes),
              (std::map<RecoverState, int>{{RecoverState::PutBack, 1},
                                           {RecoverState::TrashInfoRemoved, 1}}))
        << said(outcomes);
    EXPECT_TRUE(bytesOf(made.copy) == kBytes);
    if (savedHome)
        ::setenv("HOME", oldHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// On vfat mounted with umask=0, and on NTFS through ntfs-3g, a journal made 0600 reads back
// 0777: its mode says nothing, so the check is passed over there, and said.
TEST(RecoverEverydayTest, AFileSystemWithoutModesIsSaidAndItsJournalsObeyed) {
    struct Kind {
        const char* type;
        const char* mkfsOptions;
        const char* mountOptions;
    };
    int tried = 0;
    for (const Kind kind : {Kind{"vfat", "", "umask=0"}, Kind{"ntfs", "-q -F -f", ""}}) {
        SCOPED_TRACE(kind.type);
        TempTree tree;
        const std::string point = tree.folder(kind.type);
        testing::LoopMount mount(point, kind.type, 32, kind.mkfsOptions, kind.mountOptions);
        if (!mount.ok()) {
            std::cerr << "skipped " << kind.type << ": " << mount.why() << "\n";
            continue;
        }
        ++tried;
        const KilledCopy made = killedCopy(point, Way::Delete, RacePoint::BeforeFinish);
        struct stat st {};
        for (const std::string& name : privateNames(point))
            if (name.ends_with(".journal")) ::stat((point + "/" + name).c_str(), &st);
        ASSERT_NE(st.st_mode & 022, 0u) << "every file was to show writable by all";

        const std::vector<RecoverOutcome> outcomes = recover(point);

        EXPECT_EQ(statesOf(outcomes),
                  (std::map<RecoverState, int>{{RecoverState::PutBack, 1},
                                               {RecoverState::ModesNotKept, 1}}))
            << said(outcomes);
        EXPECT_TRUE(bytesOf(made.copy) == kBytes);
        EXPECT_TRUE(privateNames(point).empty());
    }
    if (tried == 0) GTEST_SKIP() << "neither vfat nor ntfs-3g mounts here";
}

// ---- Leftovers recover cannot clear are named.

TEST(RecoverLeftoverTest, AJournalInAnAppendOnlyFolderIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +a needs root";
    TempTree tree;
    const std::string point = tree.folder("ext4");
    testing::LoopMount mount(point, "ext4", 16, "-q -F");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string folder = point + "/data";
    fs::create_directory(folder);
    const KilledCopy made = killedCopy(folder, Way::Delete, RacePoint::BeforeTakeAway);
    ASSERT_EQ(privateNames(folder).size(), 1u) << "the journal alone";
    ASSERT_TRUE(testing::run("chattr +a " + testing::shellQuoted(folder)));

    const std::vector<RecoverOutcome> outcomes = recover(folder);

    testing::run("chattr -a " + testing::shellQuoted(folder));
    ASSERT_EQ(outcomes.size(), 1u) << said(outcomes);
    EXPECT_EQ(outcomes[0].state, RecoverState::JournalStays);
    EXPECT_EQ(outcomes[0].error, EPERM);
    EXPECT_TRUE(leftBehind(outcomes[0].state));
    EXPECT_TRUE(bytesOf(made.copy) == kBytes);
    EXPECT_EQ(statesOf(recover(folder)), (std::map<RecoverState, int>{{RecoverState::Cleared, 1}}))
        << "cleared once the folder lets it go";
}

// A chain of folders deeper than PATH_MAX, walked through descriptors: the copy at its bottom
// goes back.
TEST(RecoverDeepTest, AChainOfTwoThousandFoldersIsWalkedToItsBottom) {
    TempTree tree;
    std::string path = tree.path("deep");
    fs::create_directory(path);
    UniqueFd at(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(::mkdirat(at.get(), "abc", 0755), 0);
        at.reset(::openat(at.get(), "abc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/abc";
    }
    for (const char* name : {"copy", "kept"}) {
        const UniqueFd fd(::openat(at.get(), name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(::write(fd.get(), kBytes.data(), kBytes.size()), ssize_t(kBytes.size()));
    }
    ASSERT_GT(path.size(), size_t(PATH_MAX));
    TFileTree copyTree;
    TFileList& files = copyTree.AddGroup().Files;
    for (const char* name : {"copy", "kept"}) {
        struct stat st {};
        ASSERT_EQ(::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW), 0);
        files.Add(path + "/" + name, st.st_size,
                  {st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
    }
    ASSERT_TRUE(testing::handOverKilledAt(RacePoint::BeforeFinish, copyTree, Way::Delete));
    struct stat st {};
    ASSERT_NE(::fstatat(at.get(), "copy", &st, AT_SYMLINK_NOFOLLOW), 0) << "taken away";

    const std::vector<RecoverOutcome> outcomes = recover(tree.path("deep"));

    EXPECT_EQ(statesOf(outcomes), (std::map<RecoverState, int>{{RecoverState::PutBack, 1}}))
        << said(outcomes).substr(0, 2000);
    EXPECT_EQ(::fstatat(at.get(), "copy", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_size, off_t(kBytes.size()));
}

} // namespace
} // namespace vellicor
