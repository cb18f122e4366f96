// Making the files and folders of one batch durable together, at the cost of about one commit
// of each file system rather than one per file. On ext4 (with its journal) and xfs, whose logs
// commit in order, each file's data is written and waited for, then one change to the last
// file is committed with fsync: that commit carries every change made before it. btrfs logs
// each inode apart on fsync, and renames out of a logged folder make it commit anyway: one
// syncfs commits its transaction instead. Elsewhere every file and folder gets its own
// fdatasync, all issued at once from helper threads so that the file system can join them.
// Nothing is flushed on tmpfs and ramfs, which no power cut outlives.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vellicor {

class FlushGroup {
public:
    // A file whose data must be on the disk (a journal, a .trashinfo), open for writing, which
    // the flush may touch. owner: whose it is, for the failures.
    void file(int fd, size_t owner);
    // A file of the group that may be touched to commit the log, whose data is already durable.
    void anchor(int fd, size_t owner);
    // A folder whose entries must be on the disk; one key is flushed once, whatever the
    // descriptors that name it.
    void folder(const std::string& key, int fd, size_t owner);

    struct Failure {
        size_t owner = 0;
        int error = 0;
        std::string fault; // a fault thrown on the way, where one was
    };
    // Flushes everything added; each owner whose part could not be made durable, once per part.
    std::vector<Failure> run();

private:
    enum class Kind { Data, Anchor, Folder };
    struct Item {
        Kind kind;
        int fd;
        std::vector<size_t> owners;
    };
    std::vector<Item> items_;
    std::map<std::string, size_t> folders_; // a folder's key, and its item
};

} // namespace vellicor
