// CompareFiles: whether two records of one size hold the same bytes.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"

namespace vellicor {

// The bytes were compared in the checksum pass, where the files of one size were read side by
// side chunk by chunk; this shows the pair while it answers from that comparison, then clears
// the pair. Files with no identical partner (ContentClass 0) are never identical.
bool CompareFiles(const TFileItem& a, const TFileItem& b, ReadOuts& readOuts);

} // namespace vellicor
