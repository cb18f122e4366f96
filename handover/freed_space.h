// Whether a copy's blocks come back when its last name goes, as far as its extents tell: where
// a file system can share extents (btrfs, xfs, overlays over them, CIFS) FIEMAP says whether
// any is shared; FUSE and NFS cannot say.
#pragma once

#include "handover/handover.h"

#include <cstdint>

namespace vellicor {

// Certain, SharedExtents or Unknown for the open file fd of size bytes.
Freeing extentsFreeing(int fd, uint64_t size);

} // namespace vellicor
