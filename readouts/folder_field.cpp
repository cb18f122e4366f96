// The trailing "/" rule, and the two ways into a scan run that rest on it.
#include "readouts/folder_field.h"

namespace vellicor {

// Turns folders as given into walk roots, and carries them through the field text and back.
// folderInput builds what is handed over and runFolders undoes it, so both must agree on the
// single closing "/".
std::string walkRoot(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder);
}

std::vector<std::string> walkRoots(const std::vector<std::string>& folders) {
    std::vector<std::string> roots;
    roots.reserve(folders.size());
    for (const std::string& folder : folders) roots.push_back(walkRoot(folder));
    return roots;
}

std::string folderFieldText(std::string_view folder) {
    return walkRoot(folder) + '/';
}

std::string rootOfFolderField(std::string_view text) {
    // Takes off one character only: "/a/" gives "/a", "/" gives "".
    if (!text.empty()) text.remove_suffix(1);
    return std::string(text);
}

FolderInput folderInput(const std::vector<std::string>& folders) {
    if (folders.empty()) return {};
    // A single folder leaves the list empty, which sends runFolders to the field text: "/a//"
    // travels as "/a/" and comes out as "/a".
    return {folderFieldText(folders.front()),
            folders.size() > 1 ? folders : std::vector<std::string>{}};
}

std::vector<std::string> runFolders(const std::vector<std::string>& chosen,
                                    std::string_view fieldText) {
    if (!chosen.empty()) return walkRoots(chosen);
    return {rootOfFolderField(fieldText)};
}

} // namespace vellicor
