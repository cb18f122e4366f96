// vellicor-cli's four actions, the dry run and --recover: what each says on stderr, its exit
// status, and what the tree holds afterwards.
#include "handover/take_away.h"
#include "support/as_unprivileged.h"
#include "support/cli_support.h"
#include "support/killed_run.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellicor::testing {
namespace {

// Names below the FOLDER and their bytes. The tests rely on exactly one set of three equal files
// in it, 5,000 bytes each: the first in walk order stays, the other two are the copies.
const std::map<std::string, std::string>& kFiles = oneSetOfThree();

// Uses lstat, so a symbolic link counts as itself. A failed call gives 0, so a missing copy also
// differs from the kept file: a difference in inode does not by itself show that the copy exists.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Paths {
    std::string kept;
    std::vector<std::string> copies;
};

struct ActionCase {
    const char* name;
    std::vector<std::string> args; // before the FOLDER
    // In this table 0 when every copy went as asked (or would, in a dry run), and 1 as soon as one
    // copy was left alone.
    int status;
    std::vector<std::string> lines; // each on stderr as a whole line; "{0}", "{1}": the copies
    // What must hold afterwards; other is the second temporary folder.
    std::function<void(const Paths&, const std::string& root, const std::string& other)> check;
    // Run before the action, with the tree made; "{}" in env stands for a second temporary
    // folder.
    std::function<void(const Paths&, const std::string& other)> prepare = {};
    std::vector<std::string> env = {};
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ActionCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ActionCase& c, std::ostream* out) {
    *out << c.name;
}

// Equal contents alone would not do: a hard link leaves every byte as it was, and only a shared
// inode gives it away. The unnamed last parameter gives the function the shape of
// ActionCase::check.
void expectUntouched(const Paths& paths, const std::string& root, const std::string& = {}) {
    EXPECT_EQ(contents(root), kFiles);
    for (const std::string& copy : paths.copies) EXPECT_NE(inodeOf(copy), inodeOf(paths.kept));
}

// Serves both Delete and Trash, which leave the FOLDER itself in the same state. The count shows
// that nothing besides the copies went, and that no private name or journal stayed behind among
// the listed files.
void expectCopiesGone(const Paths& paths, const std::string& root, const std::string& = {}) {
    for (const std::string& copy : paths.copies) EXPECT_NE(::access(copy.c_str(), F_OK), 0);
    EXPECT_EQ(contents(root).size(), kFiles.size() - paths.copies.size());
    EXPECT_EQ(bytesOf(paths.kept), patternBytes(5000, 1));
}

const ActionCase kActions[] = {
    {"Delete",
     {"--delete", "--yes"},
     0,
     {"Deleted 2 copies; 9.8 KiB (10,000 bytes) freed."},
     expectCopiesGone},
    {"DeleteACopyWithAnotherName",
     {"--delete", "--yes"},
     0,
     {"Deleted 2 copies; 4.9 KiB (5,000 bytes) freed; 4.9 KiB (5,000 bytes) still held elsewhere "
      "by 1 copy (other names, shared extents or an overlay's lower layer)."},
     expectCopiesGone,
     [](const Paths& paths, const std::string& other) {
         // The second name lies outside the FOLDER, where the walk does not meet it. It keeps the
         // inode alive after the copy is deleted, so 5,000 of the 10,000 bytes are not freed. A
         // hard link cannot cross file systems, so both temporary folders must share one.
         ASSERT_EQ(::link(paths.copies[0].c_str(), (other + "/second-name").c_str()), 0);
     }},
    {"DryRun",
     {"--delete", "--dry-run"},
     0,
     {"would delete: {0}", "would delete: {1}",
      "Dry run: 2 copies would go, 0 would be left alone; nothing was touched."},
     expectUntouched},
    {"DryRunOfALink",
     {"--link", "--dry-run"},
     0,
     {"would link: {0}", "would link: {1}"},
     expectUntouched},
    {"Trash",
     {"--trash", "--yes"},
     0,
     {"Trashed 2 copies; 10000 bytes, freed once the Trash is emptied."},
     [](const Paths& paths, const std::string& root, const std::string& dataHome) {
         expectCopiesGone(paths, root);
         // The home Trash as any desktop reads it: a .trashinfo naming each copy.
         std::string infos;
         // All entries are joined because the check depends on the paths they hold and not on how
         // the entry files are named.
         for (const auto& [name, text] : contents(dataHome + "/Trash/info")) infos += text;
         for (const std::string& copy : paths.copies)
             EXPECT_NE(infos.find("Path=" + copy + "\n"), std::string::npos) << infos;
         // Counts the moved files themselves: an entry without its file would still satisfy the
         // search above.
         EXPECT_EQ(contents(dataHome + "/Trash/files").size(), paths.copies.size());
     },
     {},
     {"XDG_DATA_HOME={}"}},
    {"Link",
     {"--link", "--yes"},
     0,
     {"Linked 2 copies; 9.8 KiB (10,000 bytes) freed."},
     [](const Paths& paths, const std::string&, const std::string&) {
         for (const std::string& copy : paths.copies) {
             // One inode for both names is what makes this a hard link; equal bytes alone would
             // also hold for copies nobody had touched.
             EXPECT_EQ(inodeOf(copy), inodeOf(paths.kept)) << copy;
             EXPECT_EQ(bytesOf(copy), patternBytes(5000, 1));
         }
     }},
    {"LinkRefusedWhereTheModeDiffers",
     {"--link", "--yes"},
     1,
     {"Linked 1 copy; 4.9 KiB (5,000 bytes) freed.", "left alone: {0}: ", "1 copy was left alone."},
     [](const Paths& paths, const std::string&, const std::string&) {
         // One refusal must not stop the rest: the first copy keeps its own inode while the second
         // is still linked.
         EXPECT_NE(inodeOf(paths.copies[0]), inodeOf(paths.kept));
         EXPECT_EQ(inodeOf(paths.copies[1]), inodeOf(paths.kept));
     },
     [](const Paths& paths, const std::string&) {
         // A hard link has one mode for all its names, so linking this copy would change who may
         // use it. The mode set here must differ from the one the kept file was made with.
         ASSERT_EQ(::chmod(paths.copies[0].c_str(), 0600), 0);
     }},
    {"LinkRefusedWhereAnAclDiffers",
     {"--link", "--yes"},
     1,
     {"Linked 1 copy; 4.9 KiB (5,000 bytes) freed.",
      "left alone: {0}: an attribute that decides who may read, write or run the file differs "
      "from the file that stays, and a link would change it: system.posix_acl_access",
      "1 copy was left alone."},
     [](const Paths& paths, const std::string&, const std::string&) {
         EXPECT_NE(inodeOf(paths.copies[0]), inodeOf(paths.kept));
         EXPECT_EQ(inodeOf(paths.copies[1]), inodeOf(paths.kept));
     },
     [](const Paths& paths, const std::string&) {
         // GTEST_SKIP returns from this lambda only, so the test body has to look for the skip
         // itself before it goes on.
         if (!run("setfacl -m u:65534:r " + shellQuoted(paths.copies[0])))
             GTEST_SKIP() << "no setfacl, or no ACLs where temporary files go";
     }},
};

// The cases below register as Actions/CliActionTest, so the plain TEST further down can use the
// name CliActionTest without the two fixtures clashing.
class CliActionTest : public ::testing::TestWithParam<ActionCase> {};

// A line of stderr as a whole, or its start when the expected line ends with ": ".
bool holdsLine(const std::string& err, const std::string& line) {
    // With a newline put before both texts, the first line of stderr matches like any other, and a
    // match in the middle of a line does not count.
    const std::string wanted = "\n" + line;
    const size_t at = ("\n" + err).find(wanted);
    if (at == std::string::npos) return false;
    // The character after the match must be a newline, so "Linked 1 copy" is not found in "Linked
    // 1 copy; 6 bytes freed." A last line without its newline fails too: compare then sees an
    // empty rest. An expected line ending in ": " skips this, as the reason after it may vary.
    return line.ends_with(": ") || ("\n" + err).compare(at + wanted.size(), 1, "\n") == 0;
}

TEST_P(CliActionTest, SaysHowEveryCopyWentAndExitsWithItsStatus) {
    SKIP_WITHOUT_CLI();
    const ActionCase& c = GetParam();
    TempTree tree, other;
    for (const auto& [name, bytes] : kFiles) tree.file(name, bytes);
    const std::string root = tree.root().string();
    // The order in which a folder lists its files depends on the file system, so which file stays
    // is worked out from the real walk order and not written down in the cases.
    const FileSets sets = copySets(walkOrder(root), kFiles);
    // ASSERT and not EXPECT, because the next line indexes into the first set.
    ASSERT_EQ(sets.size(), 1u);
    Paths paths{root + "/" + sets[0][0], {root + "/" + sets[0][1], root + "/" + sets[0][2]}};
    if (c.prepare) c.prepare(paths, other.root().string());
    if (IsSkipped()) return;
    CliRun run;
    run.args = c.args;
    run.args.push_back(root);
    // Replaces "{}" by the second temporary folder, whose path is known only now. Trash thus lands
    // in a folder of the test's own and not in the Trash of whoever runs it.
    run.env = withRoot(c.env, other.root().string());

    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, c.status) << result.err;
    // The sets were worked out before the run, so the listing must name the copies even where the
    // action has since removed them.
    EXPECT_EQ(result.out, listingOf(sets, root, '\n'));
    // Taken by value, because the placeholders are filled in below and the case itself is const.
    // "would delete: {1}" becomes "would delete: " and the path of the second copy; the 3 in
    // replace is the length of "{1}", which holds for indexes of one digit.
    for (std::string line : c.lines) {
        for (size_t i = 0; i < paths.copies.size(); ++i)
            if (const size_t at = line.find("{" + std::to_string(i) + "}"); at != std::string::npos)
                line.replace(at, 3, paths.copies[i]);
        EXPECT_TRUE(holdsLine(result.err, line)) << line << "\nin:\n" << result.err;
    }
    c.check(paths, root, other.root().string());
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Actions, CliActionTest, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty file gains nothing from a link or a reflink, and a link would join two unrelated
// files' later edits: each is passed over with a note, which fails nothing.
TEST(CliActionTest, EmptyCopiesArePassedOverWithANote) {
    SKIP_WITHOUT_CLI();
    for (const bool verbose : {false, true}) {
        // A fresh tree for each round: the first run links a and b, which would leave the second
        // nothing to link.
        TempTree tree;
        const std::string one = tree.file("empty/one", ""), two = tree.file("empty/two", "");
        // This pair shows that the action still works beside the empty files. "a pair" is 6 bytes
        // long, hence the 6 bytes freed below.
        tree.file("a", "a pair");
        tree.file("b", "a pair");
        std::vector<std::string> args{"--link", "--yes", tree.root().string()};
        if (verbose) args.insert(args.begin(), "--verbose");

        const CliResult result = runCli(args);

        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> lines{
            "Linked 1 copy; 6 bytes freed.",
            "note: 1 empty copy passed over: a link or reflink of an empty file saves nothing."};
        // The first file in walk order stays, so the note is about the second. The empty files
        // have a folder to themselves, which keeps the pair out of this order.
        const std::string copy = walkOrder(tree.path("empty")).at(1);
        if (verbose)
            lines.push_back("note: " + tree.path("empty/" + copy) +
                            ": an empty file: a link or reflink saves nothing");
        for (const std::string& line : lines)
            EXPECT_TRUE(holdsLine(result.err, line)) << line << "\nin:\n" << result.err;
        // "left alone" is the wording that goes with exit status 1, so it must not appear for a
        // copy that was merely passed over.
        EXPECT_EQ(result.err.find("left alone"), std::string::npos) << result.err;
        EXPECT_NE(inodeOf(one), inodeOf(two));
        EXPECT_EQ(inodeOf(tree.path("a")), inodeOf(tree.path("b")));
    }
}

// Reflinks on a file system that shares storage (a small btrfs image) and on one that cannot
// (ext4): the copies then share the kept file's storage but stay files of their own, or the
// program says why before asking anything.
struct ReflinkCase {
    const char* name;
    const char* type;
    const char* mkfsOptions;
    int status;
    const char* line;
};

void PrintTo(const ReflinkCase& c, std::ostream* out) {
    *out << c.name;
}

const ReflinkCase kReflinks[] = {
    {"Btrfs", "btrfs", "-q", 0, "Reflinked 2 copies; 10000 bytes now share storage."},
    {"Ext4", "ext4", "-q -F", 1, "vellicor-cli: cannot reflink here: "},
};

class CliReflinkTest : public ::testing::TestWithParam<ReflinkCase> {};

TEST_P(CliReflinkTest, SharesStorageWhereTheFileSystemCanAndSaysWhyWhereNot) {
    SKIP_WITHOUT_CLI();
    const ReflinkCase& c = GetParam();
    TempTree outer;
    const std::string root = outer.folder("fs");
    // Converting to std::string compares the text; two const char pointers would compare
    // addresses. The mount is declared after outer and so is destroyed before it, while the folder
    // it sits on still exists.
    const LoopMount mount(root, c.type, c.type == std::string("btrfs") ? 128 : 16, c.mkfsOptions);
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    for (const auto& [name, bytes] : kFiles) {
        // Files are written only once the file system is mounted, or they would end up hidden
        // beneath it. It starts without the folders that the names in kFiles lead through.
        std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the program runs.
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    }
    const FileSets sets = copySets(walkOrder(root), kFiles);
    ASSERT_EQ(sets.size(), 1u);

    const CliResult result = runCli({"--reflink", "--yes", root});

    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(holdsLine(result.err, c.line)) << result.err;
    // Holds for both cases, shared or refused. EXPECT_TRUE on the comparison keeps a failure from
    // printing the bytes of every file.
    EXPECT_TRUE(contents(root) == kFiles) << "every file holds its bytes";
    // Index 0 is the file that stays. A reflink shares storage but keeps its own inode, which sets
    // it apart from the result of --link.
    for (size_t i = 1; i < sets[0].size(); ++i)
        EXPECT_NE(inodeOf(root + "/" + sets[0][i]), inodeOf(root + "/" + sets[0][0]))
            << "still a file of its own";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CliReflinkTest, ::testing::ValuesIn(kReflinks),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy taken away from its name as a run killed at that moment leaves it (a file of the
// same bytes beside it stays); the private path it lies under.
std::string leaveUnderAPrivateName(const std::string& folder, const std::string& leaf) {
    const std::string copy = folder + "/" + leaf;
    // The twin lies in the same folder, with the same bytes but an inode of its own, so the copy
    // is a true duplicate when it is handed over.
    const std::string kept = copy + ".kept";
    std::filesystem::copy_file(copy, kept);
    TFileTree copyTree;
    // The order matters: the file recorded first is the one taken away, as the check on back in
    // the next test confirms, and the twin stays.
    record(copyTree.AddGroup().Files, copy);
    record(copyTree.First()->Files, kept);
    // At this point the copy has left its name but its bytes still exist under the private one,
    // which is what --recover needs to put it back.
    EXPECT_TRUE(handOverKilledAt(RacePoint::BeforeFinish, copyTree, Way::Delete));
    // Returns the first private name it meets, so the folder should hold no leftover of an earlier
    // call; the tests use a separate folder for each.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (isPrivateName(entry.path().filename().string())) return entry.path().string();
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // string; the failure is recorded and an empty path goes back.
    ADD_FAILURE() << "no private name in " << folder;
    return {};
}

TEST(CliRecoverTest, PutsBackWhatAKilledRunLeftAndNamesWhatCannotGoBack) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    const std::string back = tree.file("a/one", "first");
    const std::string taken = tree.file("b/two", "second");
    leaveUnderAPrivateName(tree.path("a"), "one");
    const std::string privateTwo = leaveUnderAPrivateName(tree.path("b"), "two");
    // With its old name in use again, the second file cannot go back without overwriting the new
    // one. The first file's name stays free.
    tree.file("b/two", "a new file took the name");
    // Makes sure the copy is really gone from its name, or the check after the run would pass
    // without any recovery.
    ASSERT_NE(::access(back.c_str(), F_OK), 0);

    const CliResult result = runCli({"--recover", tree.root().string()});

    EXPECT_EQ(result.status, 1) << "one file stays under its private name: " << result.err;
    EXPECT_EQ(bytesOf(back), "first");
    EXPECT_EQ(bytesOf(taken), "a new file took the name");
    EXPECT_EQ(bytesOf(privateTwo), "second") << "never lost";
    EXPECT_NE(result.err.find(privateTwo), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Put back 1 file; 1 file stays under a private name."),
              std::string::npos)
        << result.err;

    ::unlink(privateTwo.c_str());
    // The one file that could not go back has been removed by hand, so nothing is left to report
    // and the status drops to 0.
    const CliResult again = runCli({"--recover", tree.root().string()});
    EXPECT_EQ(again.status, 0) << again.err;
}

// A Trash move killed between writing the .trashinfo and the move: the copy goes back, and the
// entry naming it goes, each said in a line. The Trash is touched only when the one found for
// the folder now is the one the journal names: run with another HOME (as sudo or cron give),
// the copy is back but the entry and the journal stay, named, until the user's own run.
TEST(CliRecoverTest, RemovesTheTrashEntryOfACopyThatNeverReachedTheTrash) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    const std::string copy = tree.file("data/copy", "same bytes");
    TFileTree copyTree;
    record(copyTree.AddGroup().Files, copy);
    record(copyTree.First()->Files, tree.file("data/kept", "same bytes"));
    const std::string home = tree.folder("home");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    // The hand-over takes its Trash from this process's environment, so the variable is set just
    // around this call. The runs of the program below get theirs through CliRun::env.
    EXPECT_TRUE(handOverKilledAt(RacePoint::TrashInfoWritten, copyTree, Way::Trash));
    ::unsetenv("XDG_DATA_HOME");
    const std::string info = tree.path("home/Trash/info/copy.trashinfo");
    ASSERT_EQ(::access(info.c_str(), F_OK), 0) << "the entry a killed run leaves";

    CliRun elsewhere;
    // The home folders lie beside data and not below it, so the run can reach a Trash only through
    // XDG_DATA_HOME.
    elsewhere.args = {"--recover", tree.path("data")};
    elsewhere.env = {"XDG_DATA_HOME=" + tree.folder("other home")};
    const CliResult first = runCli(elsewhere);
    // The copy is back, yet the status is 1, because the entry and its journal could not be dealt
    // with from this home.
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_TRUE(holdsLine(first.err, "put back: " + copy)) << first.err;
    EXPECT_NE(first.err.find("left alone: the note names the Trash " + home + "/Trash,"),
              std::string::npos)
        << first.err;
    EXPECT_EQ(::access(info.c_str(), F_OK), 0) << "another user's Trash is never touched";

    CliRun own = elsewhere;
    own.env = {"XDG_DATA_HOME=" + home};
    const CliResult result = runCli(own);

    EXPECT_EQ(result.status, 0) << result.err;
    // The second line is made a std::string explicitly because a braced list in a range-for needs
    // one type for all its elements.
    for (const std::string& line :
         {"removed a Trash entry for a copy that never reached the Trash: " + info,
          std::string("Put back 0 files; 0 files stay under a private name.")})
        EXPECT_TRUE(holdsLine(result.err, line)) << line << "\nin:\n" << result.err;
    EXPECT_NE(::access(info.c_str(), F_OK), 0);
    EXPECT_EQ(bytesOf(copy), "same bytes");
    // Compares the whole of stderr: a journal still lying there would be named in a line of its
    // own.
    EXPECT_EQ(runCli(own).err, "Put back 0 files; 0 files stay under a private name.\n")
        << "nothing is left for a third run";
}

// Another user's journal in a shared folder is named with its owner, obeyed in nothing, and
// fails the run.
TEST(CliRecoverTest, NamesAnotherUsersJournalWithItsOwner) {
    SKIP_WITHOUT_CLI();
    // Only root can switch to another uid to create the files, and the expected message names that
    // uid as the owner.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user is uid 65534";
    TempTree tree;
    // The shared folder is made writable for everyone, with the sticky bit as in /tmp, and the
    // folder above it is opened for passage; otherwise uid 65534 could not create its files here.
    const std::string shared = tree.folder("shared");
    ::chmod(shared.c_str(), 01777);
    ::chmod(tree.root().c_str(), 0755);
    const std::string theirs = shared + "/.vellicor-00000000000000aa";
    ASSERT_TRUE(passesUnprivileged([&] {
        std::ofstream(theirs) << "their file";
        std::ofstream(theirs + ".journal") << "vellicor-journal 3\nd\n";
        // Mode 0600 and a single name meet the other conditions the message lists, so the owner is
        // the one thing wrong with this note. Root can read it all the same, so the refusal does
        // not come from a failed open.
        return ::chmod((theirs + ".journal").c_str(), 0600) == 0;
    }));

    const CliResult result = runCli({"--recover", shared});

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(holdsLine(result.err, "left alone: " + theirs +
                                          ".journal is not a note of yours (owner 65534; a note "
                                          "is obeyed only when it is your own file, with one "
                                          "name, that nobody else may write)"))
        << result.err;
    EXPECT_TRUE(holdsLine(result.err, "1 note or Trash entry was left alone (named above)."))
        << result.err;
    // Neither file is moved or removed: the one under the private name keeps its bytes, and the
    // journal stays for its owner's own run.
    EXPECT_EQ(bytesOf(theirs), "their file");
    EXPECT_EQ(::access((theirs + ".journal").c_str(), F_OK), 0);
}

} // namespace
} // namespace vellicor::testing
