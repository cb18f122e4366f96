// Paths confined to folders held open: which folder a path lies below (the nearest, matched at
// a "/"), and the folder of its leaf opened from that folder's descriptor, never by its path.
#include "platform/path_open.h"
#include "support/temp_tree.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

using testing::TempTree;

// Checks that a path is tied to a held folder and its leaf's folder is opened from there.
// nearestRoot chooses a root by comparing text, so its cases can hold -1 for a descriptor.
// openParentWithin then starts from the chosen root's descriptor and gives back the folder, the
// leaf name and an error. The tests tell opened folders apart by inode, as the spelling of a root
// need not match the folder it is held on.
struct NearestCase {
    const char* name;
    std::vector<std::string> roots;
    std::string path;
    std::string root;  // the nearest root's path; empty: below none
    std::string below; // the part of path below it
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const NearestCase& c, std::ostream* out) {
    *out << c.name;
}

// For /a/bc/d, the root /a/b matches as text but is followed by c rather than a slash, so /a wins
// and bc/d remains. A root needs something below it: /a/b is not below itself and falls to /a,
// while /a and /a/ with the single root /a give null.
const NearestCase kNearest[] = {
    {"TheNearestOfNestedRoots", {"/", "/a", "/a/b"}, "/a/b/c", "/a/b", "c"},
    {"APrefixThatEndsInsideAName", {"/a/b", "/a"}, "/a/bc/d", "/a", "bc/d"},
    {"TheRootFolder", {"/"}, "/etc/x", "/", "etc/x"},
    {"AFolderItselfIsNotBelowIt", {"/a", "/a/b"}, "/a/b", "/a", "b"},
    {"BelowNone", {"/a/b"}, "/a/bc", "", ""},
    {"TheRootAlone", {"/a"}, "/a", "", ""},
    {"OnlyATrailingSlash", {"/a"}, "/a/", "", ""},
    {"ARootWithDotDotMatchesAsSpelled", {"/x/../a"}, "/x/../a/f", "/x/../a", "f"},
};

class NearestRootTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestRootTest, FindsTheNearestRootAtASlash) {
    const NearestCase& c = GetParam();
    std::vector<HeldRoot> roots;
    for (const std::string& path : c.roots) roots.push_back({path, -1});

    const HeldRoot* root = nearestRoot(roots, c.path);

    if (c.root.empty()) {
        // The streamed part runs only when the expectation fails, which is when root is not null.
        EXPECT_EQ(root, nullptr) << root->path;
        return;
    }
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->path, c.root);
    EXPECT_EQ(pathBelow(root->path, c.path), c.below);
}

// The name becomes part of the test's name, so gtest needs it unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NearestRootTest, ::testing::ValuesIn(kNearest),
                         [](const auto& info) { return std::string(info.param.name); });

ino_t inodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// lstat, so a link would give its own inode and not that of the folder it points to.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The root's descriptor decides, not its path: a root spelled tree/a/b but held on tree/other
// opens tree/a/b/sub/f's folder as other/sub.
TEST(OpenParentWithinTest, OpensBelowTheNearestRootsDescriptor) {
    TempTree tree;
    tree.file("a/b/sub/f", "x");
    // Both sub folders exist, so opening the wrong one would succeed too; only the inode
    // comparison at the end tells them apart.
    tree.file("other/sub/f", "y");
    const UniqueFd a(::open(tree.path("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd other(::open(tree.path("other").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::vector<HeldRoot> roots{{tree.path("a"), a.get()}, {tree.path("a/b"), other.get()}};
    const std::string path = tree.path("a/b/sub/f");

    const ParentFolder parent = openParentWithin(roots, path);

    ASSERT_TRUE(parent.fd) << std::strerror(parent.error);
    EXPECT_EQ(parent.leaf, "f");
    EXPECT_EQ(inodeOf(parent.fd.get()), inodeOf(tree.path("other/sub")));
}

// Nothing lies between the root and the leaf here, so there is no folder name left to open and the
// result must be the root folder itself.
TEST(OpenParentWithinTest, AFileRightBelowARootHasTheRootForItsFolder) {
    TempTree tree;
    tree.file("a/f", "x");
    const UniqueFd a(::open(tree.path("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    const std::string path = tree.path("a/f"); // the leaf is a view into it

    const ParentFolder parent = openParentWithin({{tree.path("a"), a.get()}}, path);

    ASSERT_TRUE(parent.fd) << std::strerror(parent.error);
    EXPECT_EQ(parent.leaf, "f");
    EXPECT_EQ(inodeOf(parent.fd.get()), inodeOf(tree.path("a")));
}

struct RefusedCase {
    const char* name;
    std::string below; // the path below tree/a
    // ENOTDIR when the link is itself the leaf's folder, ELOOP when it lies further up the path,
    // EXDEV when dot-dot climbs above the root. In deep/../../out/sub/f the first dot-dot only
    // returns to tree/a; the second one leaves it.
    int error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// tree/a/link points to tree/out, tree/a/deep/link too (an absolute link).
const RefusedCase kRefused[] = {
    {"ALinkedFolder", "link/f", ENOTDIR},
    {"ALinkedFolderFurtherDown", "link/sub/f", ELOOP},
    {"AnAbsoluteLinkDeeper", "deep/link/sub/f", ELOOP},
    {"UpOutOfTheRoot", "../out/f", EXDEV},
    {"UpOutOfTheRootFromBelow", "deep/../../out/sub/f", EXDEV},
};

class OpenParentRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OpenParentRefusedTest, NoLinkAndNoDotDotLeadsOutOfTheRoot) {
    const RefusedCase& c = GetParam();
    TempTree tree;
    // Followed freely, every path in the table would reach an existing folder, out or out/sub, so
    // a refusal cannot come from a missing name. No out/f is needed, since only the leaf's folder
    // is opened.
    tree.file("out/sub/f", "outside");
    tree.folder("a/deep");
    ASSERT_EQ(::symlink("../out", tree.path("a/link").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("out").c_str(), tree.path("a/deep/link").c_str()), 0);
    const UniqueFd a(::open(tree.path("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    // The path is a temporary and the leaf is a view into it, so only the descriptor and the error
    // may be read after this statement.
    const ParentFolder parent =
        openParentWithin({{tree.path("a"), a.get()}}, tree.path("a") + "/" + c.below);

    EXPECT_FALSE(parent.fd);
    EXPECT_EQ(parent.error, c.error) << std::strerror(parent.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenParentRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenParentWithinTest, APathBelowNoRootIsRefused) {
    TempTree tree;
    tree.file("a/f", "x");
    // b/f exists, so the refusal comes from lying below no held root; the call does not fall back
    // to opening the path by name. The error is the same EXDEV as for climbing out with dot-dot.
    tree.file("b/f", "x");
    const UniqueFd a(::open(tree.path("a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    const ParentFolder parent = openParentWithin({{tree.path("a"), a.get()}}, tree.path("b/f"));

    EXPECT_FALSE(parent.fd);
    EXPECT_EQ(parent.error, EXDEV);
}

} // namespace
} // namespace vellicor
