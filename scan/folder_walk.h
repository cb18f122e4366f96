// The folder walk: depth-first, in the order the file system delivers entries, one record per
// regular file.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/run_context.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

namespace vellicor {

class FolderWalk {
public:
    FolderWalk(TFileList& fileList, RunContext& context) : fileList_(fileList), context_(context) {}

    // Walks root ("" stands for "/") and everything below it into the file list.
    void ScanFolder(const std::string& root);

private:
    struct Identity {
        uint64_t device, inode;
        bool operator==(const Identity&) const = default;
    };
    struct IdentityHash {
        size_t operator()(const Identity& id) const {
            return std::hash<uint64_t>()(id.inode * 0x9e3779b97f4a7c15ull ^ id.device);
        }
    };

    void walkOpenFolder(int folderFd, uint64_t device);
    void enterSubfolder(int parentFd, const char* name, uint64_t parentDevice);
    void recordFile(int folderFd, const char* name);
    bool firstVisit(std::unordered_set<Identity, IdentityHash>& seen, uint64_t device,
                    uint64_t inode);

    TFileList& fileList_;
    RunContext& context_;
    std::string path_;   // the path of the entry at hand, grown and cut back in place
    std::string status_; // reused for every status text
    std::unordered_set<Identity, IdentityHash> foldersEntered_;
    std::unordered_set<Identity, IdentityHash> linkedFilesRecorded_; // only files with nlink > 1
};

} // namespace vellicor
