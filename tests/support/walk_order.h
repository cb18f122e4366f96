// The order the folder walk must give, found without the walk's code: depth first, each folder's
// entries as readdir delivers them, regular files only, one folder open at a time.
#pragma once

#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vellicor::testing {

// One folder's folders and regular files in readdir's order, as paths and whether a folder.
inline std::vector<std::pair<std::string, bool>> walkedEntriesOf(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw std::runtime_error("the walk-order oracle cannot open " + folder);
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            entries.emplace_back(path, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    return entries;
}

// The regular files below top, as full paths, in the order the walk meets them.
inline std::vector<std::string> filesInWalkOrder(const std::string& top) {
    std::vector<std::string> files;
    std::vector<std::pair<std::vector<std::pair<std::string, bool>>, size_t>> stack;
    stack.emplace_back(walkedEntriesOf(top), 0);
    while (!stack.empty()) {
        auto& [entries, next] = stack.back();
        if (next == entries.size()) {
            stack.pop_back();
            continue;
        }
        const auto [path, isFolder] = entries[next++];
        if (isFolder)
            stack.emplace_back(walkedEntriesOf(path), 0);
        else
            files.push_back(path);
    }
    return files;
}

} // namespace vellicor::testing
