// FindDuplicates: the steps of a scan run after the walk.
//
// The stages, each a function over the catalogue, in order:
//   1. hashFiles (checksum_pass): reader threads (parallel_split) take each size that several
//      files share and split its files into sets of identical contents (same_content): first
//      by their first page, then by their last page, then by reading the remaining candidates
//      whole, side by side, chunk by chunk, comparing every chunk byte for byte. A file alone
//      in its size is never opened, an empty one never either, and a file that differs early
//      from every other file of its size costs one page. Each file is read whole at most once,
//      in chunks, so memory does not grow with file size. Files with an identical partner
//      share a ContentClass and carry their byte sum in CheckSum. This thread meanwhile hands
//      out the gauge and the status text file by file in walk order.
//   2. groupBySize (size_grouping): FileList is emptied into FileTree, one group per distinct
//      size, groups in the order their size first occurs, records in walk order.
//   3. groupCopies (copy_grouping): in each size group, each remaining record in turn looks for
//      later records of equal CheckSum that CompareFiles (compare_files) finds identical, from
//      the comparison already made; the copies, in the order found, then that record (the file
//      that stays) form one group of CopyTree. No group is ever removed from FileTree.
//   4. fillResultsTable and 5. writeSummary (results_table): one row per copy group, then the
//      closing status text.
// Records are never copied: each is moved with Unlink and Append, so at every moment it is in
// exactly one list (FileList, a size group, a copy group, or for the span of one reference a
// local list of its copies, see copy_grouping).
//
// Expected failures are results, not errors: a file that cannot be opened or no longer holds
// the bytes the walk recorded (vanished, replaced, resized, read error) is marked Unreadable,
// reported once through ReadOuts::leftOut in its turn, and stays in its size group,
// compared with nothing; the run goes on to its summary.
//
// Everything else raises and ends the run where it stands: ScanStopped (checked between files
// and between read chunks), IntegerOverflow or RangeError from a checked count, bad_alloc. The
// reader threads are stopped and joined before the failure leaves hashFiles. What holds then:
// every record is still in exactly one list of the catalogue, and every copy group in CopyTree
// has its reference last. The worker clears the catalogue after such a failure all the same.
//
// Runs on the worker's thread, which alone writes the read-outs; the reader threads touch
// only the records of the sizes they split, and hand them back under a lock.
#include "detect/find_duplicates.h"

#include "detect/checksum_pass.h"
#include "detect/copy_grouping.h"
#include "detect/results_table.h"
#include "detect/size_grouping.h"

namespace vellicor {

void FindDuplicates(TFileList& fileList, TFileTree& fileTree, TFileTree& copyTree,
                    RunContext& context) {
    hashFiles(fileList, context);
    groupBySize(fileList, fileTree, context.readOuts);
    groupCopies(fileTree, copyTree, context);
    fillResultsTable(copyTree, context.readOuts);
    writeSummary(copyTree, context.readOuts);
}

} // namespace vellicor
