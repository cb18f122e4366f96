// Opening a recorded file for reading, and the seam tests use to see every open.
#pragma once

#include "catalogue/file_list.h"
#include "platform/failure.h"
#include "platform/unique_fd.h"

#include <string>

namespace vellicor {

struct OpenedFile {
    UniqueFd fd;     // invalid when the file cannot be read as recorded
    Problem problem; // why
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Opens the record's file read-only, without following a final link, and checks that it is
    // still the regular file of the recorded device, inode and size.
    virtual OpenedFile openForReading(const TFileItem& item) = 0;
    // The root of the scan run about to start; paths below it may be opened relative to it.
    virtual void setRoot(const std::string& root) { (void)root; }
};

class SystemFileOpener final : public FileOpener {
public:
    OpenedFile openForReading(const TFileItem& item) override;
    void setRoot(const std::string& root) override;

private:
    // Opening relative to the root spares the kernel the lookup of every folder above it.
    UniqueFd root_;
    std::string rootPrefix_; // the root and a "/"
};

// Reads until the buffer is full or the file ends; returns the bytes read or -errno.
long readFully(int fd, void* buffer, size_t size);

} // namespace vellicor
