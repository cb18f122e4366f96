// Why a scan run failed, as the worker reports it: a kind each front end words in its own
// language, with what the kind needs (the folder and its verdict, the pattern, the errno).
#pragma once

#include <cstdint>
#include <string>

namespace vellicor {

// Why a FOLDER or a protected folder cannot be used.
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

struct FolderVerdict {
    FolderRefusal refusal = FolderRefusal::None;
    int error = 0; // errno for NotOpened
    explicit operator bool() const { return refusal == FolderRefusal::None; }
};

enum class RunFailureKind : uint8_t {
    FolderRefused,          // a FOLDER cannot be walked (path, verdict)
    ProtectedFolderRefused, // a protected folder cannot be used (path, verdict)
    ExcludeNegated,         // an exclude pattern begins with "!" (path: the pattern)
    ExcludeTooLong,         // an exclude pattern has more folders than the rules take (path)
    Stopped,                // the run was asked to stop
    Overflow,               // a checked count or size overflowed
    OutOfRange,             // more records, or copies in a row, than fit
    OutOfMemory,
    SystemError, // an error of the operating system (error: its errno)
    Unexpected,  // anything else (what: its text, when it has one)
};

struct RunFailure {
    RunFailureKind kind = RunFailureKind::Unexpected;
    std::string path;
    FolderVerdict verdict;
    int error = 0;
    std::string what; // the failure's own text, in English ("" when it has none)
};

} // namespace vellicor
