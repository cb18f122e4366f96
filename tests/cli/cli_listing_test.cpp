// vellicor-cli as a user runs it: the exact bytes of its listing, its stderr, its exit status.
#include "support/cli_support.h"
#include "support/temp_tree.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace vellicor::testing {
namespace {

namespace fs = std::filesystem;

// Runs vellicor-cli on small throwaway trees and pins its stdout, stderr and exit status. Table
// rows supply the files or the arguments; a test builds a TempTree, fills a CliRun, and compares
// the CliResult that runCli returns. Expected listings are worked out from the tree on disk and
// the known contents, so rows spell out no order. The status tells 0 for a finished run, 1 when
// something was left out and 2 for a refusal. FolderForm picks how the root is written on the
// command line, which also sets the root expected in the printed paths.
enum class FolderForm { Absolute, RelativeWithSlash, Dot };

// The rows fill this by position, so one that sets form has to write null out as well, as
// RelativeFolder does with its false.
struct ListingCase {
    const char* name;
    // Path below the root to the file's whole contents; the same map later serves to work out
    // which files are copies.
    std::map<std::string, std::string> files;
    bool null = false;
    FolderForm form = FolderForm::Absolute;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name;
}

// SmallTree yields two sets: the three photos of pattern 1 and the two notes holding "abc". The
// hidden photo shares only their size, and "alone" has a size of its own. In the non-UTF-8 name,
// the "-" and the "." end the hex escapes, which would otherwise swallow any hex digits that
// follow.
const ListingCase kListingCases[] = {
    {"SmallTree",
     {{"photos/a.jpg", patternBytes(3000, 1)},
      {"photos/copy of a.jpg", patternBytes(3000, 1)},
      {"backup/2024/a.jpg", patternBytes(3000, 1)},
      {"notes.txt", "abc"},
      {"old/notes.txt", "abc"},
      {"bca", "bca"}, // same size and byte sum as "abc", other bytes
      {".hidden/other.jpg", patternBytes(3000, 2)},
      {"alone", "nothing like it"}}},
    {"NewlineInANameWithNull", {{"one\nname", "same"}, {"other", "same"}}, true},
    {"NonUtf8NameAsRawBytes", {{"caf\xe9-\xff\xfe.txt", "data"}, {"sub/copy.txt", "data"}}},
    {"RelativeFolder",
     {{"a", "same"}, {"d/b", "same"}, {"d/e/c", "same"}},
     false,
     FolderForm::RelativeWithSlash},
    {"DotFolder", {{"a", "same"}, {"d/b", "same"}}, false, FolderForm::Dot},
};

class CliListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CliListingTest, ListsEachSetKeptFileFirstAsRawBytes) {
    SKIP_WITHOUT_CLI();
    const ListingCase& c = GetParam();
    TempTree tree;
    for (const auto& [name, bytes] : c.files) tree.file(name, bytes);
    CliRun run;
    std::string printedRoot = tree.root().string();
    // The trailing slash goes into the argument but not into printedRoot, so the test fails if the
    // slash typed by the user changes the printed paths.
    if (c.form == FolderForm::RelativeWithSlash) {
        run.cwd = tree.root().parent_path().string();
        printedRoot = tree.root().filename().string();
        run.args.push_back(printedRoot + "/");
    } else if (c.form == FolderForm::Dot) {
        // Here the tree itself is the working directory, and the paths are expected to begin with
        // "." rather than with the absolute root.
        run.cwd = tree.root().string();
        printedRoot = ".";
        run.args.push_back(".");
    } else {
        run.args.push_back(printedRoot);
    }
    // The same flag picks the NUL terminator expected below; with a newline as terminator, the
    // name "one\nname" would read as two entries.
    if (c.null) run.args.insert(run.args.begin(), "--null");

    // The order in which a file system lists names isn't fixed, so it is read from this very tree
    // instead of being assumed.
    const FileSets sets = copySets(walkOrder(tree.root().string()), c.files);
    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, listingOf(sets, printedRoot, c.null ? '\0' : '\n'));
    EXPECT_EQ(result.err, summaryOf(sets) + "\n" + heldOf(sets, c.files) + "\n")
        << "stderr is no terminal: the summary and what the copies hold alone";
}

// The generator turns the case name into part of the test name, so each name must be unique in its
// table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliListingTest, ::testing::ValuesIn(kListingCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    std::vector<std::string> args; // "{}" stands for the tree's root
    int status;
    const char* out; // the whole of stdout, or its start when startOnly
    bool startOnly = false;
    // Root passes over permission bits, so the folder of mode 0 refuses to open only once the run
    // has dropped root.
    bool unprivileged = false;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

// Rows with status 2 expect an empty stdout, since the message belongs on stderr. For
// SizePastSixtyThreeBits, 9000000 times 2^40 is about 9.9e18: above the signed limit of about
// 9.22e18, yet still within 64 unsigned bits, so a check for unsigned overflow alone would let it
// through.
const StatusCase kStatusCases[] = {
    {"MissingFolder", {"{}/missing"}, 2, ""},
    {"FileAsFolder", {"{}/file"}, 2, ""},
    {"FolderThatCannotBeOpened", {"{}/locked"}, 2, "", false, true},
    {"OneGoodFolderAndAMissingOne", {"{}", "{}/missing"}, 2, ""},
    {"PseudoFileSystemFolder", {"/proc"}, 2, ""},
    {"MissingProtectedFolder", {"--keep-in", "{}/missing", "{}"}, 2, ""},
    {"UnknownOption", {"--frobnicate", "{}"}, 2, ""},
    {"UnknownOptionAfterTheFolder", {"{}", "--frobnicate"}, 2, ""},
    {"NoFolder", {}, 2, ""},
    {"YesWithoutAnAction", {"--yes", "{}"}, 2, ""},
    {"DryRunWithoutAnAction", {"--dry-run", "{}"}, 2, ""},
    {"TwoActions", {"--delete", "--trash", "--yes", "{}"}, 2, ""},
    {"UnknownKeepRule", {"--keep", "largest", "{}"}, 2, ""},
    {"KeepWithoutItsRule", {"{}", "--keep"}, 2, ""},
    {"SizeWithAnUnknownSuffix", {"--min-size", "1X", "{}"}, 2, ""},
    {"SizePastSixtyThreeBits", {"--max-size", "9000000T", "{}"}, 2, ""},
    {"MinSizeAboveMaxSize", {"--min-size=2K", "--max-size=1K", "{}"}, 2, ""},
    {"NullWithJson", {"--null", "--json", "{}"}, 2, ""},
    {"ApplyWithAFolder", {"--apply", "{}/plan.json", "--delete", "{}"}, 2, ""},
    {"ApplyWithoutAnAction", {"--apply", "{}/plan.json"}, 2, ""},
    {"ApplyWithAScanOption", {"--apply", "{}/plan.json", "--delete", "--min-size", "1"}, 2, ""},
    {"ApplyAMissingPlan", {"--apply", "{}/missing.json", "--delete", "--yes"}, 2, ""},
    {"RecoverWithAnAction", {"--recover", "{}", "--delete"}, 2, ""},
    {"DeleteBelowALinkedFolder", {"--delete", "--yes", "{}/link"}, 2, ""},
    {"Version", {"--version"}, 0, "Vellicor " VELLICOR_VERSION "\n"},
    {"VersionShort", {"-V"}, 0, "Vellicor " VELLICOR_VERSION "\n"},
    {"HelpShort", {"-h"}, 0, "Usage: vellicor-cli [options] FOLDER...\n", true},
    {"RecursiveIsTakenAndIgnored", {"-r", "{}"}, 0, ""},
    {"RecursiveTwiceAfterTheFolder", {"{}", "-r", "-r"}, 0, ""},
    {"NoOtherShortOption", {"-k", "first", "{}"}, 2, ""},
    {"ShortOptionsTogether", {"-rV"}, 0, "Vellicor " VELLICOR_VERSION "\n"},
    {"Help", {"--help"}, 0, "Usage: vellicor-cli [options] FOLDER...\n", true},
    {"HelpWinsOverAMissingFolder", {"--help", "{}/missing"}, 0, "Usage: ", true},
    {"NoCopies", {"{}"}, 0, ""},
    {"TheSameFolderTwiceIsWalkedOnce", {"{}", "{}"}, 0, ""},
    {"OptionValuesAfterAnEqualsSign", {"--min-size=1K", "--keep=newest", "{}"}, 0, ""},
    {"OptionValuesAsTheirOwnArguments", {"--max-size", "1M", "--exclude", "*.tmp", "{}"}, 0, ""},
    {"FolderNamedAfterTheOptionsEnd", {"--", "{}"}, 0, ""},
    {"ExcludeThatWouldTakeAnExclusionBack", {"--exclude", "!*.tmp", "{}"}, 2, ""},
    {"ExcludeOfANameThatBeginsWithABang", {"--exclude", "\\!x", "{}"}, 0, ""},
};

class CliStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CliStatusTest, ExitsWithItsStatusAndWritesNothingElseToStdout) {
    SKIP_WITHOUT_CLI();
    const StatusCase& c = GetParam();
    TempTree tree;
    // "one" and "two" have the same size but different bytes, so a run that scans the tree has
    // candidates to compare and still nothing to list.
    tree.file("file", "one");
    tree.file("sub/other", "two");
    tree.folder("locked");
    // Gives DeleteBelowALinkedFolder its FOLDER: a link to sub, which is itself an ordinary
    // folder.
    fs::create_directory_symlink(tree.path("sub"), tree.path("link"));
    ::chmod(tree.root().c_str(), 0755); // reachable once root is dropped
    ::chmod(tree.path("locked").c_str(), 0);
    CliRun run;
    run.unprivileged = c.unprivileged;
    // The root is known only once the TempTree exists, so the table holds a placeholder that is
    // filled in here.
    run.args = withRoot(c.args, tree.root().string());

    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.startOnly) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; the rest of the help text may change freely.
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
    } else {
        EXPECT_EQ(result.out, c.out);
    }
    // Only the program's prefix is required here; the exact words for unknown options are pinned
    // by CliTypoTest.
    if (c.status == 2) {
        EXPECT_NE(result.err.find("vellicor-cli: "), std::string::npos) << "a clear message";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliWarningTest, NamesEachUnreadableFileAndListsTheRest) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("a", "same");
    tree.file("b", "same");
    const std::string secret = tree.file("secret", "SAME"); // shares the size, so it is read
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(secret.c_str(), 0);

    CliRun run;
    run.args = {tree.root().string()};
    run.unprivileged = true;
    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, 1) << "something was left out: " << result.err;
    // The unreadable file is passed with its real contents; "SAME" differs from "same", so the
    // expected set is a and b alone.
    const FileSets sets = copySets(walkOrder(tree.root().string()),
                                   {{"a", "same"}, {"b", "same"}, {"secret", "SAME"}});
    EXPECT_EQ(result.out, listingOf(sets, tree.root().string(), '\n'));
    // The match stops after the colon, leaving the system's reason open.
    EXPECT_NE(result.err.find("warning: cannot read " + secret + ": "), std::string::npos)
        << result.err;
    // The leading newline makes the summary start a line, and joining the pieces into one string
    // pins their order. One of the two equal files is kept, which leaves 1 copy of 4 bytes.
    EXPECT_NE(result.err.find("\n" + summaryOf(sets) + "\n1 copy, 4 bytes\n" +
                              "1 file or folder was left out (named above).\n"),
              std::string::npos)
        << "the count comes right after the summary and the copies' size: " << result.err;
}

struct TypoCase {
    const char* name;
    std::vector<std::string> args; // "{}" stands for the tree's root
    // Held without the program's prefix and the closing hint, which the test adds.
    const char* error;             // the first line of stderr
};

void PrintTo(const TypoCase& c, std::ostream* out) {
    *out << c.name;
}

// '--keep-i' is one letter short of '--keep-in' but two letters longer than '--keep', so the
// nearer name has to win. '--min-szie=1K' is reported without its value. The last three rows
// expect no suggestion.
const TypoCase kTypoCases[] = {
    {"ALetterMissing", {"--kep", "first", "{}"}, "unknown option '--kep'; did you mean '--keep'?"},
    {"ALetterMissingFromTheLongerName",
     {"--keep-i", "{}", "{}"},
     "unknown option '--keep-i'; did you mean '--keep-in'?"},
    {"TwoLettersSwapped", {"--trahs", "{}"}, "unknown option '--trahs'; did you mean '--trash'?"},
    {"ALetterTooMany", {"{}", "--jsonn"}, "unknown option '--jsonn'; did you mean '--json'?"},
    {"WithItsValue",
     {"--min-szie=1K", "{}"},
     "unknown option '--min-szie'; did you mean '--min-size'?"},
    {"OneDashForTwo", {"-delete", "{}"}, "unknown option '-delete'; did you mean '--delete'?"},
    {"AWordForAFlag",
     {"--one-filesystem", "{}"},
     "unknown option '--one-filesystem'; did you mean '--one-file-system'?"},
    {"NothingNear", {"--frobnicate", "{}"}, "unknown option '--frobnicate'"},
    {"TooShortToGuess", {"--x", "{}"}, "unknown option '--x'"},
    {"AShortOptionOfAnotherProgram", {"-n", "{}"}, "unknown option '-n'"},
};

class CliTypoTest : public ::testing::TestWithParam<TypoCase> {};

// The tree holds two equal files on purpose: a run that went on despite the bad option would have
// a set to list, and the empty stdout would fail.
TEST_P(CliTypoTest, AMistypedOptionNamesTheNearestOne) {
    SKIP_WITHOUT_CLI();
    const TypoCase& c = GetParam();
    TempTree tree;
    tree.file("a", "same");
    tree.file("b", "same");
    CliRun run;
    run.args = withRoot(c.args, tree.root().string());

    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // Compared whole, so any further line on stderr fails the case.
    EXPECT_EQ(result.err,
              "vellicor-cli: " + std::string(c.error) + "\nTry 'vellicor-cli --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTypoTest, ::testing::ValuesIn(kTypoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// -r, which the peers need to walk below a folder, is taken without a word: the walk always
// goes down, so the run is the same with it or without it.
TEST(CliHabitTest, RecursiveChangesNothing) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("a", "same");
    // The only partner of "a" lies two folders down, so a walk that stayed at the top would find
    // no copies.
    tree.file("deep/down/b", "same");
    CliRun plain, recursive;
    plain.args = {tree.root().string()};
    recursive.args = {"-r", tree.root().string()};
    const CliResult without = runCli(plain);
    const CliResult with = runCli(recursive);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    // The comparisons above would also hold if both runs stopped at the top folder; this shows
    // that they went down.
    EXPECT_NE(with.out.find("deep/down/b"), std::string::npos) << with.out;
}

// A copy whose inode has a name outside the tree frees its space only with that name too.
TEST(CliSizeTest, CopiesWithOtherNamesHoldUpToTheirBytes) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("in/a", std::string(3000, 'x'));
    tree.file("in/b", std::string(3000, 'x'));
    tree.file("in/c", std::string(3000, 'x'));
    CliRun run;
    // Only "in" is scanned, so the names added beside it later stay outside the FOLDER.
    run.args = {tree.path("in")};
    const CliResult plain = runCli(run);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // One of the three files is kept and two are copies: 2 × 3000 = 6,000 bytes, and 6000 / 1024 =
    // 5.86, shown as 5.9 KiB.
    EXPECT_NE(plain.err.find("\n2 copies, 5.9 KiB (6,000 bytes)\n"), std::string::npos)
        << plain.err;

    // Each file in turn gets a second name outside: whichever are the copies, one has it.
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(::link(tree.path(std::string("in/") + name).c_str(),
                         tree.path(std::string("outside-") + name).c_str()),
                  0);
    const CliResult linked = runCli(run);
    ASSERT_EQ(linked.status, 0) << linked.err;
    // Each inode now has two names, so removing a copy inside frees nothing while its outside name
    // remains; the same total becomes an upper bound.
    EXPECT_NE(linked.err.find("\n2 copies, up to 5.9 KiB (6,000 bytes)\n"), std::string::npos)
        << linked.err;
    // The outside names change only the size line; the listed sets stay the same byte for byte.
    EXPECT_EQ(linked.out, plain.out);
}

} // namespace
} // namespace vellicor::testing
