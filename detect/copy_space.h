// What the copies that will be acted on hold: how many, in how many groups, how many bytes,
// and whether some have other names, so that their space is freed only with the last name.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>

namespace vellicor {

struct CopySpace {
    int64_t groups = 0; // groups with at least one copy to act on
    int64_t copies = 0;
    int64_t bytes = 0;
    bool upTo = false; // some copy has other hard links: bytes is what acting frees at most
};

// The copies of one group (its records but the last) that will be acted on (see actedOn).
CopySpace copySpace(const TFileList& copyGroup);
// The same over every group of a copy tree.
CopySpace copySpace(const TFileTree& copyTree);

} // namespace vellicor
