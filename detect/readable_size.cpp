// Rounded to the nearest tenth, half up, in integer arithmetic: a size that rounds to 1024.0
// of a unit is shown as 1.0 of the next.
#include "detect/readable_size.h"

namespace vellicor {
namespace {

std::string_view englishBytes(int64_t count) {
    return count == 1 ? "byte" : "bytes";
}

// 1, 21, 101 байт; 2-4, 22-24 байта; 5-20, 25-30 байт.
std::string_view russianBytes(int64_t count) {
    const int64_t lastTwo = count % 100, last = count % 10;
    // The teens are the exception: 22 ends in 2 and takes "байта", but 112 has 12 as its last two
    // digits and takes "байт".
    return last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14) ? "байта" : "байт";
}

std::string exactCount(int64_t bytes, const SizeWords& words) {
    return groupedDigits(bytes, words.groupMark) + " " + std::string(words.bytesWord(bytes));
}

} // namespace

const SizeWords EnglishSizes{
    ".", ",", "up to ", {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"}, englishBytes};
const SizeWords RussianSizes{
    ",", "\u00a0", "до ", {"КиБ", "МиБ", "ГиБ", "ТиБ", "ПиБ", "ЭиБ"}, russianBytes};

std::string groupedDigits(int64_t n, std::string_view groupMark) {
    const std::string digits = std::to_string(n);
    // A minus sign is copied first and left out of the grouping, so -123456 never gets a mark
    // right after the sign.
    const size_t sign = n < 0 ? 1 : 0;
    std::string grouped = digits.substr(0, sign);
    for (size_t i = sign; i < digits.size(); ++i) {
        // Counts the digits still to come: the 8 digits of 39953408 get marks before indices 2 and
        // 5.
        if (i > sign && (digits.size() - i) % 3 == 0) grouped += groupMark;
        grouped += digits[i];
    }
    return grouped;
}

std::string readableSize(int64_t bytes, const SizeWords& words, bool upTo) {
    const std::string prefix = upTo ? std::string(words.upTo) : std::string();
    // Negative counts leave here too, so the unsigned casts below only see values from 1024 up.
    if (bytes < 1024) return prefix + exactCount(bytes, words);
    size_t unit = 0;
    // 128 bits wide because bytes * 10 can pass the 64-bit range.
    unsigned __int128 scale = 1024;
    while (unit + 1 < words.units.size() && static_cast<unsigned __int128>(bytes) >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    auto tenths = (static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale;
    // 1048575 bytes give 10240 tenths of a KiB, so they are divided again by the MiB scale, giving
    // 10 tenths, shown as 1.0.
    if (tenths >= 10240 && unit + 1 < words.units.size()) {
        scale *= 1024;
        ++unit;
        tenths = (static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale;
    }
    const auto whole = static_cast<int64_t>(tenths / 10);
    const auto tenth = static_cast<int>(tenths % 10);
    return prefix + std::to_string(whole) + std::string(words.decimalMark) + std::to_string(tenth) +
           " " + std::string(words.units[unit]) + " (" + exactCount(bytes, words) + ")";
}

} // namespace vellicor
