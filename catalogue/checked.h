// Checked arithmetic for every count and size: an overflow is an error, never a wrap.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace vellicor {

class IntegerOverflow : public std::overflow_error {
public:
    IntegerOverflow() : std::overflow_error("Integer overflow") {}
};

class RangeError : public std::range_error {
public:
    RangeError() : std::range_error("Range check error") {}
};

inline int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}

inline int64_t checkedSub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}

inline int64_t checkedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}

// A value that must fit a signed 32-bit integer.
inline int32_t checkedInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw RangeError();
    return static_cast<int32_t>(v);
}

inline int32_t checkedAdd32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}

} // namespace vellicor
