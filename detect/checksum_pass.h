// The checksum pass: the byte sum of every file that has a file of the same size to match.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/run_context.h"

#include <cstdint>

namespace vellicor {

// The gauge's percentage after a file: the share of total hashed so far, formed in 80-bit
// extended precision and truncated, so 53 of 100 gives 52. With nothing to hash (every file
// empty) it is 0 until the pass has handled its last file, then 100.
int hashedPercent(int64_t hashed, int64_t total, bool lastFile);

// Gives every record of fileList that has an identical file of the same size a ContentClass
// shared with it and its byte sum in CheckSum (see SameContentSplitter): a file alone in its
// size, or one that differs early from every file of its size, is not read whole and keeps
// CheckSum 0; an empty file is never opened. A file that cannot be read as recorded is marked
// Unreadable and reported; the pass goes on. After each file, in walk order, the gauge shows
// hashedPercent and the status text names the file. Raises RangeError for more than 2^31 - 1
// records.
void hashFiles(TFileList& fileList, RunContext& context);

} // namespace vellicor
