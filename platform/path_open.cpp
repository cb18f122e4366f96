// Component-wise path resolution without following links.
#include "platform/path_open.h"

#include <cerrno>
#include <fcntl.h>
#include <string>

namespace vellicor {

ParentFolder openParentNoFollow(std::string_view path) {
    ParentFolder result;
    const size_t cut = path.rfind('/');
    result.leaf = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (result.leaf.empty() || result.leaf == "." || result.leaf == "..") {
        result.error = EINVAL;
        return result;
    }
    const bool absolute = !path.empty() && path.front() == '/';
    UniqueFd folder(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        result.error = errno;
        return result;
    }
    std::string_view rest =
        cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
    std::string name;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        name.assign(part);
        UniqueFd next(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            result.error = errno;
            return result;
        }
        folder = std::move(next);
    }
    result.fd = std::move(folder);
    return result;
}

} // namespace vellicor
