// Resolving a recorded path without following links, so that a folder swapped for a link
// cannot redirect an open or a deletion, and paths beyond PATH_MAX work.
#pragma once

#include "platform/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor {

struct ParentFolder {
    UniqueFd fd;           // the folder that holds the leaf; invalid on failure
    std::string_view leaf; // the last component of the path
    int error = 0;         // errno when fd is invalid
};

// Opens every folder of path from the top ("/" for an absolute path, the working folder for a
// relative one) with O_DIRECTORY|O_NOFOLLOW. The leaf is a view into path.
ParentFolder openParentNoFollow(std::string_view path);

struct BeneathOpen {
    UniqueFd fd;
    int error = 0; // errno when fd is invalid
};

enum class Resolution : uint8_t {
    Kernel,        // openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, if the kernel has it
    ComponentWise, // one openat(O_NOFOLLOW) per folder, as on kernels without openat2
};

// Opens relative (no leading "/") below the folder open as top, following no link on the way
// nor at the end and never leaving top: a ".." is refused, a link gives ELOOP. flags are
// openat's (O_CLOEXEC and O_NOFOLLOW are added). Paths of PATH_MAX or more are resolved in
// pieces below PATH_MAX, each from the folder the last one reached.
BeneathOpen openBeneath(int top, std::string_view relative, int flags,
                        Resolution resolution = Resolution::Kernel);

// A folder held open that paths are confined to: a path that begins with path and a "/" is
// opened below fd and nowhere else.
struct HeldRoot {
    std::string path; // absolute, without a trailing "/"; "/" for the root folder
    int fd = -1;      // not owned; -1 where only the path is matched
};

// The part of path below root, when path is root followed by "/" and more; nullopt otherwise.
std::optional<std::string_view> pathBelow(std::string_view root, std::string_view path);

// The root path lies below nearest (the longest that matches), or nullptr.
const HeldRoot* nearestRoot(const std::vector<HeldRoot>& roots, std::string_view path);

// With no roots, openParentNoFollow(path). Otherwise the folder that holds path's leaf,
// opened with openBeneath from the nearest root, so that no link and no ".." leads out of
// it; EXDEV when path lies below no root. The leaf is a view into path.
ParentFolder openParentWithin(const std::vector<HeldRoot>& roots, std::string_view path);

} // namespace vellicor
