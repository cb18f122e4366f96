// The size index: slots in order of each size's first file, with how many files have it, over
// shapes that stress a flat table (many sizes, sizes alike in their low or high bits).
#include "detect/size_index.h"

#include <gtest/gtest.h>
#include <map>
#include <random>

namespace vellicor {
namespace {

TEST(SizeIndex, SlotsInOrderOfFirstOccurrenceWithTheirCounts) {
    struct Case {
        const char* name;
        std::vector<int64_t> sizes;
    };
    std::vector<int64_t> many, strided, high, shuffled;
    for (int64_t i = 0; i < 50'000; ++i) many.push_back(i % 30'011);
    for (int64_t i = 0; i < 5'000; ++i) strided.push_back((i % 1'000) << 20); // low bits all 0
    for (int64_t i = 0; i < 3'000; ++i) high.push_back((i % 700 + 1) << 40);
    std::mt19937_64 random(7);
    for (int i = 0; i < 20'000; ++i) shuffled.push_back(static_cast<int64_t>(random() % 4'096));
    const Case cases[] = {
        {"one file", {42}},
        {"empty files among others", {0, 5, 0, 7, 5, 0}},
        {"huge sizes", {int64_t{1} << 61, 1, int64_t{1} << 61, (int64_t{1} << 61) - 1}},
        {"many sizes, the table grown often", many},
        {"sizes alike in their low bits", strided},
        {"sizes alike in their high bits", high},
        {"few sizes in random order", shuffled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileList list;
        std::map<int64_t, uint32_t> firstSlot, count;
        for (const int64_t size : c.sizes) {
            list.Add("f", size);
            firstSlot.try_emplace(size, static_cast<uint32_t>(firstSlot.size()));
            ++count[size];
        }
        const SizeIndex index(list);
        ASSERT_EQ(index.slots(), firstSlot.size());
        for (const auto& [size, slot] : firstSlot) {
            ASSERT_EQ(index.slotOf(size), slot) << size;
            EXPECT_EQ(index.filesOf(slot), count[size]) << size;
        }
    }
}

TEST(SizeIndex, ASizeNoFileHasIsRefused) {
    TFileList list;
    list.Add("a", 10);
    const SizeIndex index(list);
    EXPECT_THROW((void)index.slotOf(11), std::out_of_range);
}

} // namespace
} // namespace vellicor
