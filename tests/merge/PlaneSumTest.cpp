// Per-pixel sums of many planes: 16-bit sums moved into 32-bit ones before
// they wrap, block by block, give the exact totals.

#include "algo/CPlaneSum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PlaneSum, SumsStayExactWhateverTheValuesOfEachBlock)
{
    // Two and a half blocks: the first holds small values (its 16-bit sums
    // never move), the second full-scale ones (they move before every plane),
    // the rest 12-bit values; every third plane is short and ends inside the
    // second block.
    const uint64_t n = 5 * CPlaneSum::s_uiBlock / 2;
    const uint64_t ullShort = CPlaneSum::s_uiBlock + 777;
    CPlaneSum sum;
    ASSERT_TRUE(sum.Allocate(n));
    std::vector<uint64_t> expected(n, 0);
    std::vector<uint16_t> plane(n);
    uint32_t uiSeed = 99;
    for (int k = 0; k < 60; ++k) {
        for (uint64_t i = 0; i < n; ++i) {
            uiSeed = uiSeed * 1103515245u + 12345u;
            const uint16_t usRandom = uint16_t(uiSeed >> 16);
            plane[i] = i < CPlaneSum::s_uiBlock       ? uint16_t(usRandom & 7)
                       : i < 2 * CPlaneSum::s_uiBlock ? uint16_t(65535 - (usRandom & 1))
                                                      : uint16_t(usRandom & 0x0FFF);
        }
        const uint64_t ullCount = k % 3 == 2 ? ullShort : n;
        sum.Add(plane.data(), ullCount);
        for (uint64_t i = 0; i < ullCount; ++i)
            expected[i] += plane[i];
    }
    for (uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(sum.Get(i), expected[i]) << "pixel " << i;
    sum.Clear();
    sum.Add(plane.data(), n);
    for (uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(sum.Get(i), plane[i]) << "pixel " << i << " after Clear";
}

}  // namespace
