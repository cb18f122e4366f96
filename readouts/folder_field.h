// How the FOLDERs reach a scan run: the folder field's text, which always ends in one "/", and
// the chosen folders. Both front ends hand them over through folderInput, the worker takes them
// through runFolders, and walkRoot is the one place that knows about trailing "/"s.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellicor {

// A FOLDER as a scan run walks it: without its trailing "/"s, so "/" itself is "" (the walk
// joins "/" and a name onto it) and "/a//" is "/a".
std::string walkRoot(std::string_view folder);
std::vector<std::string> walkRoots(const std::vector<std::string>& folders);

// The folder field's text for folder: its walk root and one "/" ("/" stays "/").
std::string folderFieldText(std::string_view folder);

// The root a scan run takes from the folder field: every character but the last, which is the
// "/" the field always ends in.
std::string rootOfFolderField(std::string_view text);

// What a front end hands the worker for its FOLDERs: the first one's folder field text, and
// all of them as ScanChoices::folders when there are several (one alone is the field's).
struct FolderInput {
    std::string fieldText;
    std::vector<std::string> folders;
};
FolderInput folderInput(const std::vector<std::string>& folders);

// The FOLDERs of a scan run as it walks them: the chosen ones, or else the folder field's root.
std::vector<std::string> runFolders(const std::vector<std::string>& chosen,
                                    std::string_view fieldText);

} // namespace vellicor
