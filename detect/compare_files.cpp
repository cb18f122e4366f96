// CompareFiles, answered from the side-by-side comparison of the checksum pass.
#include "detect/compare_files.h"

#include <cassert>

namespace vellicor {

bool CompareFiles(const TFileItem& a, const TFileItem& b, ReadOuts& readOuts) {
    assert(a.Size == b.Size && "only records of one size are compared");
    readOuts.setComparedPair(a.Path, b.Path);
    const bool identical = a.ContentClass != 0 && a.ContentClass == b.ContentClass;
    readOuts.setComparedPair("", "");
    return identical;
}

} // namespace vellicor
