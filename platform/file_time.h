// A file time as one number of nanoseconds, the form in which records keep it.
#pragma once

#include <cstdint>
#include <ctime>

namespace vellicor {

// Unsigned arithmetic, so that a time beyond the year 2262 wraps instead of overflowing; the
// walk and Delete copies' checks form it the same way, so the two always agree.
inline int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u +
                                static_cast<uint64_t>(t.tv_nsec));
}

} // namespace vellicor
