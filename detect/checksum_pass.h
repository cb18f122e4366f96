// The checksum pass: every file that has a file of the same size to match is read and compared
// byte for byte with them, and gets its byte sum.
#pragma once

#include "catalogue/file_list.h"
#include "detect/size_index.h"
#include "readouts/run_context.h"

#include <cstdint>

namespace vellicor {

// The gauge's percentage after a file: the share of total hashed so far, formed in 80-bit
// extended precision and truncated, so 53 of 100 gives 52. With nothing to hash (every file
// empty) it is 0 until the pass has handled its last file, then 100.
int hashedPercent(int64_t hashed, int64_t total, bool lastFile);

// Splits the files of every size that several share into sets of identical contents, comparing
// their bytes (see SameContentSplitter): every record with an identical file of its size gets
// a ContentClass shared with it and its byte sum in CheckSum. A file alone in its size, or one
// that differs early from every file of its size, is not read whole and keeps CheckSum 0; an
// empty file is never opened. A file that cannot be read as recorded is marked Unreadable and
// reported; the pass goes on. After each file, in walk order, the gauge shows hashedPercent and
// the status text names the file; while the worker waits on a file being read, the gauge also
// counts the bytes of it read so far (never going back), the status text names it, and the
// compared pair shows it beside a file it is being compared with. sizes counts fileList.
// Raises RangeError for more than 2^31 - 1 records.
void compareSameSizeFiles(TFileList& fileList, const SizeIndex& sizes, RunContext& context);

} // namespace vellicor
