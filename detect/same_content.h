// Telling files of one size apart with as little reading as it takes: a first page, then a
// last page, then whole files read side by side and compared byte for byte.
#pragma once

#include "catalogue/file_list.h"
#include "detect/chunk_reader.h"
#include "platform/failure.h"
#include "platform/file_open.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vellicor {

struct UnreadableFile {
    TFileItem* item;
    Problem problem;
};

// Class numbers handed out across all splitters of a run, so that classes never collide.
using ClassCounter = std::atomic<uint32_t>;

class SameContentSplitter {
public:
    SameContentSplitter(FileOpener& opener, std::stop_token stop, size_t chunkSize,
                        ClassCounter& classes)
        : opener_(opener), stop_(std::move(stop)), chunkSize_(chunkSize), classes_(classes) {}

    // files all have one Size. Afterwards every file with an identical partner among them
    // shares that partner's non-zero ContentClass and carries its byte sum in CheckSum; every
    // other keeps ContentClass 0, with CheckSum set only if it happened to be read whole.
    // Files that cannot be read are flagged Unreadable and listed in failures. Throws
    // ScanStopped when a stop is requested.
    void split(std::span<TFileItem* const> files, std::vector<UnreadableFile>& failures);

private:
    // A file being told apart, with its descriptor when it is held open through every step.
    struct Member {
        TFileItem* item;
        ChunkReader* held = nullptr;
    };
    using Group = std::vector<Member>;

    std::vector<Group> narrowByWindow(std::vector<Group> groups, bool lastPage,
                                      std::vector<UnreadableFile>& failures);
    void splitWhole(Group members, std::vector<UnreadableFile>& failures);
    std::vector<int> compareSideBySide(const Group& batch, std::vector<UnreadableFile>& failures);
    void nameClasses(const Group& members, const std::vector<int>& classOf);
    uint32_t newClass();

    FileOpener& opener_;
    std::stop_token stop_;
    size_t chunkSize_;
    ClassCounter& classes_;
    std::unique_ptr<unsigned char[]> buffer_; // the chunks of one batch, made on first use
};

} // namespace vellicor
