// Which file of each set of copies stays: the kept file stands last in its copy group, chosen
// by the run's KeepRule with files below a protected folder ranked above any rule and, but
// for the plain rule first, files that cannot outlive their copies below every other: those in
// a Trash or a read-only snapshot, and below them a file deleted while open.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/scan_choices.h"

namespace vellicor {

// Puts the kept file of copyGroup last and the others before it in walk order (WalkIndex).
// The kept file is the best by rule among the group's Protected files if it has any, else
// among all; ties fall back to the earliest in walk order. With KeepRule::First and nothing
// Protected the group is left exactly as copy grouping formed it; otherwise a file InTrash or
// InSnapshot is kept only when every file of the group is one or DeletedWhileOpen, and a file
// DeletedWhileOpen only when all are, whatever their protection. May be called again at any
// time after the run, when protection or the rule changes.
void rankCopyGroup(TFileList& copyGroup, KeepRule rule);
void rankCopyGroups(TFileTree& copyTree, KeepRule rule);

// Makes item (a record of copyGroup) the kept one, whatever the rule: the user's own pick.
// The others stand before it in walk order.
void makeKept(TFileList& copyGroup, TFileItem& item);

// Whether a copy (a record of a group other than its last) will be acted on: not below a
// protected folder and not spared by the user.
inline bool actedOn(const TFileItem& copy) {
    return !copy.Protected && !copy.Spared;
}

} // namespace vellicor
