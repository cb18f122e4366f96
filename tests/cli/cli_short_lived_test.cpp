// vellicor-cli over files that cannot outlive their copies: a home on btrfs with read-only
// snapshots of it, and an exFAT stick whose driver keeps a file deleted while open under a
// hidden name until it is closed.
#include "platform/unique_fd.h"
#include "support/cli_support.h"
#include "support/snapshot_disk.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellicor::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPhoto = patternBytes(6000, 7);
constexpr const char* kNoteEnd =
    ": a read-only snapshot: its files are never kept in place of a live copy";

size_t occurrences(const std::string& text, const std::string& line) {
    size_t count = 0;
    const std::string all = "\n" + text;
    for (size_t at = all.find("\n" + line + "\n"); at != std::string::npos;
         at = all.find("\n" + line + "\n", at + 1))
        ++count;
    return count;
}

// The first photo a walk of folders meets: what copy grouping keeps by the rule first.
std::string firstPhotoMet(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        for (const std::string& file : walkOrder(folder))
            if (file.ends_with("photo.jpg")) return folder + "/" + file;
    return {};
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two places as users have them, each a live subvolume holding a photo in two folders and a
// read-only snapshot of it: inside it, as a snapshot tool lays it out (FOLDER: the home), or
// beside it on the disk's top (FOLDERs: the snapshot, then the live subvolume).
struct Place {
    const char* name;
    const char* live;     // the live subvolume, below the disk's top
    const char* snapshot; // its read-only snapshot
    std::vector<const char*> folders;
};

const Place kPlaces[] = {
    {"below a FOLDER", "home", "home/.snapshots/1/snapshot", {"home"}},
    {"as a FOLDER", "work", "w", {"w", "work"}},
};

// The disk with both places; its live photos are laid anew for each run.
class SnapshotHomes {
public:
    explicit SnapshotHomes(const std::string& top) : disk_(top) {
        if (!disk_.ok()) return;
        ok_ = run("btrfs subvolume create " + shellQuoted(disk_.path("work")));
        // As a snapshot tool lays it out: its folder is older than the files it will hold.
        fs::create_directories(disk_.path("home/.snapshots/1"));
        for (const Place& place : kPlaces) {
            layLiveFiles(place);
            ok_ = ok_ && disk_.snapshot(place.live, place.snapshot);
        }
    }
    bool ok() const { return disk_.ok() && ok_; }
    std::string why() const { return disk_.ok() ? "the snapshots could not be made" : disk_.why(); }
    std::string path(const std::string& relative) const { return disk_.path(relative); }

    // New files, so later than the snapshot's; what an earlier run trashed goes too.
    void layLiveFiles(const Place& place) const {
        for (const char* folder : {"/a", "/b", "/.Trash-0"})
            fs::remove_all(disk_.path(std::string(place.live) + folder));
        for (const char* file : {"/a/photo.jpg", "/b/photo.jpg"})
            disk_.file(std::string(place.live) + file, kPhoto);
    }

private:
    SnapshotDisk disk_;
    bool ok_ = false;
};

struct Row {
    const char* rule;
    const char* way;
    bool keepIn; // --keep-in the snapshot
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const char* way : {"--delete", "--trash", "--link"}) {
        for (const char* rule : {"first", "oldest", "newest", "shortest-path", "longest-path"})
            out.push_back({rule, way, false});
        for (const char* rule : {"first", "longest-path"}) out.push_back({rule, way, true});
    }
    return out;
}

// A read-only snapshot's file never stays in place of a live copy and is never acted on, by
// every rule and way, with the snapshot below the FOLDER or given as one: a live copy of the
// photo always stays. By the rule first, whose choice stands, a kept file in the snapshot
// leaves the live copies alone with the reason; protected, the snapshot's files stay and so
// does a live file. The snapshot's top is noted once.
TEST(CliShortLivedTest, AReadOnlySnapshotNeverStandsInForALiveCopy) {
    SKIP_WITHOUT_CLI();
    TempTree outer, dataHome;
    const SnapshotHomes disk(outer.folder("disk"));
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    for (const Place& place : kPlaces) {
        const std::string live = disk.path(place.live), snapshot = disk.path(place.snapshot);
        for (const Row& row : rows()) {
            SCOPED_TRACE(std::string(place.name) + ", " + row.way + " --keep " + row.rule +
                         (row.keepIn ? " --keep-in the snapshot" : ""));
            disk.layLiveFiles(place);
            CliRun cli;
            cli.args = {row.way, "--yes", "--keep", row.rule};
            if (row.keepIn) cli.args.insert(cli.args.end(), {"--keep-in", snapshot});
            std::vector<std::string> folders;
            for (const char* folder : place.folders) folders.push_back(disk.path(folder));
            cli.args.insert(cli.args.end(), folders.begin(), folders.end());
            const std::string firstMet = firstPhotoMet(folders);
            cli.env = {"XDG_DATA_HOME=" + dataHome.root().string()};
            const CliResult result = runCli(cli);

            const std::string a = live + "/a/photo.jpg", b = live + "/b/photo.jpg";
            for (const char* file : {"/a/photo.jpg", "/b/photo.jpg"})
                EXPECT_EQ(bytesOf(snapshot + file), kPhoto);
            EXPECT_EQ(occurrences(result.err, "note: " + snapshot + kNoteEnd), 1u) << result.err;
            EXPECT_EQ(result.err.find("Read-only file system"), std::string::npos) << result.err;
            const std::string kept = keptOfSetWith(result.out, "/photo.jpg");
            const bool keptInSnapshot = kept.starts_with(snapshot + "/");
            if (row.keepIn || row.rule != std::string("first")) {
                EXPECT_FALSE(keptInSnapshot) << result.out;
            } else {
                EXPECT_EQ(kept, firstMet) << "the Keep column stays as copy grouping made it";
            }
            const std::string keptLeftAlone = ": the file that stays lies in a read-only "
                                              "snapshot: removing the snapshot would lose the data";
            if (keptInSnapshot) {
                // Nothing went: each live copy says why.
                EXPECT_EQ(bytesOf(a), kPhoto);
                EXPECT_EQ(bytesOf(b), kPhoto);
                EXPECT_NE(inodeOf(a), inodeOf(b));
                EXPECT_EQ(occurrences(result.err, "left alone: " + a + keptLeftAlone) +
                              occurrences(result.err, "left alone: " + b + keptLeftAlone),
                          2u)
                    << result.err;
            } else {
                ASSERT_TRUE(kept == a || kept == b) << result.out;
                const std::string other = kept == a ? b : a;
                EXPECT_EQ(bytesOf(kept), kPhoto);
                if (row.way == std::string("--link")) {
                    EXPECT_EQ(inodeOf(other), inodeOf(kept));
                } else {
                    EXPECT_FALSE(fs::exists(other)) << result.err;
                }
                if (row.way == std::string("--trash")) {
                    EXPECT_EQ(bytesOf(live + "/.Trash-0/files/photo.jpg"), kPhoto) << result.err;
                }
            }
            // Protected, the snapshot's files are left alone as asked, which fails nothing.
            const std::string inSnapshot = ": the copy lies in a read-only snapshot";
            const size_t snapshotCopies =
                occurrences(result.err, "left alone: " + snapshot + "/a/photo.jpg" + inSnapshot) +
                occurrences(result.err, "left alone: " + snapshot + "/b/photo.jpg" + inSnapshot);
            EXPECT_EQ(snapshotCopies, row.keepIn ? 0u : keptInSnapshot ? 1u : 2u) << result.err;
            EXPECT_EQ(result.status, row.keepIn ? 0 : 1) << result.err;
        }
    }
}

// A plan marks its files in a snapshot as a scan does: whichever file of the set it keeps,
// --apply never acts on the snapshot's and never takes a live copy away in its favour.
TEST(CliShortLivedTest, APlanKnowsItsSnapshotsFiles) {
    SKIP_WITHOUT_CLI();
    TempTree outer, plans;
    const SnapshotHomes disk(outer.folder("disk"));
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const Place& place = kPlaces[0];
    const std::string live = disk.path(place.live), snapshot = disk.path(place.snapshot);
    // The rule first keeps the snapshot's file, met first; the rule oldest a live one.
    for (const char* rule : {"first", "oldest"}) {
        SCOPED_TRACE(rule);
        disk.layLiveFiles(place);
        const CliResult planned = runCli({"--json", "--keep", rule, live});
        ASSERT_EQ(planned.status, 0) << planned.err;
        const std::string plan = plans.file(std::string(rule) + ".json", planned.out);
        const std::string kept = nlohmann::json::parse(planned.out)
                                     .at("groups")
                                     .at(0)
                                     .at("keep")
                                     .at("path")
                                     .get<std::string>();
        const bool keptInSnapshot = kept.starts_with(snapshot + "/");
        ASSERT_EQ(keptInSnapshot,
                  firstPhotoMet({live}).starts_with(snapshot + "/") && rule == std::string("first"))
            << kept;

        const CliResult result = runCli({"--apply", plan, "--delete", "--yes"});

        const std::string a = live + "/a/photo.jpg", b = live + "/b/photo.jpg";
        EXPECT_EQ(result.err.find("Read-only file system"), std::string::npos) << result.err;
        EXPECT_EQ(result.status, 1) << result.err;
        if (keptInSnapshot) {
            EXPECT_EQ(bytesOf(a), kPhoto);
            EXPECT_EQ(bytesOf(b), kPhoto);
            EXPECT_NE(result.err.find("left alone: " + a +
                                      ": the file that stays lies in a "
                                      "read-only snapshot"),
                      std::string::npos)
                << result.err;
        } else {
            EXPECT_EQ(int(fs::exists(a)) + int(fs::exists(b)), 1) << result.err;
            EXPECT_NE(result.err.find("left alone: " + snapshot +
                                      "/a/photo.jpg: the copy lies in a read-only snapshot"),
                      std::string::npos)
                << result.err;
        }
    }
}

// A music player holds song.mp3 open while a first --delete takes it away: the stick's driver
// keeps it as .fuse_hidden<hex> until it is closed. A second --delete, by any rule, never keeps
// that name in place of the last real copy, and never acts on it either.
TEST(CliShortLivedTest, AFileDeletedWhileOpenNeverStandsInForTheLastRealCopy) {
    SKIP_WITHOUT_CLI();
    TempTree outer;
    const std::string stick = outer.folder("stick");
    const LoopMount mount(stick, "exfat", 8, "", "umask=0", "exfat-fuse");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string song = patternBytes(7000, 9);
    const std::string real = stick + "/music/song.mp3", held = stick + "/song.mp3";
    for (const char* rule : {"first", "oldest", "newest", "shortest-path", "longest-path"}) {
        SCOPED_TRACE(rule);
        for (const auto& entry : fs::directory_iterator(stick)) fs::remove_all(entry.path());
        fs::create_directories(stick + "/music");
        std::ofstream(real, std::ios::binary) << song;
        std::ofstream(held, std::ios::binary) << song;
        const UniqueFd player(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(player);
        const CliResult first = runCli({"--delete", "--yes", "--keep-in", stick + "/music", stick});
        ASSERT_EQ(first.status, 0) << first.err;
        std::string hidden;
        for (const auto& entry : fs::directory_iterator(stick))
            if (entry.path().filename().string().starts_with(".fuse_hidden"))
                hidden = entry.path().string();
        ASSERT_FALSE(hidden.empty()) << "the driver keeps the open file under a hidden name";

        const CliResult second = runCli({"--delete", "--yes", "--keep", rule, stick});

        EXPECT_EQ(bytesOf(real), song) << second.err;
        EXPECT_EQ(bytesOf(hidden), song) << second.err;
        if (keptOfSetWith(second.out, "song.mp3") == hidden) {
            EXPECT_EQ(rule, std::string("first")) << second.out;
            EXPECT_NE(second.err.find("left alone: " + real +
                                      ": the file that stays was deleted while still open"),
                      std::string::npos)
                << second.err;
            EXPECT_EQ(second.status, 1) << second.err;
        } else {
            EXPECT_EQ(keptOfSetWith(second.out, "song.mp3"), real) << second.out;
            EXPECT_NE(second.err.find("note: 1 copy passed over: deleted while still open"),
                      std::string::npos)
                << second.err;
            EXPECT_EQ(second.status, 0) << second.err;
        }
    }
}

} // namespace
} // namespace vellicor::testing
