// The partition of a set of copies by the user's choices, and the plan of a whole table: how
// many sets and copies will be acted on, how many are left alone, and the bytes they hold,
// with whether some have other names, so that their space is freed only with the last name.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>
#include <vector>

namespace vellicor {

// A set (a copy group) as the choices split it: the file that stays (its last record), the
// copies acted on and those left alone (protected or spared, see choiceOn), each in group
// order, and what the copies acted on hold. Item is TFileItem or const TFileItem, as the
// group given.
template <class Item> struct BasicSetParts {
    Item* kept = nullptr; // null for an empty group
    std::vector<Item*> copies;
    std::vector<Item*> leftAlone;
    int64_t copyBytes = 0;
    bool upTo = false; // some copy acted on has other names: copyBytes is what acting frees at most
};
using SetParts = BasicSetParts<const TFileItem>;

SetParts partsOf(const TFileList& copyGroup);
BasicSetParts<TFileItem> partsOf(TFileList& copyGroup);

struct TablePlan {
    int64_t sets = 0;        // sets with a copy: every group but an empty or lone record
    int64_t setsActedOn = 0; // sets with at least one copy acted on
    int64_t copies = 0;      // copies acted on
    int64_t leftAlone = 0;   // copies left alone by choice
    int64_t bytes = 0;       // what the copies acted on hold
    bool upTo = false;       // some copy acted on has other names: bytes is at most freed
    // Every copy the hand-over takes in its turn: those it acts on and those it leaves alone.
    int64_t allCopies() const;
};

TablePlan planOf(const TFileList& copyGroup);
// The same over every group of a copy tree.
TablePlan planOf(const TFileTree& copyTree);

} // namespace vellicor
