// Batches of many copy groups, taken side by side on helper threads: every outcome is still
// told in CopyTree order, each copy goes or stays as it would alone, a stop lets only the
// copies in hand finish, and a fault stays with its copy.
#include "handover/handover.h"
#include "platform/race_hook.h"
#include "support/killed_run.h"
#include "support/temp_tree.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vellicor {
namespace {

namespace fs = std::filesystem;
using testing::record;
using testing::TempTree;

const char* wayName(Way way) {
    return way == Way::Trash ? "trash" : way == Way::Link ? "link" : "delete";
}

std::string bytesFor(int group) {
    return "group " + std::to_string(group) +
           std::string(3000, static_cast<char>('a' + group % 26));
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// Changes a file's bytes after it was recorded, keeping its length.
void rewrite(const std::string& path) {
    const std::string bytes = testing::bytesOf(path);
    std::string other = bytes;
    other[0] = other[0] == 'x' ? 'y' : 'x';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
}

// Groups of one to three copies in folders of ten, with refusals among them that the checks
// make before anything changes: a spared copy, a copy changed since the scan, a kept file
// changed since the scan (its whole group stays).
struct ManyGroups {
    TempTree tree;
    TFileTree copyTree;
    std::vector<std::string> copies;           // in CopyTree order
    std::map<std::string, Reason> refused;     // the copies left alone, and why
    std::map<std::string, std::string> keptOf; // each copy's file that stays

    explicit ManyGroups(int groups, bool withRefusals = true) {
        for (int g = 0; g < groups; ++g) {
            const std::string folder = "f" + std::to_string(g / 10) + "/";
            const std::string bytes = bytesFor(g);
            const int count = withRefusals ? 1 + g % 3 : 1;
            std::vector<std::string> names;
            for (int c = 0; c < count; ++c)
                names.push_back(
                    tree.file(folder + "g" + std::to_string(g) + "c" + std::to_string(c), bytes));
            const std::string kept = tree.file("kept/" + folder + "g" + std::to_string(g), bytes);
            TFileList& files = copyTree.AddGroup().Files;
            // The first refusal the checks meet: the record's own mark, then the kept file
            // (opened first), then the copy.
            const bool keptChanged = withRefusals && g % 13 == 9;
            for (const std::string& name : names) {
                TFileItem& item = record(files, name);
                copies.push_back(name);
                keptOf[name] = kept;
                if (!withRefusals) continue;
                if (g % 7 == 3 && &name == &names.front()) {
                    item.Spared = true;
                    refused[name] = Reason::Spared;
                } else if (keptChanged) {
                    refused[name] = Reason::KeptChanged;
                } else if (g % 11 == 5 && &name == &names.back()) {
                    refused[name] = Reason::CopyChanged;
                }
            }
            record(files, kept);
            if (!withRefusals) continue;
            if (g % 11 == 5) rewrite(names.back());
            if (keptChanged) rewrite(kept);
        }
    }

    HandOverRequest request(Way way) const {
        HandOverRequest asked;
        asked.way = way;
        asked.batchCopies = 64; // a batch holds many groups; some groups span two batches
        return asked;
    }

    // What the tree shows of a copy that went, or of one left alone.
    std::string wrongAt(const std::string& copy, bool went, Way way) const {
        const struct stat at = statOf(copy), kept = statOf(keptOf.at(copy));
        if (!went) return at.st_ino != 0 ? "" : copy + " is gone although it was left alone";
        if (way == Way::Link)
            return at.st_ino == kept.st_ino ? "" : copy + " is not a link to its kept file";
        return at.st_ino == 0 ? "" : copy + " is still there";
    }

    // Private names or journals anywhere below the tree.
    std::string leftovers() const {
        std::string found;
        for (const auto& entry : fs::recursive_directory_iterator(tree.root()))
            if (entry.path().filename().string().starts_with(".vellicor-"))
                found += entry.path().string() + "\n";
        return found;
    }
};

TEST(HandOverLanesTest, ManyGroupsGoSideBySideAndAreToldInOrder) {
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        SCOPED_TRACE(wayName(way));
        ManyGroups many(90);
        const std::string home = many.tree.folder("home");
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        std::vector<std::string> told;
        std::vector<int64_t> progress;
        HandOverRequest request = many.request(way);
        request.onOutcome = [&](const CopyOutcome& outcome) { told.push_back(outcome.path); };
        request.progress = [&](int64_t done, int64_t) { progress.push_back(done); };
        const HandOverResult result = handOver(many.copyTree, request);
        ::unsetenv("XDG_DATA_HOME");

        ASSERT_EQ(result.outcomes.size(), many.copies.size());
        EXPECT_EQ(told, many.copies);
        ASSERT_EQ(progress.size(), many.copies.size());
        for (size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ(progress[i], static_cast<int64_t>(i) + 1);
        for (size_t i = 0; i < many.copies.size(); ++i) {
            const CopyOutcome& outcome = result.outcomes[i];
            const std::string& copy = many.copies[i];
            EXPECT_EQ(outcome.path, copy);
            const auto why = many.refused.find(copy);
            const bool went = why == many.refused.end();
            EXPECT_EQ(outcome.state, went ? CopyState::Done : CopyState::LeftAlone) << copy;
            EXPECT_EQ(outcome.reason, went ? Reason::None : why->second)
                << copy << ": " << describe(outcome);
            EXPECT_EQ(many.wrongAt(copy, went, way), "");
            EXPECT_TRUE(outcome.leftJournal.empty()) << outcome.leftJournal;
        }
        EXPECT_EQ(result.summary.done,
                  static_cast<int64_t>(many.copies.size() - many.refused.size()));
        EXPECT_EQ(many.leftovers(), "");
        if (way == Way::Trash) {
            EXPECT_EQ(std::distance(fs::directory_iterator(home + "/Trash/files"),
                                    fs::directory_iterator{}),
                      result.summary.done);
        }
    }
}

// A stop asked for while a batch of many groups is in hand: the copies already told went, the
// later batches are not touched, and every copy either went or is untouched under its name.
TEST(HandOverLanesTest, AStopLetsOnlyTheCopiesInHandFinish) {
    for (const Way way : {Way::Delete, Way::Link}) {
        SCOPED_TRACE(wayName(way));
        ManyGroups many(200, false);
        std::stop_source stop;
        HandOverRequest request = many.request(way);
        request.batchCopies = 32;
        request.stop = stop.get_token();
        request.progress = [&](int64_t done, int64_t) {
            if (done == 5) stop.request_stop();
        };
        const HandOverResult result = handOver(many.copyTree, request);

        EXPECT_TRUE(result.summary.stopped);
        for (size_t i = 0; i < many.copies.size(); ++i) {
            const CopyOutcome& outcome = result.outcomes[i];
            const bool went = outcome.state == CopyState::Done;
            if (i < 5) {
                EXPECT_TRUE(went) << i;
            }
            if (i >= 32) {
                EXPECT_EQ(outcome.reason, Reason::Stopped) << i;
            }
            if (!went) {
                EXPECT_EQ(outcome.reason, Reason::Stopped) << i << describe(outcome);
            }
            EXPECT_EQ(many.wrongAt(many.copies[i], went, way), "");
        }
        EXPECT_EQ(many.leftovers(), "");
    }
}

// A fault thrown at a step of one copy, on whichever thread takes it: that copy is put back
// and named, and every other copy of the batch still goes.
std::string faultyCopy;
std::atomic<RacePoint> faultPoint{RacePoint::BeforeTakeAway};
void throwForFaultyCopy(RacePoint point, std::string_view path) {
    if (point == faultPoint.load() && path == faultyCopy)
        throw std::runtime_error("a fault at a step of one copy");
}

TEST(HandOverLanesTest, AFaultOnAHelperThreadStaysWithItsCopy) {
    for (const Way way : {Way::Delete, Way::Trash, Way::Link}) {
        for (const RacePoint point :
             {RacePoint::BeforeTakeAway, RacePoint::AfterTakeAway, RacePoint::BeforeFinish}) {
            SCOPED_TRACE(std::string(wayName(way)) + " at step " +
                         std::to_string(static_cast<int>(point)));
            ManyGroups many(40, false);
            const std::string home = many.tree.folder("home");
            faultyCopy = many.copies.at(23);
            faultPoint = point;
            setRaceHook(throwForFaultyCopy);
            ::setenv("XDG_DATA_HOME", home.c_str(), 1);
            const HandOverResult result = handOver(many.copyTree, many.request(way));
            ::unsetenv("XDG_DATA_HOME");
            setRaceHook(nullptr);

            for (size_t i = 0; i < many.copies.size(); ++i) {
                const CopyOutcome& outcome = result.outcomes[i];
                const bool faulty = many.copies[i] == faultyCopy;
                EXPECT_EQ(outcome.state, faulty ? CopyState::LeftAlone : CopyState::Done)
                    << many.copies[i] << ": " << describe(outcome);
                if (faulty) {
                    EXPECT_EQ(outcome.reason, Reason::Unexpected);
                }
                EXPECT_EQ(many.wrongAt(many.copies[i], !faulty, way), "");
            }
            EXPECT_EQ(testing::bytesOf(faultyCopy), bytesFor(23));
            EXPECT_EQ(many.leftovers(), "");
        }
    }
}

} // namespace
} // namespace vellicor
