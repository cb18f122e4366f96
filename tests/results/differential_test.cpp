// The engine against the plain algorithms of the oracle, over many seeded random trees: the
// same FileTree and CopyTree record by record, and the same read-outs in the same order.
//
// What must match exactly: every read-out write in order (status texts, gauge values, table
// rows and their heights, table visibility), with one difference by design: the oracle
// compares every pair of one size and one byte sum, while the engine has already told apart
// the files that differ and compares only the pairs that prove identical. So the engine's
// compared pairs are exactly the oracle's identical ones, in the same order. Records: Path and
// Size everywhere; CheckSum wherever the file has a copy, and elsewhere either 0 (not read
// whole) or the oracle's.
#include "results/find_duplicates.h"
#include "support/detect_helpers.h"
#include "support/oracle.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
// The one-shot hash of a whole file, to hold the digests taken piece by piece against.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vellicor::testing {
namespace {

class RandomTree {
public:
    RandomTree(const TempTree& tree, unsigned seed) : tree_(tree), rng_(seed) {
        const int sets = uniform(3, 9);
        for (int i = 0; i < sets; ++i) addSet();
    }

private:
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    std::string randomBytes(size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(uniform(0, 255));
        return s;
    }
    size_t randomSize() {
        switch (uniform(0, 3)) {
        case 0:
            return static_cast<size_t>(uniform(0, 3));
        case 1:
            return static_cast<size_t>(uniform(4, 20));
        default:
            return static_cast<size_t>(uniform(21, 3000));
        }
    }

    // Nested folders, hidden ones among them, and hidden and Cyrillic names.
    void place(const std::string& bytes) {
        static const char* const folders[] = {"",        "a/",     "a/b/",  ".hidden/",
                                              "a/.cfg/", "c/d/e/", "Папка/"};
        static const char* const prefixes[] = {"f", ".f", "файл-", "f;"};
        const std::string name = std::string(folders[uniform(0, 6)]) + prefixes[uniform(0, 3)] +
                                 std::to_string(files_++);
        tree_.file(name, bytes);
    }
    void placeCopies(const std::string& bytes, int copies) {
        for (int i = 0; i < copies; ++i) place(bytes);
    }

    // Many files of one size that share their first and last pages, in a few sets, placed in
    // random order: they reach the whole-file stage together and span several batches.
    void addSetsSharingPages() {
        // Up to a block (read whole in one) and past it (read in steps, last page first).
        const bool large = uniform(0, 3) == 0;
        const std::string base =
            randomBytes(static_cast<size_t>(large ? uniform(65537, 72000) : uniform(16400, 30000)));
        std::vector<std::string> files;
        for (int set = uniform(2, 5); set > 0; --set) {
            std::string variant = base;
            // In the middle, or in the last page only.
            const size_t at = uniform(0, 2) ? base.size() / 2 : base.size() - 2;
            variant[at] = static_cast<char>(set);
            variant[at + 1] = static_cast<char>(uniform(0, 255));
            for (int i = uniform(1, large ? 12 : 30); i > 0; --i) files.push_back(variant);
        }
        std::shuffle(files.begin(), files.end(), rng_);
        for (const std::string& bytes : files) place(bytes);
    }
    void addSet() {
        switch (uniform(0, 6)) {
        case 6:
            addSetsSharingPages();
            break;
        case 0: // a file likely alone in its size
            place(randomBytes(randomSize()));
            break;
        case 1: // a set of copies
            placeCopies(randomBytes(randomSize()), uniform(2, 6));
            break;
        case 2: { // one size, differing only at the first, a middle or the last byte
            const std::string base = randomBytes(static_cast<size_t>(uniform(1, 3000)));
            placeCopies(base, uniform(1, 3));
            for (int i = uniform(1, 3); i > 0; --i) {
                std::string variant = base;
                const size_t at =
                    std::array<size_t, 3>{0, base.size() / 2, base.size() - 1}[uniform(0, 2)];
                variant[at] = static_cast<char>(variant[at] ^ uniform(1, 255));
                placeCopies(variant, uniform(1, 2));
            }
            break;
        }
        case 3: { // one size and one byte sum: two bytes swapped
            std::string base = randomBytes(static_cast<size_t>(uniform(2, 3000)));
            base[0] = 'a';
            base[base.size() - 1] = 'b';
            std::string swapped = base;
            std::swap(swapped[uniform(0, 1) ? 0 : base.size() / 2], swapped[base.size() - 1]);
            if (swapped == base) std::swap(swapped[0], swapped[base.size() - 1]);
            placeCopies(base, uniform(1, 3));
            placeCopies(swapped, uniform(1, 3));
            break;
        }
        case 4: // empty files
            placeCopies("", uniform(1, 4));
            break;
        default: // tiny files over two letters: sums and contents collide often
            for (int i = uniform(3, 8); i > 0; --i) {
                std::string s(static_cast<size_t>(uniform(1, 3)), 'a');
                for (auto& c : s) c = uniform(0, 1) ? 'a' : 'b';
                place(s);
            }
        }
    }

    const TempTree& tree_;
    std::mt19937 rng_;
    int files_ = 0;
};

struct Tally {
    int64_t copyGroups = 0, comparisons = 0, copiesMoved = 0;
};

// Whether the oracle put the record into a copy group.
bool inCopyGroup(const TFileTree& copies, std::string_view path) {
    for (const TFileGroup* g = copies.First(); g; g = g->Next)
        for (const TFileItem* i = g->Files.First(); i; i = i->Next)
            if (i->Path == path) return true;
    return false;
}

// The events with each compared pair that the oracle found different taken out: a pair is
// shown, then cleared, and identical pairs end up in one copy group.
std::vector<std::string> withoutDifferentPairs(const std::vector<std::string>& events,
                                               const TFileTree& copies) {
    auto groupOf = [&](std::string_view path) -> const TFileGroup* {
        for (const TFileGroup* g = copies.First(); g; g = g->Next)
            for (const TFileItem* i = g->Files.First(); i; i = i->Next)
                if (i->Path == path) return g;
        return nullptr;
    };
    std::vector<std::string> kept;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string& e = events[i];
        if (e.rfind("pair: ", 0) == 0 && e != "pair:  | ") {
            const size_t bar = e.find(" | ");
            const std::string a = e.substr(6, bar - 6), b = e.substr(bar + 3);
            if (!groupOf(a) || groupOf(a) != groupOf(b)) {
                ++i; // and the clearing that follows it
                continue;
            }
        }
        kept.push_back(e);
    }
    return kept;
}

// The engine's events with the writes it makes while it waits on a long read taken out: in the
// checksum pass those are a status text not preceded by a gauge value, a gauge value not
// followed by a status text, and the compared pair. What is left is one gauge value and one
// status text per file, as the oracle writes them. The gauge never goes back meanwhile.
std::vector<std::string> afterEachFile(const std::vector<std::string>& events) {
    const auto pass = std::find(events.begin(), events.end(), "status: Построение FileTree...");
    std::vector<std::string> duringPass;
    int shown = -1;
    for (auto e = events.begin(); e != pass; ++e) {
        if (e->starts_with("progress: ")) {
            const int percent = std::stoi(e->substr(10));
            EXPECT_GE(percent, shown) << "the gauge went back";
            shown = percent;
        }
        if (!e->starts_with("pair: ")) duringPass.push_back(*e);
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < duringPass.size(); ++i) {
        const std::string& e = duringPass[i];
        const bool progress = e.starts_with("progress: ");
        if (e.starts_with("status: ") && (i == 0 || !duringPass[i - 1].starts_with("progress: ")))
            continue;
        if (progress && (i + 1 == duringPass.size() || !duringPass[i + 1].starts_with("status: ")))
            continue;
        kept.push_back(e);
    }
    kept.insert(kept.end(), pass, events.end());
    return kept;
}

void expectSameTree(const TFileTree& engine, const TFileTree& oracle,
                    const std::function<bool(const TFileItem*)>& oracleHasCopy, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(engine.Count(), oracle.Count());
    const TFileGroup* e = engine.First();
    for (const TFileGroup* o = oracle.First(); o; o = o->Next, e = e->Next) {
        ASSERT_EQ(e->Files.Count(), o->Files.Count());
        EXPECT_EQ(e->Files.TotalSize(), o->Files.TotalSize());
        const TFileItem* ei = e->Files.First();
        for (const TFileItem* oi = o->Files.First(); oi; oi = oi->Next, ei = ei->Next) {
            ASSERT_EQ(ei->Path, oi->Path);
            EXPECT_EQ(ei->Size, oi->Size) << oi->Path;
            if (ei->ContentClass != 0 || oracleHasCopy(oi) || ei->CheckSum != 0) {
                EXPECT_EQ(ei->CheckSum, oi->CheckSum) << oi->Path;
            }
            EXPECT_FALSE(ei->Unreadable) << oi->Path;
        }
    }
}

struct Setting {
    size_t chunkSize;
    size_t openAtOnce; // 0: as the descriptor budget allows
    size_t contentsInMemory = size_t{48} << 20;
    bool digests = false; // each set's digest taken too, as for a plan
};

// Each copy group's digest is the XXH3-128 of its file that stays, read whole here in one piece.
void expectDigests(const TFileTree& copies, const ContentDigests& digests) {
    for (const TFileGroup* g = copies.First(); g; g = g->Next) {
        const TFileItem& kept = *g->Files.Last();
        const std::optional<ContentDigest> digest = digests.find(kept.ContentClass);
        ASSERT_TRUE(digest) << kept.Path;
        const std::string bytes = oracle::readWhole(kept.Path, kept.Size);
        const XXH128_hash_t whole = XXH3_128bits(bytes.data(), bytes.size());
        EXPECT_EQ(*digest, (ContentDigest{whole.high64, whole.low64})) << kept.Path;
    }
}

void runOne(unsigned seed, const Setting& setting, Tally& tally) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempTree tree;
    RandomTree generate(tree, seed);
    std::vector<std::string> paths;
    listTree(tree.root().string(), paths);

    TFileList engineList, oracleList;
    for (const auto& path : paths) {
        addFile(engineList, path);
        addFile(oracleList, path);
    }
    TFileTree engineFiles, engineCopies, oracleFiles, oracleCopies;
    SystemFileOpener opener;
    DetectRun run(opener, setting.chunkSize);
    run.context.openAtOnce = setting.openAtOnce;
    run.context.contentsInMemory = setting.contentsInMemory;
    run.context.refresh = std::chrono::milliseconds(1); // many writes while waiting, to sort out
    ContentDigests digests;
    if (setting.digests) run.context.digests = &digests;
    FindDuplicates(engineList, engineFiles, engineCopies, run.context);
    RecordingReadOuts oracleReadOuts;
    oracle::findDuplicates(oracleList, oracleFiles, oracleCopies, oracleReadOuts);

    EXPECT_EQ(engineList.Count(), 0);
    const auto hasCopy = [&](const TFileItem* i) { return inCopyGroup(oracleCopies, i->Path); };
    expectSameTree(engineFiles, oracleFiles, hasCopy, "FileTree");
    expectSameTree(engineCopies, oracleCopies, hasCopy, "CopyTree");
    EXPECT_EQ(afterEachFile(run.readOuts.events),
              withoutDifferentPairs(oracleReadOuts.events, oracleCopies));
    EXPECT_EQ(run.readOuts.rows, oracleReadOuts.rows);
    EXPECT_TRUE(run.readOuts.unreadable.empty());
    if (setting.digests) expectDigests(engineCopies, digests);

    tally.copyGroups += oracleCopies.Count();
    tally.comparisons += static_cast<int64_t>(oracleReadOuts.pairs.size() / 2);
    for (const TFileGroup* g = oracleCopies.First(); g; g = g->Next)
        tally.copiesMoved += g->Files.Count() - 1;
}

class Differential : public ::testing::TestWithParam<Setting> {};

TEST_P(Differential, EngineGivesTheOraclesResults) {
    Tally tally;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        runOne(seed, GetParam(), tally);
        if (HasFatalFailure()) return;
    }
    // The trees must exercise both answers of the comparison, or the test proves little.
    EXPECT_GT(tally.copyGroups, 40);
    EXPECT_GT(tally.comparisons, tally.copiesMoved);
}

// A tiny read buffer and the normal one; few files open at once (many batches, sets meeting
// across them, from the bytes kept or, with none kept, read again) and as many as the budget
// allows; with digests, where taking them must change nothing else.
INSTANTIATE_TEST_SUITE_P(Settings, Differential,
                         ::testing::Values(Setting{7, 0}, Setting{64, 3, 0}, Setting{1 << 20, 0},
                                           Setting{1 << 20, 4}, Setting{4096, 5, 0},
                                           Setting{4096, 5}, Setting{64, 3, 0, true},
                                           Setting{1 << 20, 0, size_t{48} << 20, true}),
                         [](const auto& info) {
                             return "chunk" + std::to_string(info.param.chunkSize) + "open" +
                                    std::to_string(info.param.openAtOnce) +
                                    (info.param.contentsInMemory == 0 ? "readAgain" : "") +
                                    (info.param.digests ? "digests" : "");
                         });

} // namespace
} // namespace vellicor::testing
