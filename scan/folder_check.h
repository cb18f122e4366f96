// What the engine accepts as a FOLDER to scan, and why it refuses one: the one rule both front
// ends ask before a run and the worker applies when the run starts.
#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <string>

namespace vellicor {

enum class FolderRefusal : uint8_t {
    None,
    NotOpened,        // it cannot be opened (missing, no permission...): see error
    NotAFolder,       // it is something else than a folder
    PseudoFileSystem, // it lies on a kernel pseudo file system (/proc, /sys, /dev...)
    ThroughLink,      // for deletion: its path goes through a symbolic link, which Delete
                      // copies never follows, so every copy would be refused after the scan
};

enum class FolderUse : uint8_t {
    Scan,          // a scan run only: the FOLDER may be reached through links
    ScanAndDelete, // copies will be deleted below it: no link on its path
};

struct FolderVerdict {
    FolderRefusal refusal = FolderRefusal::None;
    int error = 0; // errno for NotOpened
    explicit operator bool() const { return refusal == FolderRefusal::None; }
};

struct OpenedFolder {
    UniqueFd fd; // open only when verdict accepts the folder
    FolderVerdict verdict;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Opens path ("" stands for "/") as a FOLDER: links on its path are followed, as the user
// named it.
OpenedFolder openFolderToScan(const std::string& path);

// Whether path can be used as a FOLDER for use; opens nothing it keeps.
FolderVerdict checkFolder(const std::string& path, FolderUse use = FolderUse::Scan);

} // namespace vellicor
