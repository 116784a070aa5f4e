// Merge settings and the mapping table of the legacy merge.

#include "tests/merge/Calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(MergeMapping, TwelveBitTableFollowsThresholdAndScaledLowValue)
{
    // ratio 20, offset 100, e = 1, T = 3800 on 12-bit data
    CalibratedSettings cal(100, 100, 100);
    // Arguments are bit depth, low-gain index, high-gain index and temperature; the pair (3, 5)
    // must match the calibration entry.
    CMergeMappingArray* pArray = cal.settings.GenerateMergeMappingArrays(12, 3, 5, 0.0);
    ASSERT_NE(pArray, nullptr);
    EXPECT_EQ(pArray->GetWidth(), 4096u);
    EXPECT_EQ(pArray->GetHeight(), 4096u);
    // Up to 3800 the high value is returned whatever the low value is. Above it the result is 20 x
    // low - 100, held between the threshold and 65535: low 0 gives -100 and so 3800, low 196 gives
    // 3820, and low 4000 gives 79900 and so 65535. An index of 4096 is outside the table and gives
    // 0.
    struct {
        uint32_t high, low;
        uint16_t value;
    } cases[] = {
        {0, 0, 0},          {0, 4095, 0},      {1, 77, 1},      {3800, 0, 3800},
        {3800, 4095, 3800}, {3801, 300, 5900}, {4095, 0, 3800}, {3801, 4000, 65535},
        {4095, 195, 3800},  {4095, 196, 3820}, {4096, 0, 0},    {0, 4096, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pArray->Get(c.high, c.low), c.value) << c.high << "," << c.low;
}

TEST(MergeMapping, LineOffsetInterpolatesAndExtendsInTemperature)
{
    // The offsets belong to -10, 5 and 20 degrees. At -2.5 the lower line gives 100 + 100 x 7.5 /
    // 15 = 150, and at 12.5 the upper one gives 200 + 800 x 7.5 / 15 = 600. Unequal slopes make a
    // choice of the wrong line show.
    CalibratedSettings cal(100, 200, 1000);
    struct {
        double temperature;
        int offset;
    } cases[] = {
        {5.0, 200},  // at t1: lower line, which meets the upper one
        {-10.0, 100}, {-2.5, 150}, {12.5, 600}, {20.0, 1000}, {-25.0, 0},  // beyond t0: the lower line extended
        {35.0, 1800},                                                      // beyond t2: the upper line extended
        {5.01, 200},                                                       // trunc toward zero of 200.53
    };
    for (const auto& c : cases) {
        double ratio = 0;
        int offset = 0;
        unsigned threshold = 0;
        ASSERT_EQ(cal.settings.CalculateMergeParams(3, 5, c.temperature, ratio, offset, threshold), 0);
        EXPECT_EQ(offset, c.offset) << c.temperature;
        // Only the offset depends on the temperature; ratio and threshold stay the same for every
        // case.
        EXPECT_DOUBLE_EQ(ratio, 20.0);
        EXPECT_EQ(threshold, 3800u);
    }
}

TEST(MergeMapping, EqualTemperaturePointsGiveTheirOffsetInsteadOfDividingByZero)
{
    CNVMergeSettingsEncoder enc;
    enc.m_aHigh = {{5, 1.0}};
    CNVMergeSettingsEncoder::SMergeEntry entry;
    entry.uiLowIndex = 3;
    entry.uiHighIndex = 5;
    // All three points lie at the temperature of the first call below, so both lines have zero
    // length and no slope can be computed from them.
    entry.aiTemperature[0] = entry.aiTemperature[1] = entry.aiTemperature[2] = 500;
    entry.aiLineOffset[0] = 10;
    entry.aiLineOffset[1] = 20;
    entry.aiLineOffset[2] = 30;
    enc.m_aGainPairs = {entry};
    std::vector<uint8_t> rec = enc.Encode();
    CCameraNVMergeSettings nv;
    nv.Initialize(rec.data(), unsigned(rec.size()));
    CMergeSettings settings;
    gain_type_info_t type = kG2020Bsi;
    settings.Initialize(type, &nv);
    double ratio = 0;
    // A start value that is none of the three offsets, so a result left unwritten would show.
    int offset = -1;
    unsigned threshold = 0;
    ASSERT_EQ(settings.CalculateMergeParams(3, 5, 5.0, ratio, offset, threshold), 0);
    EXPECT_EQ(offset, 20);
    // above t1 with t2 <= t1 the lower line applies; flat, it gives o0
    ASSERT_EQ(settings.CalculateMergeParams(3, 5, 40.0, ratio, offset, threshold), 0);
    EXPECT_EQ(offset, 10);
}

TEST(MergeSettings, PairsWithoutCalibrationDeriveFromTheGainTables)
{
    CMergeSettings settings;
    gain_type_info_t type = kG2020Fsi;
    ASSERT_EQ(settings.Initialize(type, nullptr), 0);
    const merge_line_offsets_t* pEntry = settings.GetGainOffsetPair(25, 62);
    ASSERT_NE(pEntry, nullptr);
    // About 22.811, the high-gain factor over the low-gain factor. The derived offsets are 120,
    // 125 and 130 times this ratio, truncated: 2737, 2851 and 2965.
    const double ratio = 18.6916 / 0.8194;
    EXPECT_NEAR(pEntry->dblGainRatio, ratio, 1e-9);
    EXPECT_EQ(pEntry->aiLineOffset[0], int(120 * ratio));
    EXPECT_EQ(pEntry->aiLineOffset[1], int(125 * ratio));
    EXPECT_EQ(pEntry->aiLineOffset[2], int(130 * ratio));
    EXPECT_EQ(pEntry->uiMergeThreshold, 3800u);
    EXPECT_EQ(pEntry->uiValueX, 15752u);
    EXPECT_EQ(pEntry->uiLowGainIndex, 25u);  // positions, equal to the indices on FSI
    EXPECT_EQ(pEntry->uiHighGainIndex, 62u);
    EXPECT_NEAR(settings.GetGainRatio(25, 62), ratio, 1e-9);
}

TEST(MergeSettings, CameraDefaultEntryAndFallbackRatioFillUncalibratedPairs)
{
    // no pair entry for (0, 0): with a default entry its values are used,
    // without one the fallback ratio is derived from
    CNVMergeSettingsEncoder enc;
    // The derived middle offset is 125 times the ratio, here 1250.
    enc.m_dblFallbackGainRatio = 10.0;
    std::vector<uint8_t> rec = enc.Encode();
    CCameraNVMergeSettings nv;
    nv.Initialize(rec.data(), unsigned(rec.size()));
    CMergeSettings settings;
    gain_type_info_t type = kG2020Bsi;
    settings.Initialize(type, &nv);
    ASSERT_NE(settings.GetGainOffsetPair(0, 0), nullptr);
    EXPECT_DOUBLE_EQ(settings.GetGainOffsetPair(0, 0)->dblGainRatio, 10.0);
    EXPECT_EQ(settings.GetGainOffsetPair(0, 0)->aiLineOffset[1], 1250);

    // The encoder still holds the fallback ratio 10, so 7.5 shows that a default entry takes
    // precedence. Its offset 333 is used as given, not derived as 125 x 7.5.
    CNVMergeSettingsEncoder::SMergeEntry def;
    def.dblGainRatio = 7.5;
    def.aiLineOffset[1] = 333;
    enc.m_aDefaults = {def};
    rec = enc.Encode();
    // New record bytes take effect only through both steps in this order: the record is parsed
    // again, then the settings are rebuilt from it. The pair is looked up afresh afterwards.
    nv.Initialize(rec.data(), unsigned(rec.size()));
    settings.Initialize(type, &nv);
    EXPECT_DOUBLE_EQ(settings.GetGainOffsetPair(0, 0)->dblGainRatio, 7.5);
    EXPECT_EQ(settings.GetGainOffsetPair(0, 0)->aiLineOffset[1], 333);
}

// A full table of 65536 x 65536 two-byte values would take 8 GiB. The lookups must still follow
// the 12-bit rule: 20 x 65535 - 100 saturates at 65535, and 2000 is below the threshold and stays
// as it is.
TEST(MergeMapping, SixteenBitTableIsBuiltWithoutAHugeAllocation)
{
    CalibratedSettings cal(100, 100, 100);
    CMergeMappingArray* pArray = cal.settings.GenerateMergeMappingArrays(16, 3, 5, 0.0);
    ASSERT_NE(pArray, nullptr);
    EXPECT_EQ(pArray->GetWidth(), 65536u);
    EXPECT_EQ(pArray->Get(65535, 65535), 65535);
    EXPECT_EQ(pArray->Get(3801, 300), 5900);
    EXPECT_EQ(pArray->Get(2000, 9), 2000);
}

}  // namespace
