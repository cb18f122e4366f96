// vellicor-cli --delete: the question on the terminal, --yes, no terminal, and what is left.
#include "support/cli_support.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>
#include <map>

namespace vellicor::testing {
namespace {

// Lays one set of equal files, runs the CLI with --delete under different forms of consent, and
// compares the exit status, both output streams and the files left with what the set predicts. The
// fixture derives that set from the real walk order, and withoutCopies turns it into the expected
// remains. Most checks compare the whole tree, so a file too many or too few removed shows up as
// well.
const std::map<std::string, std::string>& kFiles = oneSetOfThree();

// The call has to be qualified: inside this namespace the plain name finds this wrapper, which
// takes a tree and not a path.
std::map<std::string, std::string> contents(const TempTree& tree) {
    return testing::contents(tree.root().string());
}

// The files the tree must hold once the copies are gone: every set keeps its first file.
std::map<std::string, std::string> withoutCopies(std::map<std::string, std::string> files,
                                                 const FileSets& sets) {
    // Starts at 1 because index 0 is the file that stays; a set of three loses entries 1 and 2.
    for (const auto& set : sets)
        for (size_t i = 1; i < set.size(); ++i) files.erase(set[i]);
    return files;
}

class CliDeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, bytes] : kFiles) tree.file(name, bytes);
        // Uses the order of the tree on disk, so the first name in the set is the one the CLI
        // should keep by default.
        sets = copySets(walkOrder(tree.root().string()), kFiles);
        // The tests below index sets[0] and expect "1 group" in the question.
        ASSERT_EQ(sets.size(), 1u);
    }
    TempTree tree;
    FileSets sets;
};

TEST_F(CliDeleteTest, YesDeletesExactlyTheCopies) {
    SKIP_WITHOUT_CLI();
    CliRun run;
    run.args = {"--delete", "--yes", tree.root().string()};

    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, listingOf(sets, tree.root().string(), '\n'));
    // Compared whole, so a stray question or progress line would fail it. 10,000 bytes divided by
    // 1024 is 9.77, shown as 9.8 KiB.
    EXPECT_EQ(result.err, summaryOf(sets) + "\n2 copies, 9.8 KiB (10,000 bytes)\n" +
                              "Deleted 2 copies; 9.8 KiB (10,000 bytes) freed.\n");
    EXPECT_EQ(contents(tree), withoutCopies(kFiles, sets));
}

TEST_F(CliDeleteTest, WithoutATerminalOrYesNothingIsDeleted) {
    SKIP_WITHOUT_CLI();
    CliRun run;
    run.args = {"--delete", tree.root().string()};

    const CliResult result = runCli(run);

    // Refusing to act has its own status, 2, apart from the 1 of a declined question or a copy
    // left alone.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no terminal"), std::string::npos) << result.err;
    EXPECT_EQ(contents(tree), kFiles);
}

TEST_F(CliDeleteTest, ACopyThatCannotBeDeletedIsNamedAndFailsTheRun) {
    SKIP_WITHOUT_CLI();
    const std::string copy = tree.root().string() + "/" + sets[0][1];
    // Removing a file needs write permission on its folder, not on the file, so it is the folder
    // that is made read-only.
    const std::string folder = copy.substr(0, copy.rfind('/'));
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(folder.c_str(), 0555); // readable, but no entry can be removed from it
    CliRun run;
    run.args = {"--delete", "--yes", tree.root().string()};
    // Root is not held back by permission bits, and the deletion would succeed.
    run.unprivileged = true;

    const CliResult result = runCli(run);
    ::chmod(folder.c_str(), 0755);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("left alone: " + copy + ": "), std::string::npos) << result.err;
    EXPECT_TRUE(contents(tree).count(sets[0][1]));
    EXPECT_TRUE(contents(tree).count(sets[0][0])) << "the file that stays, stays";
}

struct AnswerCase {
    const char* name;
    const char* answer;
    bool deletes;
    // 1 when the answer is anything but yes, although nothing went wrong.
    int status;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// CliDeleteTest is not parameterized, so the interface is mixed in to provide GetParam beside the
// inherited tree and sets.
class CliAnswerTest : public CliDeleteTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CliAnswerTest, AsksOnTheTerminalAndDeletesOnlyOnYes) {
    SKIP_WITHOUT_CLI();
    const AnswerCase& c = GetParam();
    CliRun run;
    run.args = {"--delete", tree.root().string()};
    run.terminal = true;
    run.answer = c.answer;

    const CliResult result = runCli(run);

    EXPECT_EQ(result.status, c.status) << result.err;
    // The listing is printed whatever the answer, so a refusal still shows what would have gone.
    EXPECT_EQ(result.out, listingOf(sets, tree.root().string(), '\n'));
    const std::string& terminal = result.err;
    EXPECT_EQ(terminal.rfind("\r", 0), 0u) << "the live line comes first: " << terminal;
    // The carriage return goes back to the line's start and the escape sequence erases to its end,
    // so nothing of the live line remains behind the summary.
    EXPECT_NE(terminal.find("\r\x1b[K" + summaryOf(sets) + "\n"), std::string::npos)
        << "the live line gives way to the summary on a line of its own: " << terminal;
    EXPECT_NE(terminal.find("Delete 2 copies in 1 group, 9.8 KiB (10,000 bytes)? [y/N] "),
              std::string::npos)
        << terminal;
    EXPECT_EQ(contents(tree), c.deletes ? withoutCopies(kFiles, sets) : kFiles);
}

// The question before acting says "up to" when a copy has other names, from a scan and from a
// plan alike; answered no, nothing goes.
TEST_F(CliDeleteTest, TheQuestionSaysUpToWhenCopiesHaveOtherNames) {
    SKIP_WITHOUT_CLI();
    // Holds a hard link to each file where the scan does not look: deleting a name inside then
    // frees no blocks while the outside one remains.
    TempTree outside;
    int n = 0;
    for (const auto& [name, bytes] : kFiles)
        ASSERT_EQ(::link(tree.path(name).c_str(), outside.path(std::to_string(++n)).c_str()), 0);
    CliRun json;
    json.args = {"--json", tree.root().string()};
    const CliResult plan = runCli(json);
    ASSERT_EQ(plan.status, 0) << plan.err;
    // Kept outside the scanned tree, or the final comparison with kFiles would find an extra file.
    const std::string planFile = outside.file("plan.json", plan.out);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--delete", tree.root().string()},
          std::vector<std::string>{"--apply", planFile, "--trash"}}) {
        CliRun run;
        run.args = args;
        run.terminal = true;
        run.answer = "n";
        const CliResult result = runCli(run);
        EXPECT_EQ(result.status, 1) << result.err;
        // Begins after the verb, since one run deletes and the other moves to the trash.
        EXPECT_NE(result.err.find(" 2 copies in 1 group, up to 9.8 KiB (10,000 bytes)"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(contents(tree), kFiles);
}

// Surrounding spaces and capitals are accepted in a yes; an empty line or another word counts as
// no.
const AnswerCase kAnswers[] = {
    {"Y", "y", true, 0},         {"YesInCapitals", " YES ", true, 0}, {"N", "n", false, 1},
    {"JustEnter", "", false, 1}, {"Other", "sure", false, 1},
};

INSTANTIATE_TEST_SUITE_P(Answers, CliAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellicor::testing
