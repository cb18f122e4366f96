// Lines on stderr, and counts with their noun, for the headless front end's messages.
#pragma once

#include "detect/readable_size.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vellicor::cli {

// Writes line and a newline to stderr; false when they did not go out whole.
inline bool say(std::string_view line) {
    const bool whole = std::fwrite(line.data(), 1, line.size(), stderr) == line.size();
    return std::fputc('\n', stderr) != EOF && whole;
}

// "1 copy", "5,403 copies".
inline std::string counted(int64_t n, const char* one, const char* many) {
    return groupedDigits(n, EnglishSizes.groupMark) + " " + (n == 1 ? one : many);
}

} // namespace vellicor::cli
