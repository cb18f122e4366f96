// Writing the copy groups as raw bytes, never re-encoded.
#include "cli/listing.h"

#include <string_view>

namespace vellicor::cli {
namespace {

bool writePath(std::string_view path, char end, std::FILE* out) {
    return std::fwrite(path.data(), 1, path.size(), out) == path.size() &&
           std::fputc(end, out) != EOF;
}

bool writeGroup(const TFileGroup& group, char end, std::FILE* out) {
    const TFileItem* kept = group.Files.Last();
    if (!kept) return true;
    bool ok = writePath(kept->Path, end, out);
    for (const TFileItem* copy = group.Files.First(); ok && copy != kept; copy = copy->Next)
        ok = writePath(copy->Path, end, out);
    return ok && std::fputc(end, out) != EOF;
}

} // namespace

bool writeCopyGroups(const TFileTree& copyTree, bool nullSeparated, std::FILE* out) {
    const char end = nullSeparated ? '\0' : '\n';
    bool ok = true;
    for (const TFileGroup* group = copyTree.First(); ok && group; group = group->Next)
        ok = writeGroup(*group, end, out);
    return std::fflush(out) == 0 && ok && !std::ferror(out);
}

} // namespace vellicor::cli
