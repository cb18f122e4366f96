// vellicor-cli --json and --apply: the document read back as JSON, and plans acted on as
// written, as edited, after the tree changed, and refused whole when they cannot be used.
#include "support/cli_support.h"
#include "support/sparse_files.h"
#include "support/temp_tree.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

namespace vellicor::testing {
namespace {

using Json = nlohmann::json;

// Runs vellicor-cli --json over small trees built for each test, parses the plan it prints, and
// hands that plan back through --apply to see which files go, stay or cause a refusal. CliPlanTest
// carries the shared path: SetUp fills the tree and works out the expected sets, writePlan fetches
// the document, and apply stores its text, edited or not, and runs it. Expected values come from
// lstat, the file contents and an outside checksum tool, not from the document itself.
// Table-driven suites vary the edit made to the plan, the spelling of the folder and the bytes of
// a file name.
const std::map<std::string, std::string> kFiles = {
    {"photos/a.jpg", patternBytes(5000, 1)},
    {"photos/caf\xe9-\xff.jpg", patternBytes(5000, 1)}, // not UTF-8
    {"backup/a.jpg", patternBytes(5000, 1)},
    {"notes.txt", "abc"},
    {"old/notes.txt", "abc"},
    {"alone.txt", "only one like this"},
};

// Device, inode and time values are compared as text because many JSON readers turn numbers into
// doubles, which are exact only up to 2^53: 9007199254740993 would come back as 9007199254740992.
std::string asDecimal(uint64_t n) {
    return std::to_string(n);
}

class CliPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, bytes] : kFiles) tree.file(name, bytes);
        // The expected answer: sets[i][0] is the file the plan should keep and the rest of sets[i]
        // its copies, as names relative to the root. The three 5000-byte files form one set and
        // the two holding "abc" the other; alone.txt matches nothing and is in neither.
        sets = copySets(walkOrder(root()), kFiles);
        // The tests index sets[0] and sets[1] unchecked. A fatal failure in SetUp keeps googletest
        // from running the test body, so they can rely on both being there.
        ASSERT_EQ(sets.size(), 2u);
    }
    std::string root() const { return tree.root().string(); }
    std::string full(const std::string& name) const { return root() + "/" + name; }

    // Uses EXPECT because ASSERT cannot return from a function that has a value to give back. If
    // the output is not JSON, parse throws and the test fails there.
    Json writePlan() {
        const CliResult result = runCli({"--json", root()});
        EXPECT_EQ(result.status, 0) << result.err;
        return Json::parse(result.out);
    }
    // Writes the plan beside the tree, not in it: for a root folder named abc the file is abc.plan
    // next to it. Inside, it would turn up in every contents(root()) comparison. The arguments in
    // more come last and replace the default --yes, so a caller that passes its own list must
    // include --yes if it wants it.
    CliResult apply(const std::string& planText, std::vector<std::string> more = {"--yes"}) {
        const std::string plan =
            tree.file("../" + tree.root().filename().string() + ".plan", planText);
        // Remembered for TearDown, since the file lies outside the tree's own folder. The name
        // depends on the root alone, so a second apply in one test overwrites the same file and
        // one path is enough.
        planFile = plan;
        std::vector<std::string> args{"--apply", plan, "--delete"};
        args.insert(args.end(), more.begin(), more.end());
        return runCli(args);
    }
    void TearDown() override {
        // Tests that never call apply have no plan file to remove.
        if (!planFile.empty()) ::unlink(planFile.c_str());
    }

    TempTree tree;
    FileSets sets;
    std::string planFile;
};

// FILE as the document gives it: every identity a decimal string equal to what lstat says.
void expectFile(const Json& file, const std::string& path) {
    struct stat st {};
    // lstat describes the name itself and would not follow a link. A fatal failure leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(file.at("device"), asDecimal(st.st_dev));
    EXPECT_EQ(file.at("inode"), asDecimal(st.st_ino));
    // Seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
    // narrower type. 1700000000 s and 5 ns give "1700000000000000005"; adding numbers, not joining
    // texts, keeps the zeros between them.
    EXPECT_EQ(file.at("mtime_ns"),
              std::to_string(int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec));
    EXPECT_EQ(file.at("ctime_ns"),
              std::to_string(int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec));
    // A path with replaced bytes cannot equal the real one, so here it is enough that a
    // replacement shows. The device and inode checked above already tie the entry to the right
    // file.
    if (file.contains("path_base64")) {
        EXPECT_NE(file.at("path").get<std::string>().find("\xEF\xBF\xBD"), std::string::npos)
            << "each byte that is not UTF-8 shows as U+FFFD";
    } else {
        EXPECT_EQ(file.at("path"), path);
    }
}

TEST_F(CliPlanTest, TheDocumentHoldsEverySetWithItsFilesAsDecimalStrings) {
    SKIP_WITHOUT_CLI();
    const Json document = writePlan();

    std::vector<std::string> keys;
    // nlohmann::json keeps the members of an object sorted by key, so the expected list is
    // alphabetical whatever order the program wrote them in. Comparing the whole list also catches
    // a member that was added.
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"folders", "format", "groups", "keep", "keep_in",
                                              "left_out", "summary"}));
    EXPECT_EQ(document.at("format"), 1);
    struct stat folder {};
    ASSERT_EQ(::stat(root().c_str(), &folder), 0);
    // The braces matter: the inner list of key and value pairs becomes an object, and the outer
    // one an array holding that single object.
    EXPECT_EQ(document.at("folders"), (Json{{{"path", root()},
                                             {"device", asDecimal(folder.st_dev)},
                                             {"inode", asDecimal(folder.st_ino)}}}));
    EXPECT_EQ(document.at("keep"), "first");
    EXPECT_EQ(document.at("left_out"), Json::array());
    EXPECT_EQ(document.at("keep_in"), Json::array());
    const Json& groups = document.at("groups");
    ASSERT_EQ(groups.size(), sets.size());
    int64_t copyBytes = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        // Names the set in each failure message, including those raised inside expectFile, whose
        // own line numbers are the same for every set.
        SCOPED_TRACE(sets[i][0]);
        const Json& group = groups[i];
        EXPECT_EQ(group.at("size"), kFiles.at(sets[i][0]).size());
        expectFile(group.at("keep"), full(sets[i][0]));
        // The kept file is not among the copies, hence one fewer, and sets[i][j] pairs with
        // copies[j - 1]. The check must be fatal: indexing a const Json array past its end is
        // undefined behaviour.
        ASSERT_EQ(group.at("copies").size(), sets[i].size() - 1);
        for (size_t j = 1; j < sets[i].size(); ++j)
            expectFile(group.at("copies")[j - 1], full(sets[i][j]));
        EXPECT_EQ(group.at("protected"), Json::array());
        // The whole kept file's digest, as xxh128sum prints it.
        if (haveXxh128sum()) {
            EXPECT_EQ(group.at("xxh3_128"), xxh128sumOf(full(sets[i][0])));
        }
        // Only the copies count, not the file that stays: 5000 * 2 = 10000 for the large set and 3
        // * 1 = 3 for the small one, 10003 in the summary.
        const int64_t setBytes = int64_t(group.at("size")) * int64_t(sets[i].size() - 1);
        EXPECT_EQ(group.at("copy_bytes"), setBytes);
        copyBytes += setBytes;
    }
    // files counts the kept files too, 3 + 2 = 5, while copies leaves them out, 5 - 2 = 3.
    // alone.txt belongs to no set and is not counted.
    EXPECT_EQ(document.at("summary"), (Json{{"groups", 2},
                                            {"files", 5},
                                            {"copies", 3},
                                            {"protected", 0},
                                            {"copy_bytes", copyBytes},
                                            {"left_out", 0}}));
}

TEST_F(CliPlanTest, WhatWasLeftOutIsInTheDocumentWithItsReason) {
    SKIP_WITHOUT_CLI();
    const std::string secret = tree.file("secret.txt", "ABC"); // shares a size, so it is read
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(secret.c_str(), 0);
    CliRun run;
    run.args = {"--json", root()};
    // Root can read a file whatever its mode, so mode 0 would stop nothing if the tests ran as
    // root. Opening the root folder with 0755 above lets the unprivileged run reach the files in
    // it.
    run.unprivileged = true;

    const CliResult result = runCli(run);

    // Status 1 reports the omission, yet the document on stdout is still complete JSON and is
    // parsed below.
    EXPECT_EQ(result.status, 1) << "something was left out: " << result.err;
    const Json document = Json::parse(result.out);
    EXPECT_EQ(document.at("left_out"),
              (Json{{{"path", secret}, {"reason", "cannot read: Permission denied"}}}));
    EXPECT_EQ(document.at("summary").at("left_out"), 1);
    EXPECT_EQ(document.at("groups").size(), 2u) << "the rest is there";
}

TEST_F(CliPlanTest, APlanAsWrittenDeletesTheCopiesANameThatIsNotUtf8Included) {
    SKIP_WITHOUT_CLI();
    const std::string plan = writePlan().dump();

    const CliResult result = apply(plan);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Two copies of 5000 bytes and one of 3 make 10,003 bytes; divided by 1024 that is 9.77, shown
    // as 9.8 KiB.
    EXPECT_NE(result.err.find("Deleted 3 copies; 9.8 KiB (10,003 bytes) freed.\n"),
              std::string::npos)
        << result.err;
    // Starts from all six files and takes out each name after the first of its set, which leaves
    // three: one kept file per set and alone.txt. Comparing names and bytes together catches a
    // wrong deletion as well as a changed survivor.
    std::map<std::string, std::string> left = kFiles;
    for (const auto& set : sets)
        for (size_t i = 1; i < set.size(); ++i) left.erase(set[i]);
    EXPECT_EQ(contents(root()), left) << "the name behind path_base64 was found and deleted";
}

// Each edit of a plan a person or a script might make, and what it must do to the tree.
struct EditCase {
    const char* name;
    // Edits the plan; may add arguments to the command line.
    std::function<void(Json&, std::vector<std::string>& args)> edit;
    // 0 when everything the plan names was dealt with, 1 when a copy was left alone, 2 when the
    // plan was refused as a whole.
    int status;
    // Passed to apply after the fixed arguments. A row that sets a later field must spell this one
    // out, as the initialisers go by position.
    std::vector<std::string> more = {"--yes"};
    // Set for each refusal and for the dry run; the test then compares the whole tree with kFiles.
    bool touchesNothing = false;
    const char* says = ""; // a refusal: the words that say which check failed
};

// googletest finds this by argument-dependent lookup and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

// Returns a reference into plan, so edits through it change the plan itself. The group must exist:
// the non-const operator[] adds a missing key or index as null instead of failing. Erasing groups
// makes the reference stale.
Json& copiesOf(Json& plan, size_t group) {
    return plan["groups"][group]["copies"];
}

// The folder of a FILE; only its last component may be other bytes than UTF-8 here.
std::string folderOf(const Json& file) {
    // Cuts at the last slash, so "/t/photos/a.jpg" gives "/t/photos". A replaced byte in the last
    // component is cut away with it, which is why the shown path will do here.
    const std::string path = file.at("path");
    return path.substr(0, path.rfind('/'));
}

// The rows count on the shape SetUp produces: group 0 has two copies and group 1 has one. Each
// name also becomes part of a test name, so it must be unique and made of letters, digits or
// underscores.
const EditCase kEdits[] = {
    {"ACopyAndASetRemoved",
     [](Json& plan, std::vector<std::string>&) {
         // Group 0 keeps one of its two copies and group 1 goes altogether, so a single copy is
         // left for --apply to delete.
         copiesOf(plan, 0).erase(0);
         plan["groups"].erase(1);
     },
     0},
    {"NotJson",
     [](Json& plan, std::vector<std::string>&) { plan = "{\"groups\": [ {"; },
     2,
     {"--yes"},
     true},
    {"AFileNamedTwice",
     [](Json& plan, std::vector<std::string>&) {
         // The repeat lands at groups[1].copies[1]; the refusal points back to copies[0], where
         // the file was first named.
         copiesOf(plan, 1).push_back(copiesOf(plan, 1)[0]);
     },
     2,
     {"--yes"},
     true,
     "names a file the plan names before, as groups[1].copies[0] (the same path)"},
    {"TheKeptFileAlsoACopy",
     [](Json& plan, std::vector<std::string>&) {
         // Obeying this would delete the very file that is meant to survive its copies, so the
         // plan must be refused before the first deletion.
         copiesOf(plan, 0).push_back(plan["groups"][0]["keep"]);
     },
     2,
     {"--yes"},
     true,
     "names a file the plan names before, as groups[0].keep (the same path)"},
    {"TheKeptFileAlsoACopySpelledWithADot",
     [](Json& plan, std::vector<std::string>&) {
         Json spelled = plan["groups"][0]["keep"];
         const std::string path = spelled["path"];
         const size_t cut = path.rfind('/');
         // "/t/x/a.jpg" becomes "/t/x/./a.jpg": different text for the same file, so a plain
         // string comparison of the paths would miss it.
         spelled["path"] = path.substr(0, cut) + "/." + path.substr(cut);
         copiesOf(plan, 0).push_back(spelled);
     },
     2,
     {"--yes"},
     true,
     "names a file the plan names before, as groups[0].keep (the same path)"},
    {"ACopyListedTwiceWithItsFolderSpelledTwice",
     [](Json& plan, std::vector<std::string>&) {
         // A value copy, so the entry already in the plan keeps its own path and inode while this
         // one is altered.
         Json spelled = copiesOf(plan, 1)[0];
         const std::string path = spelled["path"];
         const size_t cut = path.rfind('/');
         spelled["path"] = path.substr(0, cut) + "//" + path.substr(cut + 1);
         spelled["inode"] = "1"; // not the same identity: the path alone gives it away
         copiesOf(plan, 1).push_back(spelled);
     },
     2,
     {"--yes"},
     true,
     "names a file the plan names before, as groups[1].copies[0] (the same path)"},
    {"NoFormat",
     [](Json& plan, std::vector<std::string>&) { plan.erase("format"); },
     2,
     {"--yes"},
     true,
     "it has no \"format\""},
    {"AnotherFormat",
     [](Json& plan, std::vector<std::string>&) { plan["format"] = 2; },
     2,
     {"--yes"},
     true,
     "its format is 2, and this vellicor-cli reads format 1 only"},
    {"TheFormatAsAString",
     [](Json& plan, std::vector<std::string>&) { plan["format"] = "1"; },
     2,
     {"--yes"},
     true,
     "its format is \"1\""},
    {"NoFolders",
     [](Json& plan, std::vector<std::string>&) { plan.erase("folders"); },
     2,
     {"--yes"},
     true,
     "it names no FOLDER"},
    {"AnEmptyListOfFolders",
     [](Json& plan, std::vector<std::string>&) { plan["folders"] = Json::array(); },
     2,
     {"--yes"},
     true,
     "it names no FOLDER"},
    {"AFolderOfAnotherIdentity",
     [](Json& plan, std::vector<std::string>&) {
         Json& folder = plan["folders"][0];
         // The path still opens, but the recorded inode no longer belongs to it, as when a folder
         // has been replaced by another of the same name. The value is text, so it is parsed,
         // raised by one and written back as text.
         folder["inode"] = std::to_string(std::stoull(folder["inode"].get<std::string>()) + 1);
     },
     2,
     {"--yes"},
     true,
     "' is not the folder the plan was made from (device "},
    {"ARelativeFolder",
     [](Json& plan, std::vector<std::string>&) {
         plan["folders"][0]["path"] = plan["folders"][0]["path"].get<std::string>().substr(1);
     },
     2,
     {"--yes"},
     true,
     "folders[0].path is not an absolute path"},
    {"AFolderNoFileLiesBelowNeedNotExist",
     [](Json& plan, std::vector<std::string>&) {
         // The made-up folder and identity do no harm because no file of the plan lies below it;
         // the status stays 0 and the copies still go.
         plan["folders"].push_back(
             {{"path", "/nonexistent/vellicor"}, {"device", "1"}, {"inode", "2"}});
     },
     0},
    {"AFieldThisVersionDoesNotKnow",
     [](Json& plan, std::vector<std::string>&) {
         plan["groups"][0]["xxh3_128"] = "00000000000000000000000000000000";
         // A number is accepted here, while LinksThatAreNoCount shows that a string in the same
         // place gets the plan refused.
         copiesOf(plan, 0)[0]["links"] = 1;
     },
     0},
    {"AnOtherNameThatALaterFileHas",
     [](Json& plan, std::vector<std::string>&) {
         // Names are checked in plan order, so the clash comes to light at groups[1].keep and the
         // message cites the other_names entry in group 0 as the earlier mention.
         copiesOf(plan, 0)[0]["other_names"] = Json::array({plan["groups"][1]["keep"]});
     },
     2,
     {"--yes"},
     true,
     "names a file the plan names before, as groups[0].copies[0].other_names[0] (the same path)"},
    {"AnOtherNameThatItsOwnFileHas",
     [](Json& plan, std::vector<std::string>&) {
         Json& copy = copiesOf(plan, 0)[0];
         // An entry in other_names needs no identity, just a path. The file's own path counts as
         // named before its other names, so the message cites the copy itself.
         copy["other_names"] = Json::array({{{"path", copy["path"]}}});
     },
     2,
     {"--yes"},
     true,
     "groups[0].copies[0].other_names[0] names a file the plan names before, as "
     "groups[0].copies[0] (the same path)"},
    {"AnOtherNameOutsideEveryFolder",
     [](Json& plan, std::vector<std::string>&) {
         copiesOf(plan, 0)[0]["other_names"] = Json::array({{{"path", "/nonexistent/vellicor"}}});
     },
     2,
     {"--yes"},
     true,
     "groups[0].copies[0].other_names[0].path lies outside every FOLDER of the plan"},
    {"LinksThatAreNoCount",
     [](Json& plan, std::vector<std::string>&) { copiesOf(plan, 0)[0]["links"] = "2"; },
     2,
     {"--yes"},
     true,
     "groups[0].copies[0].links is not a count of links"},
    {"AnInodeAsANumber",
     [](Json& plan, std::vector<std::string>&) { copiesOf(plan, 1)[0]["inode"] = 12; },
     2,
     {"--yes"},
     true},
    {"ATimeRoundedAsJsonToolsDo",
     [](Json& plan, std::vector<std::string>&) {
         Json& copy = copiesOf(plan, 0)[0];
         // Doubles near 1.7e18 lie 256 apart, so a tool that reads such a time as a number can
         // shift it by up to 128 ns. One nanosecond is enough for the record not to match, but the
         // plan stays usable: that copy is left alone and the status is 1, not 2.
         copy["mtime_ns"] = std::to_string(std::stoll(copy["mtime_ns"].get<std::string>()) + 1);
     },
     1},
    {"NoGroups",
     [](Json& plan, std::vector<std::string>&) { plan.erase("groups"); },
     2,
     {"--yes"},
     true},
    {"ABadBase64",
     [](Json& plan, std::vector<std::string>&) { copiesOf(plan, 1)[0]["path_base64"] = "%%%"; },
     2,
     {"--yes"},
     true},
    {"AProtectedFolderGivenWithApply",
     [](Json& plan, std::vector<std::string>& args) {
         // args is the list handed to apply, so the option joins --yes on the command line. Copies
         // below the folder are then spared although the plan itself protects nothing.
         args.insert(args.end(), {"--keep-in", folderOf(copiesOf(plan, 0)[0])});
     },
     1},
    {"AProtectedFolderAddedToThePlan",
     [](Json& plan, std::vector<std::string>&) {
         const std::string folder = folderOf(copiesOf(plan, 1)[0]);
         struct stat st {};
         ::stat(folder.c_str(), &st);
         // A folder in keep_in is recorded with its identity just like those in folders, so the
         // entry carries the device and inode stat reports now. Writing wrong ones would test
         // something else.
         plan["keep_in"].push_back(
             {{"path", folder}, {"device", asDecimal(st.st_dev)}, {"inode", asDecimal(st.st_ino)}});
     },
     1},
    {"ADryRun", [](Json&, std::vector<std::string>&) {}, 0, {"--dry-run"}, true},
};

class CliApplyTest : public CliPlanTest, public ::testing::WithParamInterface<EditCase> {};

// Writes a fresh plan, lets the row edit it and its arguments, applies the result and judges the
// tree. The exit status decides which checks follow.
TEST_P(CliApplyTest, ActsOnExactlyWhatTheEditedPlanStillNames) {
    SKIP_WITHOUT_CLI();
    const EditCase& c = GetParam();
    Json plan = writePlan();
    std::vector<std::string> more = withRoot(c.more, root());
    c.edit(plan, more);
    // NotJson turns the whole plan into a string value. dump() would wrap that string in quotes
    // and so make valid JSON of it; get() hands over the broken text as it is.
    const std::string text = plan.is_string() ? plan.get<std::string>() : plan.dump();
    // What must go: the copies the edited plan names that are not below a protected folder
    // and still match their records.
    const Json named = Json::parse(plan.is_string() ? "{\"groups\": []}" : text);

    const CliResult result = apply(text, more);

    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.touchesNothing) {
        EXPECT_EQ(contents(root()), kFiles) << result.err;
    }
    // A refused plan ends here, since the loop below needs groups and some of the refused edits
    // have removed or broken what it reads.
    if (c.status == 2) {
        EXPECT_NE(result.err.find("vellicor-cli: cannot use the plan"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        return;
    }
    const std::string printed = result.err;
    for (const Json& group : named.at("groups")) {
        // With path_base64 present, path holds replacement characters and names no real file, so
        // access would report the file missing even if it is there.
        if (!group["keep"].contains("path_base64")) {
            const std::string kept = group["keep"]["path"];
            EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << "the file that stays, stays: " << kept;
        }
        for (const Json& copy : group.at("copies")) {
            if (copy.contains("path_base64")) continue;
            const std::string path = copy.at("path");
            const bool gone = ::access(path.c_str(), F_OK) != 0;
            // Status 0 promises that each copy named was deleted, the dry run excepted.
            if (c.status == 0 && !c.touchesNothing) {
                EXPECT_TRUE(gone) << path;
            }
            // With status 1 the row does not say which copies survive, so the rule checked is that
            // no survivor goes unmentioned in the output.
            if (!gone && !c.touchesNothing) {
                EXPECT_NE(printed.find(path), std::string::npos)
                    << path << " left alone, and named: " << printed;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, CliApplyTest, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliPlanTest, AProtectedFileMovedAmongTheCopiesIsLeftAloneAndNamed) {
    SKIP_WITHOUT_CLI();
    const std::string folder = full("backup");
    const CliResult written = runCli({"--json", "--keep-in", folder, root()});
    ASSERT_EQ(written.status, 0) << written.err;
    Json plan = Json::parse(written.out);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(plan.at("keep_in"), (Json{{{"path", folder},
                                         {"device", asDecimal(st.st_dev)},
                                         {"inode", asDecimal(st.st_ino)}}}));
    // backup/a.jpg is the only protected file of its set, so it stays.
    Json* photos = nullptr;
    // Finds the large set by its size, so the test does not depend on the order of the groups. The
    // loop variable must be a reference: photos points into plan and is used to edit it.
    for (Json& group : plan["groups"])
        if (group["size"] == 5000) photos = &group;
    ASSERT_TRUE(photos);
    EXPECT_EQ((*photos)["keep"]["path"], full("backup/a.jpg"));
    // The one protected file of the set is the file that stays, so it is not counted as a further
    // protected one.
    EXPECT_EQ(plan["summary"]["protected"], 0);
    // The edit: the file that stays becomes a copy, another copy the file that stays.
    std::swap((*photos)["keep"], (*photos)["copies"][0]);

    const CliResult result = apply(plan.dump());

    EXPECT_EQ(result.status, 1) << result.err;
    // apply is called without --keep-in, so it is the keep_in list inside the plan that still
    // shields the file after the swap made it a copy.
    EXPECT_NE(result.err.find("left alone: " + full("backup/a.jpg") + ": "), std::string::npos)
        << result.err;
    EXPECT_EQ(bytesOf(full("backup/a.jpg")), patternBytes(5000, 1));
}

TEST_F(CliPlanTest, ACopyChangedSinceThePlanIsLeftAloneAndNamed) {
    SKIP_WITHOUT_CLI();
    const std::string plan = writePlan().dump();
    const std::string changed = full(sets[1][1]); // same size, other bytes
    // Three bytes replace three bytes after the plan was made, so the size alone cannot give the
    // change away.
    tree.file(sets[1][1], "xyz");

    const CliResult result = apply(plan);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("left alone: " + changed + ": "), std::string::npos) << result.err;
    EXPECT_EQ(bytesOf(changed), "xyz");
    // One of the three copies was changed, which leaves 3 - 1 = 2 to delete: a stale copy does not
    // stop the rest.
    EXPECT_NE(result.err.find("Deleted 2 copies;"), std::string::npos) << "the others go";
}

TEST_F(CliPlanTest, ADryRunSaysHowEachCopyWouldGoAndTouchesNothing) {
    SKIP_WITHOUT_CLI();
    const std::string plan = writePlan().dump();
    tree.file(sets[1][1], "xyz");

    const CliResult result = apply(plan, {"--dry-run"});

    // The dry run makes the same checks as a real one and reports the stale copy through its
    // status as well.
    EXPECT_EQ(result.status, 1) << "a copy would be left alone: " << result.err;
    EXPECT_NE(result.err.find("would leave alone: " + full(sets[1][1]) + ": "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("would delete: " + full(sets[0][1]) + "\n"), std::string::npos)
        << result.err;
    std::map<std::string, std::string> now = kFiles;
    now[sets[1][1]] = "xyz";
    EXPECT_EQ(contents(root()), now);
}

// A file with hard links: the document gives each file its link count and its other names
// below the FOLDER (as absolute paths), never one outside it, and never a name as a file of its
// own. The plan as written is usable, and --delete takes the listed name alone.
TEST(CliPlanNamesTest, EachFileGivesItsLinksAndItsOtherNamesBelowTheFolder) {
    SKIP_WITHOUT_CLI();
    TempTree tree;
    const std::string bytes = patternBytes(4000, 3);
    const std::string folder = tree.folder("in");
    const std::string linked = tree.file("in/b/linked", bytes);
    // Three names for one file, all below the FOLDER. The first exists already, so the loop links
    // just the other two, once in/c/d has been made.
    const std::set<std::string> names = {linked, tree.path("in/c/again"), tree.path("in/c/d/more")};
    tree.folder("in/c/d");
    for (const std::string& name : names)
        if (name != linked) {
            ASSERT_EQ(::link(linked.c_str(), name.c_str()), 0);
        }
    // This name lies beside the FOLDER, not below it. It must raise the link count yet never
    // appear in the document.
    ASSERT_EQ(::link(linked.c_str(), tree.path("outside").c_str()), 0);
    const std::string plain = tree.file("in/a/plain", bytes);

    const CliResult written = runCli({"--json", folder});
    ASSERT_EQ(written.status, 0) << written.err;
    const Json plan = Json::parse(written.out);
    ASSERT_EQ(plan.at("groups").size(), 1u);
    const Json& group = plan.at("groups")[0];
    ASSERT_EQ(group.at("copies").size(), 1u) << "one file under three names is no copy of itself";
    std::map<std::string, Json> files;
    // Indexed by path, because the test does not fix which of the two files is kept and which is
    // the copy.
    for (const Json& file : {group.at("keep"), group.at("copies")[0]})
        files[file.at("path").get<std::string>()] = file;
    ASSERT_TRUE(files.contains(plain)) << group.dump();
    EXPECT_EQ(files[plain].at("links"), 1);
    EXPECT_EQ(files[plain].at("other_names"), Json::array());
    files.erase(plain);
    const auto& [listed, file] = *files.begin();
    ASSERT_TRUE(names.contains(listed)) << listed;
    // Three names below the FOLDER and one outside make 4, so links can be larger than the number
    // of names listed.
    EXPECT_EQ(file.at("links"), 4);
    std::set<std::string> all = {listed};
    // insert reports false for a name already seen, so repeating the listed name or another one
    // fails here; the comparison below then catches missing and foreign names.
    for (const Json& other : file.at("other_names"))
        EXPECT_TRUE(all.insert(other.at("path").get<std::string>()).second) << other.dump();
    EXPECT_EQ(all, names);

    const std::string planFile = tree.file("plan.json", written.out);
    const CliResult applied = runCli({"--apply", planFile, "--delete", "--yes"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    const std::string copy = group.at("copies")[0].at("path");
    EXPECT_NE(::access(copy.c_str(), F_OK), 0) << "the listed copy goes: " << copy;
    // If the copy is the linked file, its two further names must survive the deletion; if it is
    // plain, all three must.
    for (const std::string& name : all)
        if (name != copy) {
            EXPECT_EQ(::access(name.c_str(), F_OK), 0) << name << " stays";
        }
}

// A FOLDER as the user named it: the plan records it made absolute, in the user's spelling
// (a link followed when --apply opens it again), and --apply from elsewhere acts on it.
struct SpellingCase {
    const char* name;
    std::string folder;   // "{}" is the test's tree; the data lies in {}/data, {}/via links to it
    std::string cwd;      // where --json runs; empty: the test's own
    std::string recorded; // the FOLDER's path in the plan
};

void PrintTo(const SpellingCase& c, std::ostream* out) {
    *out << c.name;
}

// A single dot and surplus slashes are dropped, so "{}/./data//" is recorded as "{}/data". ".." is
// kept as written: after a link it means the parent of the link's target, so cancelling it against
// the name before it could lead to a different folder.
const SpellingCase kSpellings[] = {
    {"Absolute", "{}/data", "", "{}/data"},
    {"ThroughALink", "{}/via", "", "{}/via"},
    {"Relative", "data", "{}", "{}/data"},
    {"TheWorkingFolder", ".", "{}/data", "{}/data"},
    {"WithDotsAndSlashes", "{}/./data//", "", "{}/data"},
    {"UpThroughTheLinkAndDown", "{}/via/../data", "", "{}/via/../data"},
};

class CliPlanSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(CliPlanSpellingTest, ThePlanRecordsTheFolderAbsoluteAndIsActedOnFromElsewhere) {
    SKIP_WITHOUT_CLI();
    const SpellingCase& c = GetParam();
    TempTree tree;
    const std::string root = tree.root().string();
    const std::string bytes = patternBytes(3000, 7);
    tree.file("data/a", bytes);
    tree.file("data/b", bytes);
    tree.file("data/sub/c", bytes);
    // The target is relative and is resolved from the folder the link lies in, so via leads to
    // data wherever the tree was made.
    ASSERT_EQ(::symlink("data", tree.path("via").c_str()), 0);
    CliRun json;
    json.args = withRoot({"--json", c.folder}, root);
    json.cwd = withRoot({c.cwd}, root)[0];

    const CliResult written = runCli(json);

    ASSERT_EQ(written.status, 0) << written.err;
    const Json plan = Json::parse(written.out);
    const std::string recorded = withRoot({c.recorded}, root)[0];
    ASSERT_EQ(plan.at("folders").size(), 1u);
    EXPECT_EQ(plan.at("folders")[0].at("path"), recorded);
    const Json& group = plan.at("groups").at(0);
    EXPECT_EQ(group.at("copies").size(), 2u);
    // The slash is part of the prefix so that a sibling such as data2 would not pass for data. It
    // also shows that the files are listed in the user's spelling of the folder.
    for (const Json& file : group.at("copies"))
        EXPECT_TRUE(file.at("path").get<std::string>().starts_with(recorded + "/")) << file;
    const std::string planFile = tree.file("plan.json", written.out);
    CliRun apply;
    apply.args = {"--apply", planFile, "--delete", "--yes"};
    // From "/" a path recorded relative to the earlier working folder would lead nowhere, so
    // success shows that the plan stands on its own.
    apply.cwd = "/";

    const CliResult result = runCli(apply);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Deleted 2 copies;"), std::string::npos) << result.err;
    EXPECT_EQ(contents(tree.path("data")).size(), 1u) << "only the file that stays is left";
    EXPECT_EQ(bytesOf(group.at("keep").at("path")), bytes);
}

INSTANTIATE_TEST_SUITE_P(Spellings, CliPlanSpellingTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

// Names as the document must write them: UTF-8 as it is, anything else readable with U+FFFD
// for each byte that is not part of a well-formed character, and the raw bytes beside it.
struct NameCase {
    const char* name;
    std::string bytes;
    std::string readable; // empty: the bytes are UTF-8 and written as they are
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kFffd = "\xEF\xBF\xBD";

// There is one mark for each bad byte, not one for each bad sequence: the three bytes of Surrogate
// give three marks and the z after them survives, and CutShort keeps its x and gets two.
const NameCase kNames[] = {
    {"Cyrillic", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", ""},
    {"FourByteCharacter", "\xF0\x9F\x93\xB7", ""},
    {"Latin1Byte", "caf\xE9", "caf" + kFffd},
    {"OverlongSlash", "a\xC0\xAF", "a" + kFffd + kFffd},
    {"Surrogate", "\xED\xA0\x80z", kFffd + kFffd + kFffd + "z"},
    {"PastTheLastCodePoint", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"CutShort", "x\xE2\x82", "x" + kFffd + kFffd},
};

class CliNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CliNameTest, APathIsWrittenReadablyWithItsRawBytesBeside) {
    SKIP_WITHOUT_CLI();
    const NameCase& c = GetParam();
    TempTree tree;
    const std::string path = tree.file(c.bytes, "same bytes");
    // A second file with the same bytes, since a file without a copy would not appear in any
    // group.
    tree.file("other", "same bytes");

    const CliResult result = runCli({"--json", tree.root().string()});

    ASSERT_EQ(result.status, 0) << result.err;
    const Json document = Json::parse(result.out); // throws on text that is not UTF-8
    const Json& group = document.at("groups").at(0);
    Json file = group.at("keep");
    // Which of the two files is kept may vary with the name under test, so the entry that is not
    // "other" is picked.
    if (file.at("path") == tree.path("other")) file = group.at("copies").at(0);
    if (c.readable.empty()) {
        EXPECT_EQ(file.at("path"), path);
        EXPECT_FALSE(file.contains("path_base64"));
    } else {
        EXPECT_EQ(file.at("path"), tree.path(c.readable));
        EXPECT_TRUE(file.contains("path_base64")) << file.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Names, CliNameTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellicor::testing
