// A small btrfs image laid out as a snapshot tool lays out a home: the subvolume home, and
// snapshots of it taken read-only (or writable) below home/.snapshots/N/snapshot or anywhere
// else on the disk. Unmounted, and its loop device freed, when it goes.
#pragma once

#include "support/mounts.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace vellicor::testing {

class SnapshotDisk {
public:
    // Mounted at folder (which must exist), with an empty subvolume home.
    explicit SnapshotDisk(const std::string& folder)
        : top_(folder), mount_(folder, "btrfs", 128, "-q") {
        if (!mount_.ok()) {
            why_ = mount_.why();
        } else if (!run("command -v btrfs")) {
            why_ = "btrfs-progs is not installed";
        } else if (!run("btrfs subvolume create " + shellQuoted(path("home")))) {
            why_ = "btrfs subvolume create failed";
        }
    }
    SnapshotDisk(const SnapshotDisk&) = delete;
    SnapshotDisk& operator=(const SnapshotDisk&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    std::string path(const std::string& relative) const { return top_ + "/" + relative; }

    // Writes a file below the disk's top, making its folders; returns its full path.
    std::string file(const std::string& relative, const std::string& bytes) const {
        const std::string full = path(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
        return full;
    }
    // A snapshot of the subvolume from (below the top) at to, making the folders above it.
    bool snapshot(const std::string& from, const std::string& to, bool readOnly = true) const {
        std::filesystem::create_directories(std::filesystem::path(path(to)).parent_path());
        return run(std::string("btrfs subvolume snapshot ") + (readOnly ? "-r " : "") +
                   shellQuoted(path(from)) + " " + shellQuoted(path(to)));
    }

private:
    std::string top_;
    LoopMount mount_;
    std::string why_;
};

} // namespace vellicor::testing
