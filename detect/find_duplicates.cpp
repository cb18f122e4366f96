// FindDuplicates: the steps of a scan run after the walk.
//
// The stages, each a function over the catalogue, in order:
//   0. SizeIndex (size_index): the distinct sizes and how many files have each, counted once
//      for the two stages that need them.
//   1. compareSameSizeFiles (checksum_pass): reader threads (parallel_split) take each size
//      that several files share and split its files into sets of identical contents
//      (same_content), every read asking for a 64 KiB block or what the file has left. Files
//      of up to a block are read whole in one read. A size of few larger files is read side
//      by side on one reader (side_by_side): the first block, then the last pages, then block
//      after block, comparing every chunk byte for byte and dropping each file as soon as it
//      differs from every other. A size of more files goes in shared steps: each step reads
//      one range of every file still in question, the files shared out among the readers,
//      and meets them by their bytes; small sets that still agree go on side by side, each on
//      one reader. A file alone in its size is never opened, an empty one never either, and
//      a file that differs from every other file of its size at byte d is read to max(64 KiB,
//      2d) and its last page. Files are held open from their first read to their last while
//      they fit the reader's share of descriptors, and read in chunks, so memory does not grow
//      with file size. Files with an identical partner share a ContentClass and carry their
//      byte sum in CheckSum. This thread meanwhile hands out the gauge, the status text and
//      the compared pair in walk order, also while it waits on a long read.
//   2. groupBySize (size_grouping): FileList is emptied into FileTree, one group per distinct
//      size, groups in the order their size first occurs, records in walk order.
//   3. groupCopies (copy_grouping): one pass over each size group gathers the sets the
//      comparison found (CompareFiles answers from them); each set's later records, then its
//      first (the file that stays), form one group of CopyTree. No group is ever removed from
//      FileTree.
//   4. rankCopyGroups (keep_choice): the run's KeepRule, protected files first, picks the file
//      that stays; with the plain rule and nothing protected the groups stay as formed.
//   5. fillResultsTable and 6. writeSummary (results_table): one row per copy group, listing
//      the copies that will be acted on, then the closing status text.
// Records are never copied: each is moved with Unlink and Append, so at every moment it is in
// exactly one list (FileList, a size group or a copy group).
//
// Expected failures are results, not errors: a file that cannot be opened or no longer holds
// the bytes the walk recorded (vanished, replaced, resized, read error) is marked Unreadable,
// reported once through ReadOuts::leftOut in its turn, and stays in its size group, compared
// with nothing; the run goes on to its summary. An open refused for want of descriptors waits
// for one of the run's own to come back, or a bounded time, before it counts as a failure.
//
// Everything else raises and ends the run where it stands: ScanStopped (checked between files
// and between read chunks), IntegerOverflow or RangeError from a checked count, bad_alloc. The
// reader threads are stopped and joined before the failure leaves the checksum pass. What
// holds then: every record is still in exactly one list of the catalogue, and every copy group
// in CopyTree has its reference last. The worker clears the catalogue after such a failure.
//
// Runs on the worker's thread, which alone writes the read-outs; the reader threads touch
// only the records of the sizes they split, and hand them back under a lock.
#include "detect/find_duplicates.h"

#include "detect/checksum_pass.h"
#include "detect/copy_grouping.h"
#include "detect/keep_choice.h"
#include "detect/results_table.h"
#include "detect/size_grouping.h"
#include "detect/size_index.h"

namespace vellicor {

void FindDuplicates(TFileList& fileList, TFileTree& fileTree, TFileTree& copyTree,
                    RunContext& context) {
    const SizeIndex sizes(fileList);
    compareSameSizeFiles(fileList, sizes, context);
    groupBySize(fileList, sizes, fileTree, context.readOuts);
    groupCopies(fileTree, copyTree, context);
    rankCopyGroups(copyTree, context.keep);
    fillResultsTable(copyTree, context.readOuts);
    writeSummary(copyTree, context.readOuts);
}

} // namespace vellicor
