// Sparse files as disk images are: a size set with ftruncate and data written at a few offsets,
// the rest holes; and the digest xxh128sum prints for a file, to hold the engine's against.
#pragma once

#include "readouts/content_digests.h"
#include "support/mounts.h"
#include "support/temp_tree.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellicor::testing {

// Bytes written into a sparse file: a seeded pattern, or zeros (seed 0), which are data too.
struct Written {
    int64_t offset;
    int64_t length;
    unsigned seed = 1;
};

inline void writeAt(int fd, const Written& w) {
    const std::string bytes = w.seed == 0 ? std::string(static_cast<size_t>(w.length), '\0')
                                          : patternBytes(static_cast<size_t>(w.length), w.seed);
    if (::pwrite(fd, bytes.data(), bytes.size(), w.offset) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write into a sparse file");
}

// A new file of size bytes holding only what is written; the rest reads as zeros.
inline std::string sparseFile(const std::string& path, int64_t size,
                              const std::vector<Written>& written) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path);
    for (const Written& w : written) writeAt(fd, w);
    ::close(fd);
    return path;
}

// Writes into a file that exists, as another program would while it is compared.
inline void writeInto(const std::string& path, const Written& w) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    writeAt(fd, w);
    ::close(fd);
}

// A digest as xxh128sum prints it: the high half first, lower-case hex.
inline std::string hexOf(const ContentDigest& digest) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(digest.high),
                  static_cast<unsigned long long>(digest.low));
    return text;
}

inline bool haveXxh128sum() {
    return run("command -v xxh128sum");
}

// What xxh128sum prints for the file: 32 lower-case hex digits.
inline std::string xxh128sumOf(const std::string& path) {
    const std::string line = firstLineOf("xxh128sum " + shellQuoted(path));
    return line.substr(0, line.find(' '));
}

} // namespace vellicor::testing
