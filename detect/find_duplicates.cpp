// FindDuplicates: the steps of a scan run after the walk.
//
// The stages, each a function over the catalogue, in order of rising cost per file:
//   1. hashFiles (checksum_pass): the byte sum of each file in FileList, in walk order. A file
//      whose size no other file shares cannot have a copy and is not read; nor is an empty one.
//      Files are read in chunks of context.chunkSize into one buffer, so memory does not grow
//      with file size. The gauge and the status text follow each file.
//   2. groupBySize (size_grouping): FileList is emptied into FileTree, one group per distinct
//      size, groups in the order their size first occurs, records in walk order.
//   3. groupCopies (copy_grouping): in each size group, each remaining record in turn looks for
//      later records of equal CheckSum that CompareFiles (compare_files) finds identical; the
//      copies, in the order found, then that record (the file that stays) form one group of
//      CopyTree. Records never leave FileTree otherwise, and no group is removed from it.
//   4. fillResultsTable and 5. writeSummary (results_table): one row per copy group, then the
//      closing status text.
// Records are never copied: each is moved with Unlink and Append, so at every moment it is in
// exactly one list (FileList, a size group, a copy group, or for the span of one reference a
// local list of its copies, see copy_grouping).
//
// Expected failures are results, not errors: a file that cannot be opened or no longer holds
// the bytes the walk recorded (vanished, replaced, resized, read error) is marked Unreadable,
// reported once through ReadOuts::fileUnreadable, and stays in its size group, compared with
// nothing further; the run goes on to its summary.
//
// Everything else raises and ends the run where it stands: ScanStopped (checked between files
// and between read chunks), IntegerOverflow or RangeError from a checked count, bad_alloc.
// What holds then: every record is still in exactly one list of the catalogue, every copy
// group in CopyTree has its reference last (the copies of a reference join CopyTree only
// together with it), and the compared pair still shows the two files if the failure came
// inside CompareFiles. The worker clears the catalogue after such a failure all the same.
//
// Runs on the worker's thread; it shares nothing with other threads but the read-outs, which
// are the receiver's to carry across.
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
