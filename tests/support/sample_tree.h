// A small tree of two copy groups for the hand-over's fault tests, and what must hold of it
// after any fault and recover: every name holds its bytes or its group's kept file does, a
// trashed copy has a whole Trash entry, nothing stays under a private name.
#pragma once

#include "handover/handover.h"
#include "platform/unique_fd.h"
#include "support/killed_run.h"
#include "support/temp_tree.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor::testing {

struct Original {
    std::string bytes;
};

// The tree below mount/cut (mount: the top of its file system, or any folder): two groups, three
// copies in two folders, two of them of one name (so that the second takes the Trash entry
// "photo.<16 hex>"); the home given as homeOnMount says, in mount/cut/home or elsewhere. durable:
// flushed before the hand-over starts, as a power cut test needs.
struct SampleTree {
    std::string mount, root, home, trash;
    std::map<std::string, Original> originals; // relative to root
    TFileTree copyTree;

    SampleTree(const std::string& mountPoint, bool homeOnMount, const std::string& elsewhere,
               bool durable = true)
        : mount(mountPoint), root(mountPoint + "/cut/tree"),
          home(homeOnMount ? mountPoint + "/cut/home" : elsewhere) {
        trash = homeOnMount ? home + "/Trash" : mount + "/.Trash-" + std::to_string(::geteuid());
        const std::string photo = patternBytes(9000, 21);
        const std::string other = patternBytes(3000, 22);
        originals = {{"a/photo", {photo}},
                     {"b/photo", {photo}},
                     {"k/photo", {photo}},
                     {"a/other", {other}},
                     {"k/other", {other}}};
        for (const auto& [name, original] : originals) {
            std::filesystem::create_directories(
                std::filesystem::path(root + "/" + name).parent_path());
            std::ofstream(root + "/" + name, std::ios::binary) << original.bytes;
        }
        std::filesystem::create_directories(home);
        for (const char* group : {"photo", "other"}) {
            TFileList& files = copyTree.AddGroup().Files;
            for (const char* folder : {"a", "b"})
                if (originals.contains(std::string(folder) + "/" + group))
                    record(files, root + "/" + folder + "/" + group);
            record(files, root + "/k/" + group);
        }
        // What the hand-over finds must be on the disk before it starts.
        const UniqueFd fd(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (durable) ::syncfs(fd.get());
    }
    void remove() const {
        std::filesystem::remove_all(mount + "/cut");
        std::filesystem::remove_all(mount + "/.Trash-" + std::to_string(::geteuid()));
        if (!home.starts_with(mount)) std::filesystem::remove_all(home);
    }
};

inline std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline bool isPrivate(const std::string& name) {
    return name.starts_with(".vellicor-");
}

// Every Trash entry whole, and which original each names (by its path below root).
inline std::map<std::string, std::string> trashEntries(const SampleTree& tree,
                                                       std::string& problems) {
    std::map<std::string, std::string> named; // original (below root) → entry
    if (!std::filesystem::exists(tree.trash)) return named;
    std::set<std::string> files;
    if (std::filesystem::exists(tree.trash + "/files"))
        for (const auto& entry : std::filesystem::directory_iterator(tree.trash + "/files"))
            files.insert(entry.path().filename().string());
    if (!std::filesystem::exists(tree.trash + "/info")) {
        for (const std::string& file : files)
            problems += "a file in files/ without info/: " + file + "\n";
        return named;
    }
    for (const auto& entry : std::filesystem::directory_iterator(tree.trash + "/info")) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".trashinfo")) {
            problems += "a stray file in info/: " + name + "\n";
            continue;
        }
        name.resize(name.size() - 10);
        const std::string text = bytesOf(entry.path());
        const size_t path = text.find("\nPath=");
        const size_t date = text.find("\nDeletionDate=");
        if (!text.starts_with("[Trash Info]\n") || path == std::string::npos ||
            date == std::string::npos || !text.ends_with("\n") || date < path) {
            problems += "a .trashinfo not whole: " + name + ": [" + text + "]\n";
            continue;
        }
        if (!files.erase(name)) problems += "a .trashinfo without its file: " + name + "\n";
        std::string original = percentDecoded(text.substr(path + 6, date - path - 6));
        const std::string top = tree.trash.starts_with(tree.home) ? "" : tree.mount + "/";
        original = top + original;
        if (!original.starts_with(tree.root + "/")) {
            problems += "an entry for another tree: " + original + "\n";
            continue;
        }
        named[original.substr(tree.root.size() + 1)] = name;
    }
    for (const std::string& file : files)
        problems += "a file in files/ without an entry: " + file + "\n";
    return named;
}

// What must hold after a cut and recover; "" when it does. Which file of a group is kept is the
// hand-over's to say (the program chooses by its own rule): a name may be gone only while
// another name of its group holds the bytes, and for a link no name is ever gone.
inline std::string losses(const SampleTree& tree, Way way) {
    std::string problems;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.mount + "/cut"))
        if (isPrivate(entry.path().filename().string()))
            problems += "left under a private name: " + entry.path().string() + "\n";
    const std::map<std::string, std::string> trashed = trashEntries(tree, problems);
    std::map<std::string, std::set<std::string>> groups; // bytes → the names that hold them
    std::map<ino_t, nlink_t> names;                      // inode → names of the tree
    for (const auto& [name, original] : tree.originals) {
        const std::string path = tree.root + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (bytesOf(path) != original.bytes) problems += "bytes changed: " + name + "\n";
        groups[original.bytes].insert(name);
        ++names[st.st_ino];
        if (st.st_nlink != 1 && way != Way::Link)
            problems += "a link of the run's left: " + name + "\n";
    }
    for (const auto& [name, original] : tree.originals) {
        if (std::filesystem::exists(std::filesystem::symlink_status(tree.root + "/" + name)))
            continue;
        if (way == Way::Link) problems += "a name lost: " + name + "\n";
        if (groups[original.bytes].empty())
            problems += "every name of a group gone: " + name + "\n";
        if (way != Way::Trash) continue;
        const auto entry = trashed.find(name);
        if (entry == trashed.end()) {
            problems += "a trashed copy no Trash entry names: " + name + "\n";
        } else if (bytesOf(tree.trash + "/files/" + entry->second) != original.bytes) {
            problems += "a Trash entry without the copy's bytes: " + name + "\n";
        }
    }
    for (const auto& [name, original] : tree.originals) {
        struct stat st {};
        if (way == Way::Link && ::lstat((tree.root + "/" + name).c_str(), &st) == 0 &&
            st.st_nlink != names[st.st_ino])
            problems += "a link of the run's left beside " + name + "\n";
    }
    return problems;
}

inline std::string recoverAll(const SampleTree& tree) {
    ::setenv("XDG_DATA_HOME", tree.home.c_str(), 1);
    std::string said;
    for (const RecoverOutcome& outcome : recover(tree.mount + "/cut"))
        if (leftBehind(outcome.state)) said += describe(outcome) + "\n";
    for (const RecoverOutcome& outcome : recover(tree.mount + "/cut"))
        said += "a second recover did something: " + describe(outcome) + "\n";
    ::unsetenv("XDG_DATA_HOME");
    return said;
}

} // namespace vellicor::testing
