// The FOLDERs' way into a scan run: the one trailing "/" rule, the folder field's text, and the
// worker taking the same FOLDERs whichever way a front end handed them over.
#include "readouts/folder_field.h"

#include <gtest/gtest.h>

namespace vellicor {
namespace {

TEST(FolderField, TrailingSlashesGoOnceAndTheFieldEndsInOne) {
    struct Case {
        const char* given;
        const char* walked; // walkRoot
        const char* field;  // folderFieldText
    };
    const Case cases[] = {
        {"", "", "/"},
        {"/", "", "/"}, // the root is walked as "" and shown as "/"
        {"//", "", "/"},
        {"a", "a", "a/"},
        {"a/", "a", "a/"},
        {"a//", "a", "a/"},
        {"/a/b", "/a/b", "/a/b/"},
        {"/a/b/", "/a/b", "/a/b/"},
        {"/a//b/", "/a//b", "/a//b/"}, // only the end is the rule's
        {"./", ".", "./"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(walkRoot(c.given), c.walked);
        EXPECT_EQ(folderFieldText(c.given), c.field);
        // The worker drops the field's last character and gets the FOLDER as walked.
        EXPECT_EQ(rootOfFolderField(folderFieldText(c.given)), c.walked);
    }
    EXPECT_EQ(rootOfFolderField(""), "");
    EXPECT_EQ(rootOfFolderField("D/"), "D");
    EXPECT_EQ(rootOfFolderField("a//"), "a/") << "one character, as the field's text is read";
}

TEST(FolderField, EveryListReachesTheWorkerAsItsWalkedFolders) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::string field;               // the folder field's text handed over
        std::vector<std::string> chosen; // ScanChoices::folders handed over
        std::vector<std::string> walked;
    };
    const Case cases[] = {
        {"one", {"/srv/a//"}, "/srv/a/", {}, {"/srv/a"}},
        {"the root", {"/"}, "/", {}, {""}},
        {"two", {"/srv/a/", "b"}, "/srv/a/", {"/srv/a/", "b"}, {"/srv/a", "b"}},
        {"three, the root last", {"a", "b/", "/"}, "a/", {"a", "b/", "/"}, {"a", "b", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FolderInput input = folderInput(c.folders);
        EXPECT_EQ(input.fieldText, c.field);
        EXPECT_EQ(input.folders, c.chosen);
        EXPECT_EQ(runFolders(input.folders, input.fieldText), c.walked);
    }
    // Chosen FOLDERs outrank the field; without them the field is the one FOLDER.
    EXPECT_EQ(runFolders({"x/"}, "/unused/"), std::vector<std::string>{"x"});
    EXPECT_EQ(runFolders({}, "/home/ann/"), std::vector<std::string>{"/home/ann"});
}

} // namespace
} // namespace vellicor
