// The folder walk on real trees: order, what is recorded, what is passed over.
#include "scan/folder_walk.h"
#include "support/as_unprivileged.h"
#include "support/cli_support.h"
#include "support/mounts.h"
#include "support/snapshot_disk.h"
#include "support/temp_tree.h"
#include "support/walk_helpers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

using testing::TempTree;
using testing::Walked;

void walk(Walked& w, const std::string& root, std::stop_token stop = {}) {
    testing::walk(w, {root}, {}, {}, stop);
}

std::vector<std::string> paths(const TFileList& list) {
    std::vector<std::string> out;
    for (const TFileItem* p = list.First(); p; p = p->Next) out.emplace_back(p->Path);
    return out;
}

// The order the walk must give: depth-first, each folder's entries as readdir delivers them.
void deliveryOrder(const std::string& folder, std::vector<std::string>& out) {
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = folder + "/" + name;
        struct stat st {};
        ASSERT_EQ(::lstat(full.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode))
            deliveryOrder(full, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(full);
    }
    ::closedir(dir);
}

TEST(FolderWalk, DepthFirstInDeliveryOrderWithCounterAndStatus) {
    TempTree tree;
    tree.file("a.txt", "a");
    tree.file("sub/x.txt", "xx");
    tree.file("sub/deeper/y.txt", "yyy");
    tree.file("b.txt", "");
    tree.file(".hidden", "h");
    tree.file(".dotfolder/z", "z");
    tree.file("..twodots", "t");
    Walked w;
    walk(w, tree.root().string());

    std::vector<std::string> expected;
    deliveryOrder(tree.root().string(), expected);
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(paths(w.list), expected);
    EXPECT_EQ(w.readOuts.filesFound, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    ASSERT_EQ(w.readOuts.status.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(w.readOuts.status[i], "Сканирование - " + expected[i]);
    // Status text and counter alternate, one pair per file, status first.
    EXPECT_EQ(w.readOuts.events[0], "status: Сканирование - " + expected[0]);
    EXPECT_EQ(w.readOuts.events[1], "found: 1");
}

TEST(FolderWalk, RecordsSizesAndWhoTheFileIs) {
    TempTree tree;
    const std::string empty = tree.file("empty", "");
    const std::string three = tree.file("three", "abc");
    Walked w;
    walk(w, tree.root().string());
    ASSERT_EQ(w.list.Count(), 2);
    EXPECT_EQ(w.list.TotalSize(), 3);
    for (const TFileItem* p = w.list.First(); p; p = p->Next) {
        struct stat st {};
        ASSERT_EQ(::stat(std::string(p->Path).c_str(), &st), 0);
        EXPECT_EQ(p->Size, st.st_size);
        EXPECT_EQ(p->Device, st.st_dev);
        EXPECT_EQ(p->Inode, st.st_ino);
        EXPECT_EQ(p->ModTime, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
        EXPECT_EQ(p->ChangeTime, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
        EXPECT_EQ(p->CheckSum, 0);
    }
}

TEST(FolderWalk, OnlyRegularFilesAreRecordedAndEachFileOnce) {
    TempTree tree;
    const std::string target = tree.file("real/target", "data");
    tree.folder("elsewhere");
    tree.file("elsewhere/inside", "x");
    ASSERT_EQ(::symlink(target.c_str(), tree.path("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), tree.path("real/link-to-folder").c_str()),
              0);
    ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("real/loop").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", tree.path("dangling").c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), tree.path("hard-link").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0); // opening it would block
    Walked w;
    walk(w, tree.root().string());

    const auto found = paths(w.list);
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    // Of the two names of the hard-linked file, whichever the walk met first is kept.
    EXPECT_TRUE(found[0] == target || found[0] == tree.path("hard-link") || found[1] == target ||
                found[1] == tree.path("hard-link"));
    EXPECT_NE(std::find(found.begin(), found.end(), tree.path("elsewhere/inside")), found.end());
}

// Every name of a file with several links below the FOLDERs belongs to its one record: the
// first name met is recorded, every later one is kept beside it with where it lies (below a
// protected folder, in a Trash), and the record keeps the file's link count, however many
// helpers walk. A name outside the FOLDERs is never met; a file with one link has no entry.
TEST(FolderWalk, EveryNameOfALinkedFileBelowTheFoldersIsKeptWithItsOneRecord) {
    TempTree tree;
    const std::string first = tree.file("top/a/file", "linked bytes");
    const std::vector<std::string> names = {
        first, tree.path("top/b/second"), tree.path("top/keep/third"),
        tree.path("top/.Trash-0/files/fourth"), tree.path("top/b/deeper/fifth")};
    tree.folder("top/keep");
    tree.folder("top/.Trash-0/files");
    tree.folder("top/b/deeper");
    for (size_t i = 1; i < names.size(); ++i)
        ASSERT_EQ(::link(first.c_str(), names[i].c_str()), 0) << names[i];
    ASSERT_EQ(::link(first.c_str(), tree.path("outside").c_str()), 0);
    const std::string pair = tree.file("top/pair", "pair");
    ASSERT_EQ(::link(pair.c_str(), tree.path("pair-outside").c_str()), 0);
    tree.file("top/single", "one link");
    const auto protectedFolders = resolveProtectedFolders({tree.path("top/keep")});

    for (const int helpers : {0, 4, -1}) {
        SCOPED_TRACE(helpers);
        Walked w;
        LinkedNames kept;
        testing::walk(w, {tree.path("top")}, {}, protectedFolders, {}, helpers, &kept);
        std::map<std::string, const TFileItem*> byPath;
        for (const TFileItem* p = w.list.First(); p; p = p->Next) byPath[std::string(p->Path)] = p;
        ASSERT_EQ(byPath.size(), 3u) << ::testing::PrintToString(w.paths());
        const TFileItem* linked = nullptr;
        for (const std::string& name : names)
            if (byPath.contains(name)) linked = byPath[name];
        ASSERT_NE(linked, nullptr);
        EXPECT_EQ(kept.links(*linked), 6u);
        std::set<std::string> all = {std::string(linked->Path)};
        for (const LinkedNames::Name& other : kept.names(*linked)) {
            EXPECT_TRUE(all.insert(std::string(other.path)).second) << other.path;
            EXPECT_EQ(other.Protected, other.path == tree.path("top/keep/third")) << other.path;
            EXPECT_EQ(other.InTrash, other.path == tree.path("top/.Trash-0/files/fourth"))
                << other.path;
        }
        EXPECT_EQ(all, std::set<std::string>(names.begin(), names.end()));
        EXPECT_EQ(kept.nameCount(), names.size() - 1);
        EXPECT_EQ(kept.links(*byPath.at(pair)), 2u);
        EXPECT_TRUE(kept.names(*byPath.at(pair)).empty());
        EXPECT_EQ(kept.links(*byPath.at(tree.path("top/single"))), 1u);
        EXPECT_TRUE(kept.names(*byPath.at(tree.path("top/single"))).empty());
    }
}

TEST(FolderWalk, PathsLongerThanPathMaxAreWalked) {
    TempTree tree;
    const std::string segment(200, 'd');
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string expected = tree.root().string();
    for (int level = 0; level < 25; ++level) { // 25 × 201 bytes, past PATH_MAX
        ASSERT_EQ(::mkdirat(fd, segment.c_str(), 0755), 0);
        const int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        expected += "/" + segment;
    }
    const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "xyz", 3), 3);
    ::close(file);
    ::close(fd);
    expected += "/leaf";
    ASSERT_GT(expected.size(), static_cast<size_t>(PATH_MAX));

    Walked w;
    walk(w, tree.root().string());
    ASSERT_EQ(w.list.Count(), 1);
    EXPECT_EQ(w.list.First()->Path, expected);
    EXPECT_EQ(w.list.First()->Size, 3);
}

TEST(FolderWalk, StopRequestEndsTheWalk) {
    TempTree tree;
    tree.file("a", "1");
    std::stop_source stop;
    stop.request_stop();
    Walked w;
    EXPECT_THROW(walk(w, tree.root().string(), stop.get_token()), ScanStopped);
}

std::vector<NoteKind> noteKinds(const Walked& w) {
    std::vector<NoteKind> kinds;
    for (const Note& note : w.readOuts.notes) kinds.push_back(note.kind);
    return kinds;
}

// FOLDERs in the order given, as one tree: a folder met a second time, as a FOLDER or below
// one, is walked only where it was met first, and says so.
TEST(FolderWalk, SeveralFoldersAreOneTreeWalkedOnceEach) {
    TempTree tree;
    tree.file("a/top", "1");
    tree.file("a/sub/inner", "2");
    tree.file("b/other", "3");
    const std::string a = tree.path("a"), sub = tree.path("a/sub"), b = tree.path("b");
    Walked w;
    testing::walk(w, {sub + "/", a, sub, b + "//", a, a + "/../b"});

    std::vector<std::string> expected = {sub + "/inner"};
    std::vector<std::string> inA;
    deliveryOrder(a, inA);
    for (const std::string& path : inA)
        if (!path.starts_with(sub + "/")) expected.push_back(path);
    expected.push_back(b + "/other");
    EXPECT_EQ(w.paths(), expected);
    EXPECT_EQ(noteKinds(w),
              (std::vector<NoteKind>{NoteKind::SecondView, NoteKind::FolderGivenTwice,
                                     NoteKind::FolderGivenTwice, NoteKind::FolderGivenTwice}));
    ASSERT_EQ(w.readOuts.notes.size(), 4u);
    EXPECT_EQ(w.readOuts.notes[0].path, sub);
    EXPECT_EQ(w.readOuts.notes[0].other, sub) << "walked as the first FOLDER";
    EXPECT_EQ(w.readOuts.notes[1].other, sub);
    EXPECT_EQ(w.readOuts.notes[2].other, a);
    EXPECT_EQ(w.readOuts.notes[3].other, b);
    EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
    // The counter runs on over the FOLDERs, one walk index per record.
    uint32_t index = 0;
    for (const TFileItem* p = w.list.First(); p; p = p->Next) EXPECT_EQ(p->WalkIndex, index++);
}

TEST(FolderWalk, ExcludesAndSizeBoundsLeaveEntriesAsideWithoutAWord) {
    struct Case {
        const char* name;
        std::vector<std::string> excludes;
        int64_t minSize, maxSize;
        std::vector<std::string> kept; // relative to the FOLDER
    };
    const Case cases[] = {
        {"nothing", {}, 0, INT64_MAX, {"a.txt", "b.tmp", "cache/c.txt", "sub/d.tmp", "sub/e"}},
        {"by name", {"*.tmp"}, 0, INT64_MAX, {"a.txt", "cache/c.txt", "sub/e"}},
        {"folder by name", {"cache"}, 0, INT64_MAX, {"a.txt", "b.tmp", "sub/d.tmp", "sub/e"}},
        {"by path", {"sub/*.tmp"}, 0, INT64_MAX, {"a.txt", "b.tmp", "cache/c.txt", "sub/e"}},
        {"by anchored path", {"/b.tmp", "sub"}, 0, INT64_MAX, {"a.txt", "cache/c.txt"}},
        {"star stays in its folder",
         {"*/e"},
         0,
         INT64_MAX,
         {"a.txt", "b.tmp", "cache/c.txt", "sub/d.tmp"}},
        {"at least 2 bytes", {}, 2, INT64_MAX, {"b.tmp", "cache/c.txt", "sub/d.tmp"}},
        {"at most 2 bytes", {}, 0, 2, {"a.txt", "b.tmp", "sub/e"}},
        {"exactly 2 bytes", {"*.txt"}, 2, 2, {"b.tmp"}},
    };
    TempTree tree;
    tree.file("a.txt", "1");
    tree.file("b.tmp", "22");
    tree.file("cache/c.txt", "333");
    tree.file("sub/d.tmp", "4444");
    tree.file("sub/e", "");
    const std::string root = tree.root().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanChoices choices;
        choices.excludes = c.excludes;
        choices.minSize = c.minSize;
        choices.maxSize = c.maxSize;
        Walked w;
        testing::walk(w, {root}, choices);
        std::vector<std::string> found;
        for (const std::string& path : w.paths()) found.push_back(path.substr(root.size() + 1));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.kept);
        EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
        EXPECT_EQ(w.readOuts.filesFound.size(), c.kept.size()) << "the counter counts records";
    }
}

// The files below root that git check-ignore, given line as the only exclude rule, does not
// ignore (it names what an ignored folder holds as ignored too); through a git folder of its
// own beside the tree, so the tree holds nothing of git's.
std::vector<std::string> keptByGit(const TempTree& tree, const std::string& line,
                                   const std::vector<std::string>& files) {
    const std::string git = tree.path("../" + tree.root().filename().string() + ".git");
    if (!testing::run("git init -q --bare " + testing::shellQuoted(git))) {
        ADD_FAILURE() << "git init failed";
        return {};
    }
    std::filesystem::create_directories(git + "/info");
    std::ofstream(git + "/info/exclude") << line << "\n";
    std::ofstream asked(git + "/asked");
    std::set<std::string> folders;
    for (const std::string& file : files) {
        asked << file << "\n";
        for (size_t cut = file.find('/'); cut != std::string::npos; cut = file.find('/', cut + 1))
            folders.insert(file.substr(0, cut));
    }
    for (const std::string& folder : folders) asked << folder << "\n";
    asked.close();
    const std::string command =
        "git -c core.ignorecase=false --git-dir=" + testing::shellQuoted(git) +
        " --work-tree=" + testing::shellQuoted(tree.root().string()) +
        " check-ignore --no-index --stdin < " + testing::shellQuoted(git + "/asked") + " > " +
        testing::shellQuoted(git + "/ignored");
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
    std::set<std::string> ignored;
    std::ifstream in(git + "/ignored");
    for (std::string path; std::getline(in, path);) ignored.insert(path);
    std::filesystem::remove_all(git);
    std::vector<std::string> kept;
    for (const std::string& file : files)
        if (!ignored.contains(file)) kept.push_back(file);
    return kept;
}

// Each exclude held against git check-ignore with the gitignore line of the same rule: the
// files the walk records are those git does not ignore, and a pattern that excludes nothing is
// a note.
TEST(FolderWalk, ExcludesMatchWhatTheSameGitignoreLineIgnores) {
    if (!testing::run("git --version")) GTEST_SKIP() << "git is not installed";
    const std::vector<std::string> files = {
        "a.tmp",
        "b.txt",
        "notes.TMP",
        "cache/x",
        "cache/sub/y",
        "src/cache/z",
        "src/cache.c",
        "src/k.o",
        "src/lib/k.o",
        "src/lib/deep/k.o",
        "src/lib/deep/m.c",
        "docs/cache",
        "docs/readme",
        "logs/2024/app.log",
        "logs/app.log",
        ".hidden/h",
        "top/mid/bot/leaf",
        "top/leaf",
        "weird[1]/w",
        "sp ace/s",
    };
    const struct Case {
        std::string pattern;
        std::string gitLine = {}; // the gitignore line of the same rule, where spelt otherwise
    } cases[] = {
        {"*.tmp"},        {"cache"},      {"cache/"},      {"/cache"},       {"./cache", "/cache"},
        {"src/cache"},    {"/src/*.o"},   {"*.o"},         {"src/**/k.o"},   {"**/deep"},
        {"**/deep/"},     {"logs/**"},    {"**/bot/"},     {"top/**/leaf"},  {"a?tmp"},
        {"[ab].t*"},      {"docs/cache"}, {"docs/cache/"}, {"cache/sub/"},   {"*"},
        {".hidden"},      {"src/lib/"},   {"lib/deep"},    {"weird\\[1\\]"}, {"sp ace"},
        {"nothing-here"}, {"**"},         {"deep/**/m.c"}, {"src/**"},       {"**/cache/**"},
        {"*/k.o"},        {"**/lib/*.o"},
    };
    TempTree tree;
    for (const std::string& file : files) tree.file(file, file);
    const std::string root = tree.root().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::vector<std::string> expected =
            keptByGit(tree, c.gitLine.empty() ? c.pattern : c.gitLine, files);
        ScanChoices choices;
        choices.excludes = {c.pattern};
        Walked w;
        testing::walk(w, {root}, choices);
        std::vector<std::string> found;
        for (const std::string& path : w.paths()) found.push_back(path.substr(root.size() + 1));
        std::sort(found.begin(), found.end());
        std::vector<std::string> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(found, sorted);
        const bool unused = expected.size() == files.size();
        EXPECT_EQ(w.readOuts.notes.size(), unused ? 1u : 0u);
        if (unused && !w.readOuts.notes.empty()) {
            EXPECT_EQ(w.readOuts.notes[0].kind, NoteKind::ExcludeUnused);
            EXPECT_EQ(w.readOuts.notes[0].path, c.pattern);
        }
    }
}

// What gitignore has no rule for: a pattern that begins with a FOLDER's path holds for that
// FOLDER alone, a FOLDER itself is never excluded, and a pattern that would take an exclusion
// back is refused.
TEST(FolderWalk, ExcludesOfAFoldersPathHoldForItAndAFolderItselfIsNeverExcluded) {
    TempTree tree;
    for (const char* file : {"src/cache/z", "src/k", "docs/cache/w", "docs/k"})
        tree.file(file, file);
    const std::string src = tree.path("src"), docs = tree.path("docs");
    const struct Case {
        const char* name;
        std::vector<std::string> folders, excludes, kept; // kept: relative to the tree
    } cases[] = {
        {"a FOLDER's path", {src, docs}, {src + "/cache"}, {"docs/cache/w", "docs/k", "src/k"}},
        {"with a trailing slash",
         {src, docs},
         {src + "/cache/"},
         {"docs/cache/w", "docs/k", "src/k"}},
        {"anchored at each FOLDER", {src, docs}, {"/cache"}, {"docs/k", "src/k"}},
        {"the FOLDER's own name", {src}, {"src"}, {"src/cache/z", "src/k"}},
        {"everything below the FOLDER", {src}, {"*"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanChoices choices;
        choices.excludes = c.excludes;
        Walked w;
        testing::walk(w, c.folders, choices);
        std::vector<std::string> found;
        for (const std::string& path : w.paths())
            found.push_back(path.substr(tree.root().string().size() + 1));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.kept);
        EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
    }
    for (const char* refused : {"!*.o", "!x"}) {
        SCOPED_TRACE(refused);
        ScanChoices choices;
        choices.excludes = {"*.tmp", refused};
        Walked w;
        EXPECT_THROW(testing::walk(w, {src}, choices), ExcludeRefused);
        EXPECT_EQ(w.list.Count(), 0);
    }
}

// Mounts a small tmpfs inside the tree; every mount is undone when the test ends.
class MountInside {
public:
    MountInside(const std::string& point, const char* type, const char* source,
                const std::string& options, unsigned long flags = 0)
        : point_(point) {
        ok_ = ::mount(source, point.c_str(), type, flags, options.c_str()) == 0;
        error_ = errno;
    }
    ~MountInside() {
        if (ok_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }
    std::string why() const { return std::strerror(error_); }

private:
    std::string point_;
    bool ok_ = false;
    int error_ = 0;
};

TEST(FolderWalk, OneFileSystemStaysOnTheFoldersDevice) {
    TempTree tree;
    tree.file("here", "1");
    const std::string point = tree.folder("mnt");
    MountInside mounted(point, "tmpfs", "tmpfs", "size=1m");
    if (!mounted.ok()) GTEST_SKIP() << "tmpfs mount refused: " << mounted.why();
    tree.file("mnt/there", "2"); // into the tmpfs
    for (const bool one : {false, true}) {
        SCOPED_TRACE(one ? "one file system" : "every file system");
        ScanChoices choices;
        choices.oneFileSystem = one;
        Walked w;
        testing::walk(w, {tree.root().string()}, choices);
        EXPECT_EQ(w.list.Count(), one ? 1 : 2);
        EXPECT_EQ(noteKinds(w),
                  one ? std::vector<NoteKind>{NoteKind::OtherFileSystem} : std::vector<NoteKind>{});
        if (one) {
            EXPECT_EQ(w.readOuts.notes[0].path, point);
        }
        EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
    }
}

std::vector<std::string> protectedPaths(const Walked& w, const std::string& root) {
    std::vector<std::string> out;
    for (const TFileItem* p = w.list.First(); p; p = p->Next)
        if (p->Protected) out.push_back(std::string(p->Path.substr(root.size() + 1)));
    std::sort(out.begin(), out.end());
    return out;
}

// Protection follows who the folder is, not how its path is spelt: a keep-in folder named
// through a link, the tree reached through a bind mount, a keep-in folder above the FOLDER.
TEST(FolderWalk, FilesBelowAProtectedFolderAreMarkedHoweverItIsReached) {
    TempTree tree;
    tree.file("real/keep/a", "1");
    tree.file("real/keep/deeper/b", "2");
    tree.file("real/free/c", "3");
    ASSERT_EQ(::symlink(tree.path("real/keep").c_str(), tree.path("keep-link").c_str()), 0);
    ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("real-link").c_str()), 0);
    const std::string view = tree.folder("view");
    MountInside bound(view, nullptr, tree.path("real").c_str(), "", MS_BIND);

    struct Case {
        const char* name;
        std::string root;
        std::string keepIn;
        std::vector<std::string> marked;
    };
    std::vector<Case> cases = {
        {"by its path", tree.path("real"), tree.path("real/keep"), {"keep/a", "keep/deeper/b"}},
        {"through a link", tree.path("real"), tree.path("keep-link"), {"keep/a", "keep/deeper/b"}},
        {"FOLDER through a link",
         tree.path("real-link"),
         tree.path("real/keep"),
         {"keep/a", "keep/deeper/b"}},
        {"above the FOLDER", tree.path("real/keep/deeper"), tree.path("real"), {"b"}},
        {"a path with ..", tree.path("real"), tree.path("real/keep/../free"), {"free/c"}},
    };
    if (bound.ok())
        cases.push_back(
            {"through a bind mount", view, tree.path("real/keep"), {"keep/a", "keep/deeper/b"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walked w;
        testing::walk(w, {c.root}, {}, resolveProtectedFolders({c.keepIn}));
        EXPECT_EQ(protectedPaths(w, c.root), c.marked);
    }
    if (!bound.ok()) GTEST_SKIP() << "bind mount refused: " << bound.why();
}

// Bind views of the protected folder, of a folder below it and of its parent, each walked as a
// FOLDER, inside the tree, and given as the protected folder: every record of a file that lies
// below the protected folder is marked, however the walk reached it, and no other. A file's
// bytes say where it really lies.
TEST(FolderWalk, ViewsOfAProtectedFolderBelowItOrAboveItProtectWhatLiesBelowIt) {
    TempTree tree;
    tree.file("real/keep/a", "keep");
    tree.file("real/keep/sub/b", "keep");
    tree.file("real/free/c", "free");
    const testing::ScopedMount views[] = {
        testing::bindMount(tree.path("real/keep"), tree.folder("views/keep")),
        testing::bindMount(tree.path("real/keep/sub"), tree.folder("views/sub")),
        testing::bindMount(tree.path("real"), tree.folder("views/parent")),
    };
    for (const auto& view : views)
        if (!view.ok()) GTEST_SKIP() << "bind mounts need root and a willing kernel";
    const struct Case {
        const char* name;
        std::vector<std::string> folders, keepIn; // relative to the tree
        size_t protectedFiles;                    // the records marked, at least
    } cases[] = {
        {"the folder below as a FOLDER", {"views/sub"}, {"real/keep"}, 1},
        {"the folder as a FOLDER", {"views/keep"}, {"real/keep"}, 2},
        {"the parent as a FOLDER", {"views/parent"}, {"real/keep"}, 2},
        {"all of them inside the tree", {"views", "real"}, {"real/keep"}, 2},
        {"the folder below given to protect", {"real"}, {"views/sub"}, 1},
        {"through the parent's view", {"real"}, {"views/parent/keep"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> folders, keepIn;
        for (const std::string& folder : c.folders) folders.push_back(tree.path(folder));
        for (const std::string& folder : c.keepIn) keepIn.push_back(tree.path(folder));
        Walked w;
        testing::walk(w, folders, {}, resolveProtectedFolders(keepIn));
        size_t marked = 0;
        for (const TFileItem* p = w.list.First(); p; p = p->Next) {
            const std::string path(p->Path);
            std::ifstream in(path);
            std::string bytes;
            in >> bytes;
            const bool below =
                c.keepIn.front() == "views/sub" ? path.ends_with("/b") : bytes == "keep";
            EXPECT_EQ(p->Protected, below) << path;
            marked += p->Protected ? 1 : 0;
        }
        EXPECT_GE(marked, c.protectedFiles);
        EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
    }
}

TEST(FolderWalk, ProtectedFolderThatCannotBeFoundIsRefused) {
    TempTree tree;
    tree.file("file", "x");
    for (const std::string& path : {tree.path("missing"), tree.path("file")}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(resolveProtectedFolders({path}), FolderRefused);
    }
}

// An overlay and its layers in one tree: the merged view is walked, the layers are not, so no
// file is taken for a copy of itself.
TEST(FolderWalk, OverlayLayersInTheTreeAreLeftToTheirMergedView) {
    TempTree tree;
    tree.file("store/lower/shared", "from below");
    tree.file("store/upper/mine", "from above");
    tree.folder("store/work");
    const std::string merged = tree.folder("store/merged");
    tree.file("plain", "x");
    MountInside overlay(merged, "overlay", "overlay",
                        "lowerdir=" + tree.path("store/lower") + ",upperdir=" +
                            tree.path("store/upper") + ",workdir=" + tree.path("store/work"));
    if (!overlay.ok()) GTEST_SKIP() << "overlay mount refused: " << overlay.why();
    Walked w;
    testing::walk(w, {tree.root().string()});
    std::vector<std::string> found = w.paths();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{tree.path("plain"), merged + "/mine", merged + "/shared"}));
    std::vector<std::string> noted;
    for (const Note& note : w.readOuts.notes) {
        EXPECT_EQ(note.kind, NoteKind::OverlayLayer);
        EXPECT_EQ(note.other, merged);
        noted.push_back(note.path);
    }
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, (std::vector<std::string>{tree.path("store/lower"), tree.path("store/upper"),
                                               tree.path("store/work")}));
    EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
}

// Files in a Trash folder, known by name at any depth below the FOLDER or as the data home's
// Trash by its identity, are marked and listed as every other file; inside a FOLDER that is a
// Trash or lies in one, nothing is.
TEST(FolderWalk, FilesInATrashAreMarkedAndStillListed) {
    struct Case {
        const char* name;
        const char* folder; // the FOLDER, below the tree
        std::vector<std::string> inTrash, ordinary;
        const char* dataHome = nullptr; // XDG_DATA_HOME below the tree, "@x" a link to x
    };
    const std::vector<Case> cases = {
        {"by name at any depth",
         "",
         {"disk/.Trash-1000/files/a", "disk/.Trash-0/info/a.trashinfo", "disk/.Trash/1000/files/a",
          "home/u/.local/share/Trash/files/deep/er/a", "x/y/.Trash-7/a"},
         {"disk/.Trash-1000x/a", "disk/.Trash-/a", "disk/.Trash/a", "disk/.Trash/abc/a",
          "home/u/.local/share/Trash2/a", "home/u/share/Trash/a", "disk/Trash/a", "a"}},
        {"with names above the FOLDER",
         "home/u/.local/share",
         {"home/u/.local/share/Trash/files/a"},
         {"home/u/.local/share/other/a"}},
        {"below a shared Trash given as the FOLDER",
         "disk/.Trash",
         {"disk/.Trash/1000/files/a"},
         {"disk/.Trash/stray"}},
        {"a FOLDER in a Trash",
         "disk/.Trash-1000/files",
         {},
         {"disk/.Trash-1000/files/a", "disk/.Trash-1000/files/old/.Trash-5/b"}},
        {"a FOLDER that is a Trash", "disk/.Trash-1000", {}, {"disk/.Trash-1000/files/a"}},
        {"the data home's Trash", "", {"data/Trash/files/a"}, {"data/Trash2/a", "data/a"}, "data"},
        {"the data home's Trash, named through a link",
         "",
         {"data/Trash/files/a"},
         {"data/a"},
         "@data"},
        {"a FOLDER in the data home's Trash",
         "data/Trash/files",
         {},
         {"data/Trash/files/a"},
         "data"},
    };
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string saved = before ? before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        std::map<std::string, bool> expected;
        for (const std::string& file : c.inTrash) expected[tree.file(file, file)] = true;
        for (const std::string& file : c.ordinary) expected[tree.file(file, file)] = false;
        ::unsetenv("XDG_DATA_HOME");
        if (c.dataHome && c.dataHome[0] == '@') {
            std::filesystem::create_directory_symlink(tree.path(c.dataHome + 1), tree.path("link"));
            ::setenv("XDG_DATA_HOME", tree.path("link").c_str(), 1);
        } else if (c.dataHome) {
            ::setenv("XDG_DATA_HOME", tree.path(c.dataHome).c_str(), 1);
        }
        Walked w;
        walk(w, tree.path(c.folder));
        std::map<std::string, bool> marked;
        for (const TFileItem* item = w.list.First(); item; item = item->Next)
            marked[std::string(item->Path)] = item->InTrash;
        EXPECT_EQ(marked, expected);
    }
    if (before) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

// A pool of disks under one FUSE mount that passes their inode numbers through (the tests' FUSE
// mirror, told which numbers to show): a number met again is no proof of a second view there.
// A folder at another place of the mount is walked, one with the number of a folder above it is
// not (a loop); a file is another name of one with its number only where both have several links
// and the same size, times, mode and owner. A repeat is said once per mount.
TEST(FolderWalk, OnAFileSystemThatRepeatsInodeNumbersPlaceAndAttributesTellFilesApart) {
    TempTree tree;
    tree.file("disk/a/f1", "one");
    tree.file("disk/a/f2", "two");
    tree.file("disk/a/sub/h", "h");
    tree.file("disk/b/g1", "one");
    tree.file("disk/b/g2", "three");
    const std::string x = tree.file("disk/x", "linked");
    const std::string y = tree.file("disk/y", "other bytes");
    const std::string z = tree.file("disk/z", "LINKED");
    for (const std::string& file : {x, y, z})
        ASSERT_EQ(::link(file.c_str(), (file + "2").c_str()), 0);
    // z: as x in everything the walk compares but its bytes.
    struct stat xs {};
    ASSERT_EQ(::stat(x.c_str(), &xs), 0);
    const timespec times[2] = {xs.st_atim, xs.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, z.c_str(), times, 0), 0);
    const auto inode = [&](const std::string& relative) {
        struct stat st {};
        EXPECT_EQ(::stat(tree.path("disk/" + relative).c_str(), &st), 0);
        return std::to_string(st.st_ino);
    };
    // What is recorded, as groups of names each with how many of them: the walk records one
    // name of a file whichever it meets first.
    using Groups = std::vector<std::pair<std::set<std::string>, int>>;
    const Groups plain = {{{"a/f1"}, 1},    {{"a/f2"}, 1},    {{"b/g1"}, 1},   {{"b/g2"}, 1},
                          {{"x", "x2"}, 1}, {{"y", "y2"}, 1}, {{"z", "z2"}, 1}};
    // y showing x's number, and y2 its own: both names are recorded.
    const Groups bothNamesOfY = {{{"a/f1"}, 1},    {{"a/f2"}, 1},   {{"a/sub/h"}, 1},
                                 {{"b/g1"}, 1},    {{"b/g2"}, 1},   {{"x", "x2"}, 1},
                                 {{"y", "y2"}, 2}, {{"z", "z2"}, 1}};
    const auto with = [&](Groups groups, const Groups& more) {
        groups.insert(groups.end(), more.begin(), more.end());
        return groups;
    };
    const struct Case {
        const char* name;
        std::vector<std::string> inodes; // NAME=NUMBER
        Groups recorded;
        std::vector<NoteKind> notes;
    } cases[] = {
        {"numbers as the disk has them", {}, with(plain, {{{"a/sub/h"}, 1}}), {}},
        {"another folder with a folder's number",
         {"b=" + inode("a")},
         with(plain, {{{"a/sub/h"}, 1}}),
         {NoteKind::InodesRepeat}},
        {"a folder with the number of the folder above it",
         {"a/sub=" + inode("a")},
         plain,
         {NoteKind::SecondView}},
        {"another file with a linked file's number",
         {"y=" + inode("x")},
         bothNamesOfY,
         {NoteKind::InodesRepeat}},
        {"a file like it in all the walk compares, taken for another name",
         {"z=" + inode("x")},
         {{{"a/f1"}, 1},
          {{"a/f2"}, 1},
          {{"a/sub/h"}, 1},
          {{"b/g1"}, 1},
          {{"b/g2"}, 1},
          {{"x", "x2", "z"}, 1},
          {{"y", "y2"}, 1},
          {{"z2"}, 1}},
         {}},
        {"folders and files alike, said once",
         {"b=" + inode("a"), "y=" + inode("x")},
         bothNamesOfY,
         {NoteKind::InodesRepeat}},
    };
    const std::string point = tree.folder("pool");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its own number for a, so that every number is the disk's unless a case says so.
        std::vector<std::string> options = {"--inode", "a=" + inode("a")};
        for (const std::string& number : c.inodes) {
            options.push_back("--inode");
            options.push_back(number);
        }
        const testing::FuseMirror mirror(VELLICOR_TEST_SUPPORT "/fuse_mirror.py", tree.path("disk"),
                                         point, options);
        if (!mirror.ok()) GTEST_SKIP() << mirror.why();
        Walked w;
        LinkedNames kept;
        testing::walk(w, {point}, {}, {}, {}, -1, &kept);
        std::multiset<std::string> found;
        // Each record's names: its own and the other names kept of it.
        std::map<std::string, std::set<std::string>> namesOf;
        for (const TFileItem* p = w.list.First(); p; p = p->Next) {
            const std::string path = std::string(p->Path).substr(point.size() + 1);
            found.insert(path);
            namesOf[path].insert(path);
            for (const LinkedNames::Name& other : kept.names(*p))
                namesOf[path].insert(std::string(other.path).substr(point.size() + 1));
        }
        size_t grouped = 0;
        for (const auto& [names, count] : c.recorded) {
            int met = 0;
            for (const std::string& name : names) {
                met += static_cast<int>(found.count(name));
                if (!found.contains(name)) continue;
                // One record holds every name of a file; files apart keep their own alone.
                EXPECT_EQ(namesOf[name], count == 1 ? names : std::set<std::string>{name}) << name;
            }
            EXPECT_EQ(met, count) << *names.begin();
            grouped += static_cast<size_t>(met);
        }
        EXPECT_EQ(grouped, found.size()) << "a record of no group";
        EXPECT_EQ(noteKinds(w), c.notes);
        for (const Note& note : w.readOuts.notes)
            if (note.kind == NoteKind::InodesRepeat) {
                EXPECT_EQ(note.other, point) << "the mount the repeat was met on";
            }
        EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
        if (c.notes != std::vector<NoteKind>{NoteKind::InodesRepeat} || !testing::cliPath())
            continue;
        // The command line says it once, in its words, and the run is no failure.
        const testing::CliResult result = testing::runCli({point});
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string said = ", whose file system repeats them; walked and told apart by "
                                 "place, size, times, mode and owner\n";
        const size_t at = result.err.find(said);
        EXPECT_NE(at, std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(said, at + 1), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("the inode number of another file or folder on " + point),
                  std::string::npos)
            << result.err;
    }
}

// A private name or journal of a stopped run is recorded like any file and named with the
// command that puts it back, once per stopped copy, even where the size bounds leave it out.
TEST(FolderWalk, WhatAStoppedRunLeftIsNamedWithTheCommandThatPutsItBack) {
    for (const int64_t minSize : {int64_t{0}, int64_t{1000}}) {
        SCOPED_TRACE(minSize);
        TempTree tree;
        const std::string copy = tree.file("sub/.vellicor-0123456789abcdef", "a copy");
        const std::string journal = tree.file("sub/.vellicor-0123456789abcdef.journal", "j");
        const std::string alone = tree.file("other/.vellicor-00000000000000aa.journal", "j");
        const std::string decoy = tree.file("sub/.vellicor-0123456789ABCDEF", "not ours");
        ScanChoices choices;
        choices.minSize = minSize;
        Walked w;
        testing::walk(w, {tree.root().string()}, choices);

        std::vector<std::string> listed = w.paths();
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> all{copy, journal, alone, decoy};
        std::sort(all.begin(), all.end());
        EXPECT_EQ(listed, minSize == 0 ? all : std::vector<std::string>{});
        std::map<std::string, std::string> noted; // path: the folder to recover
        for (const Note& note : w.readOuts.notes) {
            EXPECT_EQ(note.kind, NoteKind::LeftByStoppedRun);
            noted[note.path] = note.other;
        }
        EXPECT_EQ(noted, (std::map<std::string, std::string>{{copy, tree.path("sub")},
                                                             {alone, tree.path("other")}}));
    }
}

// A layer of an overlay reached through a bind mount of a folder inside it is as much the layer:
// it is left to the merged view, and no file is taken for a copy of itself.
TEST(FolderWalk, AnOverlayLayerReachedThroughABindViewOfAFolderInsideItIsNotWalked) {
    TempTree tree;
    tree.file("store/lower/sub/shared", "from below");
    tree.folder("store/upper");
    tree.folder("store/work");
    tree.folder("store/merged");
    const testing::ScopedMount overlay = testing::overlayAt(tree.path("store"), "merged");
    if (!overlay.ok()) GTEST_SKIP() << "the kernel refused an overlay mount";
    const testing::ScopedMount view =
        testing::bindMount(tree.path("store/lower/sub"), tree.folder("view"));
    if (!view.ok()) GTEST_SKIP() << "the kernel refused a bind mount";
    for (const std::vector<std::string>& folders :
         {std::vector<std::string>{tree.path("view"), tree.path("store/merged")},
          std::vector<std::string>{tree.root().string()}}) {
        SCOPED_TRACE(folders.front());
        Walked w;
        testing::walk(w, folders);
        EXPECT_EQ(w.paths(), std::vector<std::string>{tree.path("store/merged/sub/shared")});
        bool viewNoted = false;
        for (const Note& note : w.readOuts.notes) {
            EXPECT_EQ(note.kind, NoteKind::OverlayLayer) << note.path;
            EXPECT_EQ(note.other, tree.path("store/merged"));
            viewNoted |= note.path == tree.path("view");
        }
        EXPECT_TRUE(viewNoted);
    }
}

// A file system's hidden name for a file deleted while open is marked by exactly its form, at
// any depth and on any file system; the file is listed as every other.
TEST(FolderWalk, NamesOfFilesDeletedWhileOpenAreMarked) {
    const std::map<std::string, bool> names = {
        {".fuse_hidden0000000200000001", true},          {"sub/.fuse_hidden00000000000000ff", true},
        {".nfs00000000000000aa00000001deadbeef", false}, // 32 digits
        {".nfs0000000000aa0000000001", false},           // 22
        {"deep/er/.nfs00000000000000aa000000ff", true},  {".fuse_hidden0000000200000001A", false},
        {".fuse_hidden00000002000000AB", false},         {".fuse_hidden000000020000001", false},
        {".fuse_hidden000000020000000g", false},         {"fuse_hidden0000000200000001", false},
        {".nfs00000000000000AA00000001", false},         {"x.nfs00000000000000aa00000001", false},
        {".fuse_hidden0000000200000001.mp3", false},
    };
    TempTree tree;
    std::map<std::string, bool> expected;
    for (const auto& [name, hidden] : names) expected[tree.file(name, name)] = hidden;
    Walked w;
    walk(w, tree.root().string());
    std::map<std::string, bool> marked;
    for (const TFileItem* item = w.list.First(); item; item = item->Next)
        marked[std::string(item->Path)] = item->DeletedWhileOpen;
    EXPECT_EQ(marked, expected);
}

// Files in a read-only btrfs snapshot are marked wherever the walk meets them: below a FOLDER,
// as a FOLDER, inside one given as a FOLDER. Each snapshot's top is noted once however often it
// is reached. A writable snapshot and a read-only mount that is no snapshot are ordinary places.
TEST(FolderWalk, FilesInAReadOnlySnapshotAreMarkedAndItsTopNotedOnce) {
    TempTree tree;
    testing::SnapshotDisk disk(tree.folder("disk"));
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    disk.file("home/photos/a.jpg", "a photo");
    disk.file("home/notes.txt", "notes");
    ASSERT_TRUE(disk.snapshot("home", "home/.snapshots/1/snapshot"));
    ASSERT_TRUE(disk.snapshot("home", "home/.snapshots/2/snapshot", false));
    ASSERT_TRUE(disk.snapshot("home", "backup"));
    const std::string readOnlyView = tree.folder("ro");
    const testing::ScopedMount roBind("mount --bind " + testing::shellQuoted(disk.path("home")) +
                                          " " + testing::shellQuoted(readOnlyView) +
                                          " && mount -o remount,bind,ro " +
                                          testing::shellQuoted(readOnlyView),
                                      readOnlyView);
    if (!roBind.ok()) GTEST_SKIP() << "a read-only bind mount was refused";
    const std::string one = disk.path("home/.snapshots/1/snapshot");
    const std::string backup = disk.path("backup");
    struct Case {
        const char* name;
        std::vector<std::string> folders;    // the FOLDERs, below the tree
        std::vector<std::string> inSnapshot; // files below the tree, the rest ordinary
        std::vector<std::string> noted;      // the snapshot tops noted, each once
    };
    const std::string s1 = "disk/home/.snapshots/1/snapshot/";
    const std::vector<Case> cases = {
        {"below a FOLDER",
         {"disk"},
         {s1 + "photos/a.jpg", s1 + "notes.txt", "disk/backup/photos/a.jpg",
          "disk/backup/notes.txt"},
         {one, backup}},
        {"as a FOLDER", {s1}, {s1 + "photos/a.jpg", s1 + "notes.txt"}, {one}},
        {"inside one given as a FOLDER",
         {s1 + "photos"},
         {s1 + "photos/a.jpg"},
         {std::filesystem::canonical(one).string()}},
        {"as a FOLDER and again below one",
         {s1, "disk/home"},
         {s1 + "photos/a.jpg", s1 + "notes.txt"},
         {one}},
        {"a writable snapshot", {"disk/home/.snapshots/2/snapshot"}, {}, {}},
        {"a read-only mount that is no snapshot", {"ro/photos"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> roots;
        for (const std::string& folder : c.folders) roots.push_back(tree.path(folder));
        Walked w;
        testing::walk(w, roots);
        std::set<std::string> expected, marked;
        for (const std::string& file : c.inSnapshot) expected.insert(tree.path(file));
        for (const TFileItem* item = w.list.First(); item; item = item->Next)
            if (item->InSnapshot) marked.insert(std::string(item->Path));
        EXPECT_EQ(marked, expected);
        EXPECT_GT(w.list.Count(), 0);
        std::vector<std::string> noted;
        for (const Note& note : w.readOuts.notes)
            if (note.kind == NoteKind::ReadOnlySnapshot) noted.push_back(note.path);
        std::vector<std::string> tops = c.noted;
        std::sort(noted.begin(), noted.end());
        std::sort(tops.begin(), tops.end());
        EXPECT_EQ(noted, tops);
        EXPECT_TRUE(w.readOuts.leftOutEntries.empty());
    }
}

} // namespace
} // namespace vellicor
