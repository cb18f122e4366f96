// The catalogue of one scan run: file records in doubly linked lists, and trees of groups.
//
// Contracts: every operation but Clear takes constant time. Append never copies a record,
// Unlink never frees one and leaves the record's own Prev and Next as they were, and Clear
// frees everything the list (or tree) owns, then leaves it empty and reusable. Count and
// TotalSize change through checked arithmetic; in Add and Append the record is already
// linked when an overflow is raised.
#pragma once

#include <cstdint>
#include <string_view>

namespace vellicor {

// Who the file was when the walk met it, so that nothing later acts on a file replaced since.
struct FileStamp {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t ModTime = 0;    // st_mtim in nanoseconds
    int64_t ChangeTime = 0; // st_ctim in nanoseconds
};

// One found file. Made only by TFileList::Add, in one allocation together with its path bytes,
// and freed only by TFileList::Clear (or TFileTree::Clear through its groups).
struct TFileItem {
    std::string_view Path; // the bytes as the file system gave them; owned by the record
    int64_t Size = 0;
    int64_t CheckSum = 0;
    TFileItem* Prev = nullptr;
    TFileItem* Next = nullptr;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t ModTime = 0;
    int64_t ChangeTime = 0;
    // Files of one size with identical contents share a non-zero class, found by reading them
    // side by side; 0 means the file is known to have no copy (or was not examined).
    uint32_t ContentClass = 0;
    // The file's place in the walk, counted from 0; orders the files of a set when the walk
    // order is what decides.
    uint32_t WalkIndex = 0;
    // The file could not be opened or fully read: it can be in no copy group.
    bool Unreadable = false;
    // The file lies below a protected folder: it is never acted on.
    bool Protected = false;
    // The user said to leave this copy alone: it is never acted on.
    bool Spared = false;
    // The file had other hard links when it was examined: its space is freed only with its
    // last name, so what removing this name frees is no more than an upper bound.
    bool OtherNames = false;
    // The file lies in a Trash folder below its FOLDER: it is never acted on, and only the rule
    // first keeps it while its set has a file outside.
    bool InTrash = false;
    // The file lies in a read-only btrfs snapshot or subvolume, which goes when it is rotated
    // away; kept like a Trash's file, and never acted on.
    bool InSnapshot = false;
    // The file's name is the one its file system gives a file deleted while still open
    // (".fuse_hidden...", ".nfs..."): it goes once closed; kept like a Trash's file, and never
    // acted on.
    bool DeletedWhileOpen = false;
};
// Millions of records live at once: flags go in the padding.
static_assert(sizeof(void*) != 8 || sizeof(TFileItem) == 96, "a record stays 96 bytes");

class TFileList {
public:
    TFileList() = default;
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;
    ~TFileList() { Clear(); }

    TFileItem* First() const { return first_; }
    TFileItem* Last() const { return last_; }
    int64_t Count() const { return count_; }
    int64_t TotalSize() const { return totalSize_; }

    // Makes a record (CheckSum 0, not Unreadable) at the tail and returns it.
    TFileItem& Add(std::string_view path, int64_t size, const FileStamp& stamp = {});
    // Links a record that is in no list at the tail; its Path, Size and CheckSum are untouched.
    void Append(TFileItem& item);
    // Takes a record of this list out of the chain without freeing it.
    void Unlink(TFileItem& item);
    void Clear();

private:
    void linkAtTail(TFileItem& item);
    bool holdsInDebug(const TFileItem& item) const;

    TFileItem* first_ = nullptr;
    TFileItem* last_ = nullptr;
    int64_t count_ = 0;
    int64_t totalSize_ = 0;
};

struct TFileGroup {
    TFileList Files;
    TFileGroup* Prev = nullptr;
    TFileGroup* Next = nullptr;
};

class TFileTree {
public:
    TFileTree() = default;
    TFileTree(const TFileTree&) = delete;
    TFileTree& operator=(const TFileTree&) = delete;
    ~TFileTree() { Clear(); }

    TFileGroup* First() const { return first_; }
    TFileGroup* Last() const { return last_; }
    int64_t Count() const { return count_; }

    // Appends a new group with an empty list and returns it.
    TFileGroup& AddGroup();
    void Clear();

private:
    TFileGroup* first_ = nullptr;
    TFileGroup* last_ = nullptr;
    int64_t count_ = 0;
};

} // namespace vellicor
