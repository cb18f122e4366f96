// Sizes as people read them, in both languages.
#include "detect/readable_size.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace vellicor::testing {
namespace {

// Checks the text for a byte count in English and Russian, and the digit grouping on its own. One
// table drives both languages, so each count is tried in both. The Russian column is written with
// visible underscores, which are turned into no-break spaces just before the comparison.
struct SizeCase {
    int64_t bytes;
    const char* english;
    const char* russian; // with no-break spaces, written here as "_"
};

// The small counts cover the Russian plural: 2 and 22 take "байта", but 12 and 112 take "байт", so
// the last two digits matter and not only the last. The largest count ends in 807, which a double
// could not hold, so the exact figure has to come from the integer.
const SizeCase kSizeCases[] = {
    {0, "0 bytes", "0 байт"},
    {1, "1 byte", "1 байт"},
    {2, "2 bytes", "2 байта"},
    {4, "4 bytes", "4 байта"},
    {5, "5 bytes", "5 байт"},
    {11, "11 bytes", "11 байт"},
    {12, "12 bytes", "12 байт"},
    {21, "21 bytes", "21 байт"},
    {22, "22 bytes", "22 байта"},
    {112, "112 bytes", "112 байт"},
    {1023, "1,023 bytes", "1_023 байта"},
    {1024, "1.0 KiB (1,024 bytes)", "1,0 КиБ (1_024 байта)"},
    {1075, "1.0 KiB (1,075 bytes)", "1,0 КиБ (1_075 байт)"},     // 1.0498: down
    {1076, "1.1 KiB (1,076 bytes)", "1,1 КиБ (1_076 байт)"},     // 1.0508: up
    {10'000, "9.8 KiB (10,000 bytes)", "9,8 КиБ (10_000 байт)"}, // 9.766
    {1'048'524, "1023.9 KiB (1,048,524 bytes)", "1023,9 КиБ (1_048_524 байта)"},
    // 1023.95 KiB and more round to 1024.0 KiB: shown as the next unit instead.
    {1'048'525, "1.0 MiB (1,048,525 bytes)", "1,0 МиБ (1_048_525 байт)"},
    {1'048'576, "1.0 MiB (1,048,576 bytes)", "1,0 МиБ (1_048_576 байт)"},
    {39'953'408, "38.1 MiB (39,953,408 bytes)", "38,1 МиБ (39_953_408 байт)"},
    {5'368'709'120, "5.0 GiB (5,368,709,120 bytes)", "5,0 ГиБ (5_368_709_120 байт)"},
    {1'649'267'441'664, "1.5 TiB (1,649,267,441,664 bytes)", "1,5 ТиБ (1_649_267_441_664 байта)"},
    {std::numeric_limits<int64_t>::max(), "8.0 EiB (9,223,372,036,854,775,807 bytes)",
     "8,0 ЭиБ (9_223_372_036_854_775_807 байт)"},
};

std::string withNoBreakSpaces(std::string text) {
    // The search can resume at the same position because the no-break space put there holds no
    // underscore, so the loop moves on and ends.
    for (size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at))
        text.replace(at, 1, "\u00a0");
    return text;
}

TEST(ReadableSize, RoundsToATenthOfTheLargestUnitAndGivesTheExactCount) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(readableSize(c.bytes, EnglishSizes), c.english);
        EXPECT_EQ(readableSize(c.bytes, RussianSizes), withNoBreakSpaces(c.russian));
    }
}

// Below 1 KiB there is no unit and no bracketed count, so the prefix stands directly before the
// plain number.
TEST(ReadableSize, UpToGoesInFront) {
    EXPECT_EQ(readableSize(39'953'408, EnglishSizes, true), "up to 38.1 MiB (39,953,408 bytes)");
    EXPECT_EQ(readableSize(3, RussianSizes, true), "до 3 байта");
}

TEST(ReadableSize, GroupsDigitsInThrees) {
    // A minus sign is not a digit: -999 gets no comma after it. The smallest int64_t has no
    // positive counterpart, so flipping its sign before grouping would overflow.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-1000, "-1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {-999, "-999"},
        {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, grouped] : cases) EXPECT_EQ(groupedDigits(n, ","), grouped) << n;
}

} // namespace
} // namespace vellicor::testing
