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

// A plane added in ranges sums as the same plane added whole: a block split
// between two ranges counts the plane once towards its 16-bit bound. Each
// case splits blocks differently; values near full scale in some pixels and
// small ones elsewhere make the split blocks move their sums mid-plane.
TEST(PlaneSum, PlanesAddedInRangesSumExactly)
{
    const uint64_t B = CPlaneSum::s_uiBlock;
    struct SCase {
        const char* pName;
        uint64_t ullPixels;
        uint64_t ullRange;
    } const cases[] = {
        {"odd ranges across blocks", 3 * B + 5, 333},
        {"one pixel at a time", B + 3, 1},
        {"a range end inside each block", 5 * B / 2, B + 1000},
        {"the last range past the pixels", 2 * B + 17, 1500},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CPlaneSum sum;
        ASSERT_TRUE(sum.Allocate(c.ullPixels));
        std::vector<uint64_t> expected(c.ullPixels, 0);
        std::vector<uint16_t> plane(c.ullPixels + c.ullRange);
        uint32_t uiSeed = 5;
        for (int k = 0; k < 40; ++k) {
            for (uint64_t i = 0; i < plane.size(); ++i) {
                uiSeed = uiSeed * 1103515245u + 12345u;
                const uint16_t usRandom = uint16_t(uiSeed >> 16);
                // large values in the first quarter of each block, on alternate planes the last
                const bool bLarge = (i % B) / (B / 4) == (k % 2 ? 3u : 0u);
                plane[i] = bLarge ? uint16_t(60000 + usRandom % 5536) : uint16_t(usRandom & 0x0FFF);
            }
            sum.BeginPlane();
            for (uint64_t ullFirst = 0; ullFirst < c.ullPixels; ullFirst += c.ullRange)
                sum.AddRange(plane.data() + ullFirst, ullFirst, c.ullRange);
            for (uint64_t i = 0; i < c.ullPixels; ++i)
                expected[i] += plane[i];
        }
        for (uint64_t i = 0; i < c.ullPixels; ++i)
            ASSERT_EQ(sum.Get(i), expected[i]) << "pixel " << i;
    }
}

}  // namespace
