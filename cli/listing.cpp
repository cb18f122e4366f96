// Writing the copy groups as raw bytes, never re-encoded.
#include "cli/listing.h"

#include "results/choices.h"
#include "results/partition.h"

namespace vellicor::cli {
namespace {

// A name may itself hold a newline, and it goes out unchanged; only the NUL ending keeps such a
// listing unambiguous.
bool writePath(std::string_view path, char end, std::FILE* out) {
    return std::fwrite(path.data(), 1, path.size(), out) == path.size() &&
           std::fputc(end, out) != EOF;
}

bool writeGroup(const SetParts& parts, char end, std::FILE* out) {
    // Having nothing to list counts as success. Returning false here would end the whole listing
    // in writeCopyGroups.
    if (!parts.kept || parts.copies.empty()) return true;
    bool ok = writePath(parts.kept->Path, end, out);
    for (const TFileItem* copy : parts.copies) ok = ok && writePath(copy->Path, end, out);
    // This second end character, straight after the one of the last path, is what makes the empty
    // line between sets.
    return ok && std::fputc(end, out) != EOF;
}

std::string whyLeftAlone(const TFileItem& file) {
    return choiceOn(file) == CopyChoice::Protected ? "below a protected folder"
                                                   : "left alone as asked";
}

} // namespace

bool writeCopyGroups(const TFileTree& copyTree, bool nullSeparated, std::FILE* out) {
    const char end = nullSeparated ? '\0' : '\n';
    bool ok = true;
    for (const TFileGroup* group = copyTree.First(); ok && group; group = group->Next)
        ok = writeGroup(partsOf(group->Files), end, out);
    // The flush runs even after a failed write, and its own failure counts too, since buffered
    // output can fail this late.
    return std::fflush(out) == 0 && ok && !std::ferror(out);
}

void noteLeftAlone(const TFileTree& copyTree, const std::function<void(std::string_view)>& say) {
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        const SetParts parts = partsOf(group->Files);
        if (!parts.kept || parts.leftAlone.empty()) continue;
        // With no copies the set is missing from the listing, so one note says so for the whole
        // set. The notes per file below follow in either case.
        if (parts.copies.empty()) {
            say("note: " + std::string(parts.kept->Path) + " and its " +
                std::to_string(parts.leftAlone.size()) +
                (parts.leftAlone.size() == 1 ? " copy are" : " copies are") +
                " all left alone; the set is not listed");
        }
        for (const TFileItem* file : parts.leftAlone)
            say("note: " + std::string(file->Path) + ": " + whyLeftAlone(*file) +
                "; it stays beside " + std::string(parts.kept->Path));
    }
}

} // namespace vellicor::cli
