// CompareFiles: whether two records of one size hold the same bytes.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"

namespace vellicor {

// The bytes were compared in the checksum pass (SideBySideComparison, where the files of one
// size are read side by side chunk by chunk); this answers from the sets it found, showing the
// pair while it answers. Files with no identical partner (ContentClass 0) are never identical.
bool CompareFiles(const TFileItem& a, const TFileItem& b, ReadOuts& readOuts);

} // namespace vellicor
