// A byte count as a person reads it: one decimal of the largest binary (IEC) unit it reaches,
// then the exact count grouped by thousands, in the words of the front end's language.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor {

struct SizeWords {
    std::string_view decimalMark;
    std::string_view groupMark;
    std::string_view upTo;                 // before a size that is at most
    std::array<std::string_view, 6> units; // KiB to EiB
    std::string_view (*bytesWord)(int64_t count);
};

// "38.1 MiB (39,953,408 bytes)", "up to 1.0 KiB (1,024 bytes)", "1 byte".
extern const SizeWords EnglishSizes;
// "38,1 МиБ (39 953 408 байт)", "до 2,0 КиБ (2 048 байт)", "2 байта"; the groups are held
// together by no-break spaces, so that a number never breaks across lines.
extern const SizeWords RussianSizes;

// "39,953,408": the decimal digits of n in groups of three.
std::string groupedDigits(int64_t n, std::string_view groupMark);

// Below 1 KiB only the exact count; from there the rounded size and, in parentheses, the
// exact count. upTo puts the words for "at most" in front.
std::string readableSize(int64_t bytes, const SizeWords& words, bool upTo = false);

} // namespace vellicor
