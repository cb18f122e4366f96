// Copy grouping: the sets of identical files of each size group, moved into CopyTree.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/run_context.h"

namespace vellicor {

// For each size group of fileTree, in order: each record still there, in turn the reference,
// takes every later record of equal CheckSum that CompareFiles finds identical; the copies,
// in the order found, and then the reference form a new group of copyTree. Records marked
// Unreadable, or that the checksum pass found to have no identical partner, are neither
// references nor candidates. Writes the two status texts per copy group.
void groupCopies(TFileTree& fileTree, TFileTree& copyTree, RunContext& context);

} // namespace vellicor
