// UTF-8 checked character by character, and Base64 for the raw bytes of a name.
#include "cli/path_text.h"

#include <array>
#include <cstdint>

namespace vellicor::cli {
namespace {

// Two pairs of conversions for names that may hold arbitrary bytes. One function alone decides
// where a well-formed character ends; the check stops at its first 0, while the readable form puts
// a replacement there and goes on one byte later. The Base64 pair shares one alphabet: the encoder
// indexes it directly, and the decoder uses a reverse table built from it, so the two cannot drift
// apart.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed character at the start of bytes; 0 when there is none.
size_t characterLength(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        // Lands here for 0x80 to 0xC1 (stray continuation bytes and overlong two-byte leads) and
        // for 0xF5 and up.
        return 0;
    }
    // The size test comes first, so a character cut off at the end is never read past.
    if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((at(i) & 0xC0) != 0x80) return 0;
    return length;
}

std::array<int8_t, 256> decodingTable() {
    std::array<int8_t, 256> table{};
    // -1 marks a byte outside the alphabet, "=" included.
    table.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

} // namespace

bool isUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t length = characterLength(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string utf8Readable(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const size_t length = characterLength(bytes);
        text.append(length ? bytes.substr(0, length) : kReplacement);
        // A bad lead drops one byte only, so a cut-off E2 82 becomes two replacement characters.
        bytes.remove_prefix(length ? length : 1);
    }
    return text;
}

std::string base64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        // Missing bytes count as zero: the single byte FF gives the group FF0000, sextets 63 and
        // 48, and so "/w==".
        for (size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (size_t j = 0; j < 4; ++j)
            text.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return text;
}

std::optional<std::string> fromBase64(std::string_view text) {
    static const std::array<int8_t, 256> table = decodingTable();
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last four characters; an earlier "=" meets -1 in the table
        // and is refused.
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Refuses "ab=c", where a character follows the padding.
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int8_t value =
                j >= 4 - padding ? int8_t{0} : table[static_cast<unsigned char>(text[i + j])];
            if (value < 0) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        for (size_t j = 0; j < 3 - padding; ++j)
            bytes.push_back(static_cast<char>((group >> (16 - 8 * j)) & 0xFF));
    }
    return bytes;
}

} // namespace vellicor::cli
