// CompareFiles: whether two records of one size hold the same bytes.
#pragma once

#include "catalogue/file_list.h"
#include "detect/run_context.h"

#include <string>

namespace vellicor {

enum class Comparison { Identical, Different, FirstUnreadable, SecondUnreadable };

struct CompareOutcome {
    Comparison result;
    std::string reason; // why the unreadable side could not be read; empty otherwise
};

// a and b must have the same Size. Shows the pair (a.Path, b.Path) while it reads, both files
// open at once, chunk by chunk, up to the first difference; then clears the pair. A side that
// cannot be opened or no longer holds exactly Size bytes is that side's unreadable result. Two
// empty files are identical without being opened: there is nothing to read. Raises ScanStopped
// between chunks once a stop is requested, leaving the pair shown.
CompareOutcome CompareFiles(const TFileItem& a, const TFileItem& b, RunContext& context);

} // namespace vellicor
