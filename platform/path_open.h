// Resolving a recorded path without following links, one folder at a time, so that a folder
// swapped for a link cannot redirect an open or a deletion, and paths beyond PATH_MAX work.
#pragma once

#include "platform/unique_fd.h"

#include <string_view>

namespace vellicor {

struct ParentFolder {
    UniqueFd fd;           // the folder that holds the leaf; invalid on failure
    std::string_view leaf; // the last component of the path
    int error = 0;         // errno when fd is invalid
};

// Opens every folder of path from the top ("/" for an absolute path, the working folder for a
// relative one) with O_DIRECTORY|O_NOFOLLOW. The leaf is a view into path.
ParentFolder openParentNoFollow(std::string_view path);

} // namespace vellicor
