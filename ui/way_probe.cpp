// WayProbe: a detached thread per ask, so that a file system that hangs holds no one up; it
// owns its sample and shares only its ticket.
#include "ui/way_probe.h"

#include "detect/keep_choice.h"

#include <map>
#include <thread>
#include <utility>

namespace vellicor::ui {
namespace {

// Pairs asked per pair of file systems: enough that a changed file or one of another owner
// does not hide a way that works for the rest.
constexpr int PairsPerFileSystems = 8;

constexpr Way OtherWays[] = {Way::Trash, Way::Link, Way::Reflink};

void addRecord(TFileList& list, const TFileItem& item) {
    list.Add(item.Path, item.Size, {item.Device, item.Inode, item.ModTime, item.ChangeTime});
}

// A copy group of two per sampled pair: the copy, then the file that stays.
std::unique_ptr<TFileTree> samplePairs(const TFileTree& copyTree) {
    auto sample = std::make_unique<TFileTree>();
    std::map<std::pair<uint64_t, uint64_t>, int> taken;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const TFileItem* kept = group->Files.Last();
        for (const TFileItem* copy = group->Files.First(); copy != kept; copy = copy->Next) {
            if (!actedOn(*copy) || copy->Unreadable) continue;
            int& count = taken[{copy->Device, kept->Device}];
            if (count == PairsPerFileSystems) continue;
            ++count;
            TFileList& pair = sample->AddGroup().Files;
            addRecord(pair, *copy);
            addRecord(pair, *kept);
        }
    }
    return sample;
}

} // namespace

void WayProbe::ask(const TFileTree& copyTree) {
    ways_.reset();
    std::thread([this, ticket = asked_.ask(), sample = samplePairs(copyTree)] {
        std::vector<Way> ways;
        for (const Way way : OtherWays)
            if (wayCanWork(way, *sample).canWork) ways.push_back(way);
        // Runs on this object's thread, and only while it lives.
        ticket.answer([this, ways] { ways_ = ways; });
    }).detach();
}

void WayProbe::forget() {
    asked_.cancel();
    ways_ = std::vector<Way>{};
}

} // namespace vellicor::ui
