// What the engine accepts as a FOLDER to scan, and why it refuses one: the one rule both front
// ends ask before a run and the worker applies when the run starts.
#pragma once

#include "platform/folder_place.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>

namespace vellicor {

enum class FolderRefusal : uint8_t {
    None,
    NotOpened,         // it cannot be opened (missing, no permission...): see error
    NotAFolder,        // it is something else than a folder
    PseudoFileSystem,  // it lies on a kernel pseudo file system (/proc, /sys, /dev...)
    ThroughLink,       // for deletion: its path goes through a symbolic link, which Delete
                       // copies never follows, so every copy would be refused after the scan
    SpellingAmbiguous, // a folder on its path opens under a spelling its parent does not list,
                       // and several entries there match it but for case: which one is meant?
    PlaceUnknown,      // a protected folder whose place cannot be found (no mount table): it
                       // could not be told from a view of it (error, where there is one)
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
    Placed where; // with a placer: where it lies (a place not found is no refusal here)
};

// Opens path ("" stands for "/") as a FOLDER: links on its path are followed, as the user
// named it. With a placer, its place is found too, and a spelling that could mean several
// folders refuses it.
OpenedFolder openFolderToScan(const std::string& path, Placer* placer = nullptr);

// Opens path as a protected folder: as a FOLDER is opened, and refused with PlaceUnknown when
// its place cannot be found, since then a view of it could not be told from another folder.
OpenedFolder openProtectedFolder(const std::string& path, Placer& placer);

// Whether path can be used as a FOLDER for use; opens nothing it keeps. With a placer, a
// spelling that could mean several folders is refused too (the scan run refuses it anyway).
FolderVerdict checkFolder(const std::string& path, FolderUse use = FolderUse::Scan,
                          Placer* placer = nullptr);

} // namespace vellicor
