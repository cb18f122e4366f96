// The window's promise, after any sequence of choices on the table (keep this file, leave it
// alone, never delete from its folder): the right-hand column lists exactly the copies the
// hand-over acts on, each left-out copy is left alone for the choice that left it out, and the
// table's counts and bytes agree with the hand-over's, the delete plan's and the headless front
// end's. Real files, so that the hand-over's dry run checks each copy as it would for real.
#include "handover/delete_copies.h"
#include "handover/handover.h"
#include "results/choices.h"
#include "results/find_duplicates.h"
#include "results/partition.h"
#include "results/results_table.h"
#include "support/cli_support.h"
#include "support/detect_helpers.h"
#include "support/temp_tree.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace vellicor::testing {
namespace {

// Four sets, the shortest path of each kept (a rule whose choice does not hang on the order
// readdir gives): a/1 of three, a/22 of two, d/333 of four, a/e of three empty files.
const std::vector<std::pair<const char*, std::string>> kFiles = {{"a/1", "alpha"},
                                                                 {"bb/1", "alpha"},
                                                                 {"ccc/1", "alpha"},
                                                                 {"a/22", "beta-beta"},
                                                                 {"bb/22", "beta-beta"},
                                                                 {"d/333", "gamma-gamma-gamma"},
                                                                 {"ee/333", "gamma-gamma-gamma"},
                                                                 {"ee/4444", "gamma-gamma-gamma"},
                                                                 {"fff/55555", "gamma-gamma-gamma"},
                                                                 {"a/e", ""},
                                                                 {"bb/e", ""},
                                                                 {"ccc/e", ""},
                                                                 {"lone", "nothing like it"}};
constexpr KeepRule kRule = KeepRule::ShortestPath;
constexpr int64_t kSets = 4;

struct Step {
    enum Kind { Keep, Spare, SpareSet, Protect } kind;
    const char* path; // below the tree; for Protect a folder, "" for the tree itself
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool protectionOnly = false; // the headless front end can make the same choices (--keep-in)
};

const Case kCases[] = {
    {"as found", {}, true},
    {"another file kept", {{Step::Keep, "bb/1"}}},
    {"the one copy of a set spared: its row lists none", {{Step::Spare, "bb/22"}}},
    {"every copy of a set of four spared", {{Step::SpareSet, "ee/333"}}},
    {"every copy of the empty files spared", {{Step::SpareSet, "bb/e"}}},
    {"a folder of copies protected: its files are kept instead", {{Step::Protect, "ccc"}}, true},
    {"the kept files' folder protected", {{Step::Protect, "a"}}, true},
    {"the kept file's folder protected after another was kept",
     {{Step::Keep, "bb/1"}, {Step::Protect, "a"}}},
    {"a folder of two copies of one set protected", {{Step::Protect, "ee"}}, true},
    {"two folders protected", {{Step::Protect, "bb"}, {Step::Protect, "fff"}}, true},
    {"the whole tree protected", {{Step::Protect, ""}}, true},
    {"a spared copy kept, then the first kept again",
     {{Step::Spare, "bb/1"}, {Step::Keep, "bb/1"}, {Step::Keep, "a/1"}}},
    {"a spared copy below a folder protected later",
     {{Step::Spare, "ee/4444"}, {Step::Protect, "ee"}}},
    {"a long sequence across the sets",
     {{Step::Keep, "ee/4444"},
      {Step::Spare, "d/333"},
      {Step::Protect, "bb"},
      {Step::Spare, "ccc/e"},
      {Step::Keep, "fff/55555"},
      {Step::SpareSet, "a/22"},
      {Step::Protect, "ccc"}}},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

TFileGroup& groupOf(const TFileTree& tree, const TFileItem& item) {
    for (TFileGroup* group = tree.First(); group; group = group->Next)
        for (const TFileItem* file = group->Files.First(); file; file = file->Next)
            if (file == &item) return *group;
    throw std::logic_error("a record in no group");
}

void apply(const Step& step, TFileTree& tree, const TempTree& files) {
    SCOPED_TRACE(step.path);
    if (step.kind == Step::Protect) {
        const std::string folder = *step.path ? files.path(step.path) : files.root().string();
        protectBelow(tree, folder, kRule);
        return;
    }
    TFileItem* item = findRecord(tree, files.path(step.path));
    ASSERT_NE(item, nullptr);
    TFileList& set = groupOf(tree, *item).Files;
    switch (step.kind) {
    case Step::Keep:
        return makeKept(set, *item);
    case Step::Spare:
        ASSERT_NE(item, set.Last()) << "the window offers to spare copies only";
        return spare(*item);
    case Step::SpareSet:
        for (TFileItem* copy = set.First(); copy != set.Last(); copy = copy->Next) spare(*copy);
        return;
    case Step::Protect:
        break;
    }
}

std::vector<std::string> split(const std::string& cell) {
    std::vector<std::string> paths;
    if (cell.empty()) return paths;
    for (size_t start = 0;;) {
        const size_t end = cell.find(';', start);
        paths.push_back(cell.substr(start, end - start));
        if (end == std::string::npos) return paths;
        start = end + 1;
    }
}

// What the table shows and offers, row by row: the right cell's text, and the records the
// window acts on from it (a click, the tooltip, Ctrl+C).
struct Column {
    std::vector<std::string> listed; // every right cell's paths, in table order
    int64_t setsListing = 0;         // rows whose right cell lists a copy
};

Column rightColumn(const TFileTree& tree) {
    Column column;
    const TableRows rows(tree);
    for (int row = 1; row <= tree.Count(); ++row) {
        const TFileGroup& group = *rows.group(row);
        const std::vector<std::string> cell = split(makeResultsRow(group.Files, -11).remove);
        std::vector<std::string> records;
        for (const TFileItem* item : cellRecords(rows, row, 1)) records.emplace_back(item->Path);
        EXPECT_EQ(records, cell) << "row " << row;
        EXPECT_EQ(cellRecords(rows, row, 0), std::vector<TFileItem*>{group.Files.Last()});
        column.listed.insert(column.listed.end(), cell.begin(), cell.end());
        column.setsListing += cell.empty() ? 0 : 1;
    }
    return column;
}

Reason reasonFor(CopyChoice choice) {
    return choice == CopyChoice::Protected ? Reason::Protected : Reason::Spared;
}

// The dry run goes as the table says, copy by copy: listed ones would go, the others are left
// alone for their choice; its counts and bytes are the table's.
void expectDryRunAsListed(const TFileTree& tree, const Column& column) {
    HandOverRequest request;
    request.dryRun = true;
    const HandOverResult dry = handOver(tree, request);
    std::vector<std::string> wouldGo;
    int64_t bytes = 0, byChoice = 0;
    auto outcome = dry.outcomes.begin();
    for (const TFileGroup* group = tree.First(); group; group = group->Next)
        for (const TFileItem* copy = group->Files.First(); copy != group->Files.Last();
             copy = copy->Next, ++outcome) {
            ASSERT_NE(outcome, dry.outcomes.end());
            ASSERT_EQ(outcome->path, copy->Path);
            EXPECT_EQ(outcome->keptPath, group->Files.Last()->Path);
            if (outcome->state == CopyState::WouldGo) {
                wouldGo.push_back(outcome->path);
                bytes += outcome->size;
                continue;
            }
            EXPECT_EQ(outcome->state, CopyState::LeftAlone) << outcome->path;
            EXPECT_FALSE(actedOn(*copy)) << outcome->path << ": " << describe(outcome->reason, 0);
            if (!actedOn(*copy)) {
                EXPECT_EQ(outcome->reason, reasonFor(choiceOn(*copy))) << outcome->path;
            }
            ++byChoice;
        }
    EXPECT_EQ(outcome, dry.outcomes.end());
    EXPECT_EQ(wouldGo, column.listed);

    const TablePlan plan = planOf(tree);
    EXPECT_EQ(plan.copies, static_cast<int64_t>(column.listed.size()));
    EXPECT_EQ(plan.copies, dry.summary.wouldGo);
    EXPECT_EQ(plan.bytes, bytes);
    EXPECT_EQ(plan.leftAlone, byChoice);
    EXPECT_EQ(plan.leftAlone, dry.summary.leftAlone);
    EXPECT_EQ(plan.setsActedOn, column.setsListing);
    EXPECT_EQ(plan.sets, kSets);
    EXPECT_EQ(plan.allCopies(), static_cast<int64_t>(dry.outcomes.size()));
    // The window's progress counts every copy's turn, as the delete plan does.
    const DeletePlan deletion = planDeletion(tree);
    EXPECT_EQ(deletion.groups, plan.sets);
    EXPECT_EQ(deletion.copies, plan.allCopies());
    const std::string n = std::to_string(kSets);
    EXPECT_EQ(summaryText(tree), "Количество групп дубликатов файлов: " + n +
                                     ", количество файлов: " + n + "+" +
                                     std::to_string(plan.copies) + "=" +
                                     std::to_string(kSets + plan.copies) + " (слева+справа=общее)");
}

// What the headless front end writes per set (its listing and its plan) adds up the same.
void expectSetPartsAsListed(const TFileTree& tree, const Column& column) {
    std::vector<std::string> copies;
    int64_t bytes = 0, leftAlone = 0;
    for (const TFileGroup* group = tree.First(); group; group = group->Next) {
        const SetParts parts = partsOf(group->Files);
        EXPECT_EQ(parts.kept, group->Files.Last());
        EXPECT_EQ(static_cast<int64_t>(parts.copies.size() + parts.leftAlone.size()) + 1,
                  group->Files.Count());
        for (const TFileItem* copy : parts.copies) copies.emplace_back(copy->Path);
        bytes += parts.copyBytes;
        leftAlone += static_cast<int64_t>(parts.leftAlone.size());
    }
    EXPECT_EQ(copies, column.listed);
    EXPECT_EQ(bytes, planOf(tree).bytes);
    EXPECT_EQ(leftAlone, planOf(tree).leftAlone);
}

// The same choices made on the command line give the same plan, file for file.
void expectCliPlanAsListed(const Case& c, const TFileTree& tree, const TempTree& files) {
    if (!c.protectionOnly || !cliPath()) return;
    std::vector<std::string> args = {"--json", "--keep", "shortest-path"};
    for (const Step& step : c.steps)
        args.insert(args.end(),
                    {"--keep-in", *step.path ? files.path(step.path) : files.root().string()});
    args.push_back(files.root().string());
    const CliResult run = runCli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json plan = nlohmann::json::parse(run.out);
    std::set<std::string> cliCopies, cliKept;
    for (const auto& group : plan["groups"]) {
        cliKept.insert(group["keep"]["path"].get<std::string>());
        for (const auto& copy : group["copies"]) cliCopies.insert(copy["path"].get<std::string>());
    }
    std::set<std::string> kept;
    for (const TFileGroup* group = tree.First(); group; group = group->Next)
        kept.emplace(group->Files.Last()->Path);
    const TablePlan table = planOf(tree);
    EXPECT_EQ(cliKept, kept);
    const std::vector<std::string> listed = rightColumn(tree).listed;
    EXPECT_EQ(cliCopies, std::set<std::string>(listed.begin(), listed.end()));
    EXPECT_EQ(plan["summary"]["groups"], kSets);
    EXPECT_EQ(plan["summary"]["copies"], table.copies);
    EXPECT_EQ(plan["summary"]["protected"], table.leftAlone);
    EXPECT_EQ(plan["summary"]["copy_bytes"], table.bytes);
}

// And for real: exactly the listed copies go, every other file stays.
void expectRemovalAsListed(const TFileTree& tree, const Column& column, const TempTree& files) {
    const HandOverResult removal = handOver(tree, HandOverRequest{});
    EXPECT_EQ(removal.summary.done, static_cast<int64_t>(column.listed.size()));
    EXPECT_EQ(removal.summary.bytesUpTo, planOf(tree).bytes);
    const std::set<std::string> gone(column.listed.begin(), column.listed.end());
    for (const auto& [name, bytes] : kFiles)
        EXPECT_EQ(std::filesystem::exists(files.path(name)), !gone.contains(files.path(name)))
            << name;
}

class ResultsPromiseTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResultsPromiseTest, TheRightColumnIsWhatTheHandOverActsOn) {
    const Case& c = GetParam();
    TempTree files;
    for (const auto& [name, bytes] : kFiles) files.file(name, bytes);
    TFileList list;
    addTree(list, files.root().string());
    TFileTree sizes, tree;
    LoggingOpener opener;
    DetectRun run(opener);
    run.context.keep = kRule;
    FindDuplicates(list, sizes, tree, run.context);
    ASSERT_EQ(tree.Count(), kSets);

    for (const Step& step : c.steps) {
        apply(step, tree, files);
        if (::testing::Test::HasFatalFailure()) return;
        SCOPED_TRACE(std::string("after the choice on ") + step.path);
        const Column column = rightColumn(tree);
        expectDryRunAsListed(tree, column);
        expectSetPartsAsListed(tree, column);
    }
    const Column column = rightColumn(tree);
    expectDryRunAsListed(tree, column);
    expectSetPartsAsListed(tree, column);
    expectCliPlanAsListed(c, tree, files);
    expectRemovalAsListed(tree, column, files);
}

INSTANTIATE_TEST_SUITE_P(Choices, ResultsPromiseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

} // namespace
} // namespace vellicor::testing
