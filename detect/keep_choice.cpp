// Ranking the files of a copy group to choose the one that stays.
#include "detect/keep_choice.h"

#include <algorithm>
#include <vector>

namespace vellicor {
namespace {

// Whether a should stay rather than b under rule, before the walk order decides.
bool keepsBefore(const TFileItem& a, const TFileItem& b, KeepRule rule) {
    switch (rule) {
    case KeepRule::First:
        return false;
    case KeepRule::Oldest:
        return a.ModTime < b.ModTime;
    case KeepRule::Newest:
        return a.ModTime > b.ModTime;
    case KeepRule::ShortestPath:
        return a.Path.size() < b.Path.size();
    case KeepRule::LongestPath:
        return a.Path.size() > b.Path.size();
    }
    return false;
}

// How long a file may outlive its copies: a live file as long as its user keeps it; a Trash's
// or a read-only snapshot's until the Trash is emptied or the snapshot rotated away; a file
// deleted while open only until its last opener closes it.
int lifespan(const TFileItem& item) {
    if (item.DeletedWhileOpen) return 0;
    if (item.InTrash || item.InSnapshot) return 1;
    return 2;
}

// avoidShortLived: a file that cannot outlive its copies stays only when none of its set can.
bool keepsBeforeOrEarlier(const TFileItem& a, const TFileItem& b, KeepRule rule,
                          bool avoidShortLived) {
    if (avoidShortLived && lifespan(a) != lifespan(b)) return lifespan(a) > lifespan(b);
    if (a.Protected != b.Protected) return a.Protected;
    if (keepsBefore(a, b, rule)) return true;
    if (keepsBefore(b, a, rule)) return false;
    return a.WalkIndex < b.WalkIndex;
}

// Relinks the group as the others in walk order, then kept.
void relink(TFileList& copyGroup, TFileItem& kept) {
    std::vector<TFileItem*> others;
    for (TFileItem* item = copyGroup.First(); item;) {
        TFileItem* const next = item->Next;
        copyGroup.Unlink(*item);
        if (item != &kept) others.push_back(item);
        item = next;
    }
    std::stable_sort(others.begin(), others.end(), [](const TFileItem* a, const TFileItem* b) {
        return a->WalkIndex < b->WalkIndex;
    });
    for (TFileItem* item : others) copyGroup.Append(*item);
    copyGroup.Append(kept);
}

} // namespace

bool anyProtected(const TFileList& copyGroup) {
    for (const TFileItem* item = copyGroup.First(); item; item = item->Next)
        if (item->Protected) return true;
    return false;
}

void rankCopyGroup(TFileList& copyGroup, KeepRule rule) {
    if (!copyGroup.First()) return;
    // The rule first keeps what copy grouping chose; the hand-over then leaves alone the copies
    // of a kept file that cannot outlive them (in a Trash, in a snapshot, deleted while open),
    // and says why.
    const bool avoidShortLived = rule != KeepRule::First || anyProtected(copyGroup);
    TFileItem* kept = copyGroup.Last();
    for (TFileItem* item = copyGroup.First(); item != copyGroup.Last(); item = item->Next)
        if (keepsBeforeOrEarlier(*item, *kept, rule, avoidShortLived)) kept = item;
    // Starting from the last record, ties leave copy grouping's choice in place, also for
    // records with no walk place of their own.
    relink(copyGroup, *kept);
}

void rankCopyGroups(TFileTree& copyTree, KeepRule rule) {
    for (TFileGroup* group = copyTree.First(); group; group = group->Next)
        rankCopyGroup(group->Files, rule);
}

void makeKept(TFileList& copyGroup, TFileItem& item) {
    relink(copyGroup, item);
}

} // namespace vellicor
