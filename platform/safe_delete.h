// Checking that a recorded file is still the file the walk saw, and removing it only then,
// with every folder of its path opened without following links.
#pragma once

#include "catalogue/file_list.h"

#include <string>

namespace vellicor {

// Whether a recorded file may be acted on. problem is a phrase that reads after the file's
// role ("the copy" / "the file that stays"), e.g. "has changed since the scan".
struct FileCheck {
    bool ok = false;
    std::string problem;
};

// The file named by item's Path still exists as a regular file with the recorded device, inode,
// size, modification time and change time.
FileCheck checkUnchanged(const TFileItem& item);

// Removes the file named by item's Path when checkUnchanged would pass: the check and the
// unlinkat use the same folder descriptor, so a folder swapped for a link after the check
// cannot redirect the removal.
FileCheck unlinkUnchanged(const TFileItem& item);

} // namespace vellicor
