// Why the file system did not give a scan run what it asked for: a code and the errno, so that
// each front end can word it in its own language.
#pragma once

#include <cstdint>

namespace vellicor {

enum class Failure : uint8_t {
    None,
    FolderNotOpened,  // a folder below the root could not be opened (error)
    FolderNotListed,  // reading a folder's listing failed part-way (error)
    EntryNotExamined, // an entry's type or size could not be learned (error)
    FileNotOpened,    // (error)
    FileNotRead,      // a read failed (error)
    FileNotRegular,   // the name now stands for something else than a regular file
    FileReplaced,     // another file now stands under the name
    FileResized,      // its size is not the one the walk recorded
};

struct Problem {
    Failure failure = Failure::None;
    int error = 0; // errno, where the failure has one

    explicit operator bool() const { return failure != Failure::None; }
    bool operator==(const Problem&) const = default;
};

} // namespace vellicor
