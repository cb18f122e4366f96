// Copy grouping: the sets of identical files of each size group, moved into CopyTree.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/run_context.h"

namespace vellicor {

// For each size group of fileTree, in order, one pass: the records that the comparison put in
// one set (one ContentClass) form a copy group of copyTree, the sets in the order of their
// first record; in each, the later records in group order (the copies, each confirmed with
// CompareFiles) and then the first (the reference, the file that stays). Records marked
// Unreadable, or that have no identical partner, stay in their size group. Writes the two
// status texts per copy group, as a reference-by-reference scan of the group would.
void groupCopies(TFileTree& fileTree, TFileTree& copyTree, RunContext& context);

} // namespace vellicor
