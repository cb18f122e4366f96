// Opening a recorded file for reading, and the seam tests use to see every open.
#pragma once

#include "catalogue/file_list.h"
#include "platform/failure.h"
#include "platform/path_open.h"
#include "platform/unique_fd.h"

#include <string>
#include <string_view>
#include <vector>

namespace vellicor {

struct OpenedFile {
    UniqueFd fd;     // invalid when the file cannot be read as recorded
    Problem problem; // why
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Opens the record's file read-only, without following a link, and checks that it is
    // still the regular file of the recorded device, inode and size. Called from any thread.
    virtual OpenedFile openForReading(const TFileItem& item) = 0;
    // The FOLDERs of the scan run about to start, as the walk gives their paths: files below
    // one are opened only beneath it.
    virtual void setRoots(const std::vector<std::string>& roots) { (void)roots; }
    // The run has ended: nothing of the FOLDERs may stay open.
    virtual void releaseRoots() {}
};

class SystemFileOpener final : public FileOpener {
public:
    explicit SystemFileOpener(Resolution resolution = Resolution::Kernel)
        : resolution_(resolution) {}
    OpenedFile openForReading(const TFileItem& item) override;
    void setRoots(const std::vector<std::string>& roots) override;
    void releaseRoots() override;

private:
    struct Root {
        std::string prefix; // the FOLDER and a "/"
        UniqueFd fd;        // O_PATH
    };
    const Root* rootOf(std::string_view path) const;

    Resolution resolution_;
    // Set and released by the worker between runs only, so readers need no lock to read it.
    std::vector<Root> roots_;
};

// Reads until the buffer is full or the file ends; returns the bytes read or -errno.
long readFully(int fd, void* buffer, size_t size);

} // namespace vellicor
