// The checksum of a run: the sum of a file's bytes, each taken as a value from 0 to 255.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellicor {

// Sum of the bytes of one buffer. At most 255 per byte, so any buffer in memory stays far
// below the 64-bit range.
int64_t byteSum(const unsigned char* bytes, size_t size);

} // namespace vellicor
