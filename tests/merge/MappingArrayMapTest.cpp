// Every instruction set maps a plane exactly as the table's own lookup does,
// and counts what it maps when asked to.

#include "algo/CMergeMappingArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Row values and shared values that differ everywhere, so that a lookup in
// the wrong part or at the wrong index shows.
void Fill(CMergeMappingArray& table, uint32_t uiSize, uint32_t uiFirstShared)
{
    ASSERT_EQ(table.Create(uiSize, uiSize), 0);
    for (uint32_t r = 0; r < uiSize; ++r)
        table.SetRowValue(r, uint16_t(40000 + 3 * r));
    table.SetFirstSharedRow(uiFirstShared);
    uint16_t* pShared = table.GetSharedRow();
    for (uint32_t c = 0; c < uiSize; ++c)
        pShared[c] = uint16_t(65535 - 7 * c);
}

TEST(MappingArrayMap, EveryInstructionSetMatchesTheLookupInsideAndOutsideTheTable)
{
    struct Case {
        uint32_t uiSize, uiFirstShared;
    };
    // 12-bit and 16-bit tables, with and without shared rows.
    const Case cases[] = {{4096, 1001}, {4096, 4096}, {4096, 0}, {65536, 3801}};
    // An odd count leaves a tail behind the vector blocks; the values walk
    // through every high value and low values inside and outside the table.
    const uint64_t n = 70001;
    std::vector<uint16_t> low(n), high(n);
    uint32_t uiSeed = 12345;
    for (uint64_t k = 0; k < n; ++k) {
        uiSeed = uiSeed * 1103515245u + 12345u;
        high[k] = uint16_t(k * 7);
        low[k] = uint16_t(uiSeed >> 16);
        if (k % 3 == 0)
            low[k] &= 0x0FFF;
    }
    const CPackedPixels::EIsa eBest = CPackedPixels::BestIsa();
    for (const Case& c : cases) {
        CMergeMappingArray table;
        Fill(table, c.uiSize, c.uiFirstShared);
        std::vector<uint16_t> expected(n);
        std::vector<uint32_t> expectedCounts(65536, 3);
        for (uint64_t k = 0; k < n; ++k) {
            expected[k] = table.Get(high[k], low[k]);
            ++expectedCounts[expected[k]];
        }
        for (CPackedPixels::EIsa eIsa : {CPackedPixels::EIsa::Scalar, eBest})
            for (bool bCount : {false, true}) {
                std::vector<uint16_t> merged(n, 1);
                std::vector<uint32_t> counts(65536, 3);
                if (bCount)
                    table.MapAndCount(eIsa, low.data(), high.data(), merged.data(), n, counts.data());
                else
                    table.Map(eIsa, low.data(), high.data(), merged.data(), n);
                const std::string sWhat = "size " + std::to_string(c.uiSize) + " shared from " +
                                          std::to_string(c.uiFirstShared) + " isa " + std::to_string(int(eIsa)) +
                                          (bCount ? " counted" : "");
                EXPECT_EQ(merged, expected) << sWhat;
                EXPECT_EQ(counts, bCount ? expectedCounts : std::vector<uint32_t>(65536, 3)) << sWhat;
            }
    }
}

TEST(MappingArrayMap, ATableWithoutStorageMapsAndCountsZeros)
{
    const CMergeMappingArray table;
    const std::vector<uint16_t> low(9, 7), high(9, 8);
    std::vector<uint16_t> merged(9, 1);
    std::vector<uint32_t> counts(65536, 0);
    table.MapAndCount(CPackedPixels::BestIsa(), low.data(), high.data(), merged.data(), 9, counts.data());
    EXPECT_EQ(merged, std::vector<uint16_t>(9, 0));
    EXPECT_EQ(counts[0], 9u);
}

TEST(MappingArrayMap, LookupFollowsTheTableShape)
{
    CMergeMappingArray table;
    Fill(table, 4096, 1001);
    struct Case {
        uint32_t uiHigh, uiLow;
        uint16_t usValue;
    };
    const Case cases[] = {{0, 5, 40000}, {1000, 4095, 43000}, {1001, 0, 65535}, {4095, 10, 65465},
                          {4096, 10, 0}, {10, 4096, 0},       {65535, 65535, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(table.Get(c.uiHigh, c.uiLow), c.usValue) << c.uiHigh << "," << c.uiLow;
}

}  // namespace
