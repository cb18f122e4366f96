// vellicor-cli's scan choices on one small real tree: several FOLDERs, each --keep rule and its
// ties, protected folders (one reached by a second path, one holding a whole set), excludes by
// name and by path, size bounds and empty files; each listing held against a plain oracle.
#include "support/cli_support.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

namespace vellicor::testing {
namespace {

namespace fs = std::filesystem;

// Lays the files of kTree in a fresh temporary folder for each parameterized test, runs the CLI
// over them and compares what it prints with an answer worked out separately. Each row of
// kChoiceCases carries the command line for the CLI and, beside it, the same choice in the terms
// expectedFor understands. One suite checks the listing and the notes; a second takes the rows
// with protected folders, adds --delete and checks the disk afterwards. Expected results are
// computed before the CLI runs, since the walk reads the real folders. Two tests at the end build
// trees of their own, for a second device and for unused patterns.
struct TreeFile {
    std::string bytes;
    int64_t mtime; // seconds
};

// Ties on purpose: b/p.jpg and b/q.jpg share the newest time, a/p.jpg and b/q.jpg the path
// length, a/n.txt and b/cache/n.txt their time.
const std::map<std::string, TreeFile> kTree = {
    {"a/p.jpg", {patternBytes(5000, 1), 300}},
    {"a/deep/pp.jpg", {patternBytes(5000, 1), 100}},
    {"b/p.jpg", {patternBytes(5000, 1), 500}},
    {"b/q.jpg", {patternBytes(5000, 1), 500}},
    {"a/n.txt", {"abc", 200}},
    {"b/cache/n.txt", {"abc", 200}},
    {"a/x.tmp", {"tmp", 50}},
    {"b/x.tmp", {"tmp", 50}},
    {"a/e", {"", 10}},
    {"b/e", {"", 20}},
    {"a/big", {patternBytes(1500, 2), 10}},
    {"b/big", {patternBytes(1500, 2), 20}},
    {"c/q1", {patternBytes(700, 3), 10}},
    {"c/q2", {patternBytes(700, 3), 20}},
};

enum class Rule { First, Oldest, Newest, ShortestPath, LongestPath };

// The args drive the CLI and the remaining fields drive the oracle, so a row must say the same
// thing twice. Changing "--keep oldest" without changing Rule::Oldest makes the two sides
// disagree.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> args;    // "{}" stands for the tree's root
    std::vector<std::string> folders; // walked, in order, relative to the root
    // Rows that pass no --keep rely on this default, and so check that the CLI keeps the first
    // file unless told otherwise.
    Rule rule = Rule::First;
    std::vector<std::string> protectedFolders = {}; // real folders, relative to the root
    // Left empty when nothing is excluded; expectedFor tests for that first, because calling an
    // empty std::function throws.
    std::function<bool(const std::string& relative)> leaveOut = {};
};

// GoogleTest finds this by its name and argument type and uses it to show a failing parameter by
// its case name.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

// The comparisons are strict, so a tie answers false both ways and the file met earlier stays
// chosen. For Newest, b/p.jpg and b/q.jpg both have time 500 and neither ranks before the other.
bool ranksBefore(Rule rule, const std::string& x, const std::string& y) {
    switch (rule) {
    case Rule::Oldest:
        return kTree.at(x).mtime < kTree.at(y).mtime;
    case Rule::Newest:
        return kTree.at(x).mtime > kTree.at(y).mtime;
    case Rule::ShortestPath:
        // Comparing relative paths is enough, as the same root goes before both. a/p.jpg and
        // b/q.jpg are 7 characters each, a tie, while a/deep/pp.jpg has 13.
        return x.size() < y.size();
    case Rule::LongestPath:
        return x.size() > y.size();
    // Rule::First ends here: nothing displaces the first file of the set.
    default:
        return false;
    }
}

// The added slash makes this a test of whole folder names: "b" covers b/cache/n.txt but would not
// cover a file in a folder named "bc". With no folders the answer is false.
bool below(const std::string& file, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& f) { return file.rfind(f + "/", 0) == 0; });
}

struct Expected {
    std::string listing;
    std::vector<std::string> protectedCopies; // named in a note
    std::vector<std::string> setsLeftOut;     // all protected: the kept file named in a note
};

// The plain oracle: the files in walk order, the sets ordered by their size's first file, then
// their own; the kept file the best protected one (else the best) by the rule, ties to the
// earliest; then the others in walk order but the protected ones.
Expected expectedFor(const ChoiceCase& c, const std::string& root) {
    std::vector<std::string> walked;
    // An empty folder means the root itself, whose names are already relative to it and get no
    // prefix. Repeated or nested folders are not merged here, so a row that gives the CLI
    // overlapping folders must list only the distinct ones.
    for (const std::string& folder : c.folders)
        for (const std::string& file : walkOrder(root + "/" + folder))
            walked.push_back(folder.empty() ? file : folder + "/" + file);
    // Excluded files must go before the sets are formed; otherwise one could be picked as the kept
    // file or counted as a copy.
    std::erase_if(walked, [&](const std::string& f) { return c.leaveOut && c.leaveOut(f); });
    std::map<std::string, std::string> bytesOf;
    // at() throws for a name that is not in kTree, so a walk that strayed through the alias-of-c
    // link would stop the test rather than add unknown files.
    for (const std::string& file : walked) bytesOf[file] = kTree.at(file).bytes;
    Expected expected;
    for (std::vector<std::string> set : copySets(walked, bytesOf)) {
        const auto isProtected = [&](const std::string& f) { return below(f, c.protectedFolders); };
        const bool anyProtected = std::any_of(set.begin(), set.end(), isProtected);
        std::string kept;
        for (const std::string& file : set) {
            // One protected file bars the unprotected ones from being kept, whatever the rule
            // says. With a protected and the longest path wanted, a/deep/pp.jpg (13) beats a/p.jpg
            // (7), and the two files in b are listed as copies.
            if (anyProtected && !isProtected(file)) continue;
            if (kept.empty() || ranksBefore(c.rule, file, kept)) kept = file;
        }
        // Held back until the set is known to have a copy that may go, since a set without one is
        // not listed at all.
        std::string lines = root + "/" + kept + "\n";
        bool anyCopy = false;
        for (const std::string& file : set) {
            if (file == kept) continue;
            // A protected file that was not kept is neither listed nor removed; the CLI must
            // mention it in a note instead.
            if (isProtected(file)) {
                expected.protectedCopies.push_back(root + "/" + file);
                continue;
            }
            anyCopy = true;
            lines += root + "/" + file + "\n";
        }
        // With c protected, c/q1 and c/q2 both are, so no copy remains: the kept one lands in
        // setsLeftOut and the other is already in protectedCopies.
        if (anyCopy)
            expected.listing += lines + "\n";
        else
            expected.setsLeftOut.push_back(root + "/" + kept);
    }
    return expected;
}

// With flags 0 a "*" would also match a slash, so a pattern meant for names has to be given the
// bare name.
bool matches(const char* pattern, const std::string& text) {
    return ::fnmatch(pattern, text.c_str(), 0) == 0;
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string comes back.
std::string nameOf(const std::string& relative) {
    return relative.substr(relative.rfind('/') + 1);
}

const std::vector<std::string> kAll = {"a", "b", "c"};

// Each name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. A row with protectedFolders also joins the deleting suite through
// casesWithProtectedFolders.
const ChoiceCase kChoiceCases[] = {
    {"SeveralFolders", {"{}/a", "{}/b", "{}/c"}, kAll},
    {"OneFolder", {"{}"}, {""}},
    {"AFolderGivenTwiceOrInsideAnEarlierOne", {"{}/a", "{}/b", "{}/a", "{}/a/deep", "{}/c"}, kAll},
    {"FoldersInAnotherOrder", {"{}/c", "{}/b", "{}/a"}, {"c", "b", "a"}},
    {"KeepFirst", {"--keep", "first", "{}/a", "{}/b", "{}/c"}, kAll},
    {"KeepOldest", {"--keep", "oldest", "{}/a", "{}/b", "{}/c"}, kAll, Rule::Oldest},
    {"KeepNewestTieToTheFirst",
     {"--keep=newest", "{}/b", "{}/a", "{}/c"},
     {"b", "a", "c"},
     Rule::Newest},
    {"KeepShortestPathTieToTheFirst",
     {"--keep", "shortest-path", "{}/a", "{}/b", "{}/c"},
     kAll,
     Rule::ShortestPath},
    {"KeepLongestPath",
     {"--keep", "longest-path", "{}/a", "{}/b", "{}/c"},
     kAll,
     Rule::LongestPath},
    {"ProtectedFolder", {"--keep-in", "{}/b", "{}/a", "{}/b", "{}/c"}, kAll, Rule::First, {"b"}},
    {"ProtectedFilesRankedByTheRule",
     {"--keep-in", "{}/a", "--keep", "longest-path", "{}/b", "{}/a", "{}/c"},
     {"b", "a", "c"},
     Rule::LongestPath,
     {"a"}},
    {"ProtectedFolderReachedByASecondPathHoldsAWholeSet",
     {"--keep-in", "{}/alias-of-c", "{}/a", "{}/b", "{}/c"},
     kAll,
     Rule::First,
     {"c"}},
    {"ExcludedByName",
     {"--exclude", "*.tmp", "--exclude=e", "{}/a", "{}/b", "{}/c"},
     kAll,
     Rule::First,
     {},
     [](const std::string& f) { return matches("*.tmp", nameOf(f)) || nameOf(f) == "e"; }},
    // "deep/*" matches no path: a pattern with a "/" is matched from the FOLDER down.
    {"ExcludedByPathBelowItsFolder",
     {"--exclude", "b/cache", "--exclude", "deep/*", "{}"},
     {""},
     Rule::First,
     {},
     [](const std::string& f) { return f.find("b/cache/") != std::string::npos; }},
    {"EmptyFilesLeftOutByAMinimumOfOneByte",
     {"--min-size", "1", "{}/a", "{}/b", "{}/c"},
     kAll,
     Rule::First,
     {},
     [](const std::string& f) { return kTree.at(f).bytes.empty(); }},
    {"SizeBoundsInKibibytes",
     {"--min-size", "1K", "--max-size=2k", "{}/a", "{}/b", "{}/c"},
     kAll,
     Rule::First,
     {},
     [](const std::string& f) {
         // 1K is 1024 bytes and 2k is 2048, so only the 1500-byte pair stays; the 700-byte and
         // 5000-byte sets fall on either side.
         return kTree.at(f).bytes.size() < 1024 || kTree.at(f).bytes.size() > 2048;
     }},
};

class CliChoicesTest : public ::testing::TestWithParam<ChoiceCase> {
protected:
    void SetUp() override {
        for (const auto& [name, file] : kTree) {
            const std::string path = tree.file(name, file.bytes);
            // The first entry is the access time and the second the modification time. They are
            // set after the file is written, because writing would move the modification time that
            // oldest and newest depend on.
            const timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        // Gives folder c a second path, so that --keep-in can name it differently from the FOLDER
        // being scanned.
        fs::create_directory_symlink(tree.path("c"), tree.path("alias-of-c"));
    }
    TempTree tree;
};

TEST_P(CliChoicesTest, ListsWhatTheOracleFindsAndNamesWhatIsLeftAlone) {
    SKIP_WITHOUT_CLI();
    const ChoiceCase& c = GetParam();
    const std::string root = tree.root().string();
    const Expected expected = expectedFor(c, root);

    const CliResult result = runCli(withRoot(c.args, root));

    EXPECT_EQ(result.status, 0) << "notes are no failure: " << result.err;
    EXPECT_EQ(result.out, expected.listing) << result.err;
    for (const std::string& file : expected.protectedCopies)
        EXPECT_NE(result.err.find("note: " + file + ": below a protected folder"),
                  std::string::npos)
            << result.err;
    // The protected set is matched only up to the start of its note, leaving the wording after
    // "and its" free.
    for (const std::string& kept : expected.setsLeftOut)
        EXPECT_NE(result.err.find("note: " + kept + " and its "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("warning: "), std::string::npos) << result.err;
}

// Acting beside protected folders: what the listing names goes, every protected file stays,
// and a protected file is no fault.
class CliProtectedActionTest : public CliChoicesTest {};

TEST_P(CliProtectedActionTest, DeletesWhatTheListingNamesAndNothingProtected) {
    SKIP_WITHOUT_CLI();
    const ChoiceCase& c = GetParam();
    const std::string root = tree.root().string();
    // Worked out before the run: afterwards the deleted files would be missing from the walk and
    // from the expected sets.
    const Expected expected = expectedFor(c, root);
    std::vector<std::string> args = withRoot(c.args, root);
    // --yes answers the question beforehand, as the run has to delete without being asked.
    args.insert(args.begin(), {"--delete", "--yes"});

    const CliResult result = runCli(args);

    EXPECT_EQ(result.status, 0) << result.err;
    std::istringstream listing(expected.listing);
    bool first = true;
    // Reads the listing back group by group: the first line is the kept file and must exist, the
    // following ones must be gone, and a blank line starts the next group.
    for (std::string line; std::getline(listing, line);) {
        if (line.empty()) {
            first = true;
            continue;
        }
        EXPECT_EQ(::access(line.c_str(), F_OK) == 0, first) << line;
        first = false;
    }
    for (const std::string& file : expected.protectedCopies)
        EXPECT_EQ(::access(file.c_str(), F_OK), 0) << file;
    for (const std::string& kept : expected.setsLeftOut)
        EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << kept;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliChoicesTest, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<ChoiceCase> casesWithProtectedFolders() {
    std::vector<ChoiceCase> cases;
    for (const ChoiceCase& c : kChoiceCases)
        if (!c.protectedFolders.empty()) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliProtectedActionTest,
                         ::testing::ValuesIn(casesWithProtectedFolders()),
                         [](const auto& info) { return std::string(info.param.name); });

// A small tmpfs mounted for the test's lifetime.
class ScratchMount {
public:
    // A failed mount is remembered rather than reported, so that the test can skip where it lacks
    // the privilege.
    explicit ScratchMount(std::string at) : at_(std::move(at)) {
        mounted_ = ::mount("vellicor-test", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~ScratchMount() {
        // MNT_DETACH takes the mount out of the tree at once, even if something still has a file
        // open on it.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time, or while the first object still relies
    // on it.
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST(CliOneFileSystemTest, AFolderOnAnotherDeviceIsNotEnteredAndSaysSo) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    const std::string root = tree.root().string();
    tree.file("a/x", patternBytes(900, 4));
    // Declared after tree, so it is destroyed first and the tmpfs is unmounted before the tree's
    // own destructor runs.
    const ScratchMount mount(tree.folder("m"));
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // Written after mounting so that it lands on the tmpfs; written earlier, it would be hidden
    // beneath the mount.
    tree.file("m/x", patternBytes(900, 4));

    // The plain run shows that the pair is found across devices, so the empty listing of the
    // second run can only come from the option.
    const CliResult everything = runCli({root});
    const CliResult one = runCli({"--one-file-system", root});

    EXPECT_EQ(everything.status, 0) << everything.err;
    EXPECT_NE(everything.out.find(root + "/m/x\n"), std::string::npos) << everything.out;
    EXPECT_EQ(one.status, 0) << "a folder passed over on purpose is no fault: " << one.err;
    // Without m/x, a/x has no equal left and there is no set to list.
    EXPECT_EQ(one.out, "");
    EXPECT_NE(one.err.find("note: " + root + "/m: "), std::string::npos) << one.err;
}

// A pattern that excluded nothing is named, since it was most likely mistyped; it is no fault.
TEST(CliExcludeTest, APatternThatExcludedNothingIsNoted) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    tree.file("a/x.tmp", "1");
    tree.file("a/deep/y", "2");
    const CliResult result =
        runCli({"--exclude", "*.tmp", "--exclude", "deep/*", tree.root().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("note: --exclude 'deep/*' matched nothing\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("'*.tmp'"), std::string::npos) << result.err;
}

} // namespace
} // namespace vellicor::testing
