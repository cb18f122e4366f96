// The checksum pass: the byte sum of every file that has a file of the same size to match.
#pragma once

#include "catalogue/file_list.h"
#include "detect/run_context.h"

#include <cstdint>

namespace vellicor {

// The gauge's percentage after a file: the share of total hashed so far, formed in 80-bit
// extended precision and truncated, so 53 of 100 gives 52. With nothing to hash (every file
// empty) it is 0 until the pass has handled its last file, then 100.
int hashedPercent(int64_t hashed, int64_t total, bool lastFile);

// Sets CheckSum of every record of fileList that shares its size with another record; the
// others keep 0, as does every empty file. A file that cannot be read as recorded is marked
// Unreadable and reported; the pass goes on. After each file the gauge shows hashedPercent and
// the status text names the file. Raises RangeError for more than 2^31 - 1 records.
void hashFiles(TFileList& fileList, RunContext& context);

} // namespace vellicor
