// The user's choices on the records: kept, spared, protected by folder.
#include "results/choices.h"

#include "catalogue/checked.h"
#include "detect/keep_choice.h"

namespace vellicor {
namespace {

// The byte after the folder's name must be a slash: "/a/b" covers "/a/b/c" but not "/a/bc", nor
// "/a/b" itself. Except for "/", folder must come without a trailing slash.
bool below(std::string_view path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

} // namespace

CopyChoice choiceOn(const TFileItem& copy) {
    if (copy.Protected) return CopyChoice::Protected;
    if (copy.Spared) return CopyChoice::Spared;
    return CopyChoice::ActOn;
}

void makeKept(TFileList& copyGroup, TFileItem& item) {
    keepLast(copyGroup, item);
}

void spare(TFileItem& copy) {
    copy.Spared = true;
}

int64_t protectBelow(TFileTree& copyTree, const std::string& folder, KeepRule rule) {
    int64_t marked = 0;
    for (TFileGroup* group = copyTree.First(); group; group = group->Next) {
        bool gained = false;
        for (TFileItem* item = group->Files.First(); item; item = item->Next) {
            // Records marked earlier are passed over, so a second call for the same folder returns
            // 0 and ranks no set again.
            if (item->Protected || !below(item->Path, folder)) continue;
            item->Protected = true;
            gained = true;
            marked = checkedAdd(marked, 1);
        }
        // Ranked once the walk over the records is done, since ranking may move records in the
        // list whose Next pointers that walk follows.
        if (gained) rankCopyGroup(group->Files, rule);
    }
    return marked;
}

std::string folderOf(std::string_view path) {
    // "/a/b" gives "/a"; for "/a" the cut is at 0 and would leave an empty text, so the root is
    // named outright.
    const size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return ".";
    return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

} // namespace vellicor
