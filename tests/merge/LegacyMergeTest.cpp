// The legacy merge through the mapping table.

#include "algo/CMergeAlgoLegacy.h"
#include "tests/merge/Calibration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A legacy merge object with the metadata of a 12-bit HDR frame of n pixels
// in one row, gains (3, 5), and the calibration above attached.
struct LegacyFixture : ::testing::Test {
    // All three line offsets are 100, so the offset is 100 at any temperature and the cold
    // temperature set below does not affect the expected values. Declared before algo, cal is
    // destroyed after it, so the settings passed by address outlive the merge object.
    CalibratedSettings cal{100, 100, 100};
    CMergeAlgoLegacy algo;
    void SetUp() override
    {
        CFrameMetaData meta;
        meta.ReInitialize(true);
        meta.m_uiSensorPixelBitDepth = 12;
        meta.m_uiLDRGain = 3;
        meta.m_uiHDRGain = 5;
        meta.m_iSensorColdTemp = 0;
        meta.SetDimensions(4, 1);
        algo.SetMetaData(meta);
        algo.SetMergeSettings(&cal.settings);
    }
};

// With ratio 20 and offset 100, the first high value lies above the threshold of 3800, so the
// pixel gives 20 x 300 - 100 = 5900. A 12-bit table ends at 4095: 4096 in either plane gives 0,
// even where the high value 100 would otherwise be kept.
TEST_F(LegacyFixture, MergesThroughTheTableAndOutOfRangeValuesGiveZero)
{
    std::vector<uint16_t> low = {300, 300, 4096, 10};
    std::vector<uint16_t> high = {3801, 4096, 100, 200};
    std::vector<uint16_t> merged(4, 0xFFFF);
    ASSERT_EQ(algo.MergeFrames(low.data(), high.data(), merged.data(), 4), 0);
    EXPECT_EQ(merged, (std::vector<uint16_t>{5900, 0, 0, 200}));
}

TEST_F(LegacyFixture, StatisticsCountTheImagePixelsOfTheMergedPlane)
{
    std::vector<uint16_t> low = {300, 300, 10, 10};
    std::vector<uint16_t> high = {3801, 20, 100, 200};
    std::vector<uint16_t> merged(4);
    // Must come before the merge, because the merge itself does the counting.
    algo.EnableStatistics(true);
    ASSERT_EQ(algo.MergeFrames(low.data(), high.data(), merged.data(), 4), 0);
    image_plane_stats_t st{};
    algo.GetMergedStats(st);
    EXPECT_EQ(st.uiMaxValue, 5900u);
    EXPECT_EQ(st.ptMaxPixel.x, 0u);
    // The second pixel keeps its high value 20, although its low value 300 would scale to 5900.
    EXPECT_EQ(st.uiMinValue, 20u);
    EXPECT_EQ(st.ptMinPixel.x, 1u);
    EXPECT_DOUBLE_EQ(st.dblMean, (5900 + 20 + 100 + 200) / 4.0);
}

TEST_F(LegacyFixture, TiffFormatPutsThePixelsBehindAHeader)
{
    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_TIFF, OSTXMERGEFRAMESEL(0)};
    algo.SetMergeEnables(enables);
    std::vector<uint16_t> low = {300, 300, 10, 10};
    std::vector<uint16_t> high = {3801, 20, 100, 200};
    // Room for 1040 header bytes and four 16-bit pixels; the count given to MergeFrames is in
    // pixels and leaves the header out.
    std::vector<uint8_t> merged(1040 + 8, 0);
    ASSERT_EQ(algo.MergeFrames(low.data(), high.data(), reinterpret_cast<uint16_t*>(merged.data()), 4), 0);
    EXPECT_EQ(std::memcmp(merged.data(), "II*\0", 4), 0);
    uint16_t px[4];
    std::memcpy(px, merged.data() + 1040, sizeof px);
    EXPECT_EQ(px[0], 5900);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[3], 200);
}

TEST_F(LegacyFixture, UnusableBitDepthsAndMissingPairTablesRefuseToMerge)
{
    // The 7s show at the end that no refused call wrote to the plane.
    std::vector<uint16_t> low(4, 1), high(4, 1), merged(4, 7);
    for (unsigned bits : {0u, 17u, 32u, 255u}) {
        // The calibrated settings are still attached here, so the bit depth alone causes the
        // refusal.
        algo.GetMetaData().m_uiSensorPixelBitDepth = bits;
        EXPECT_EQ(algo.MergeFrames(low.data(), high.data(), merged.data(), 4), -1) << bits;
    }
    // sensors without DNE tables have no per-pair table
    for (uint32_t type : {0x04000183u, 0x03023084u, 0x12345678u}) {
        CMergeSettings settings;
        gain_type_info_t info{type, false};
        settings.Initialize(info, nullptr);
        EXPECT_FALSE(settings.HasGainOffsetPairs());
        // Back to a usable depth, so that the refusal below comes from the missing pair table.
        algo.GetMetaData().m_uiSensorPixelBitDepth = 12;
        algo.SetMergeSettings(&settings);
        EXPECT_EQ(algo.MergeFrames(low.data(), high.data(), merged.data(), 4), -1) << std::hex << type;
        // This also detaches the local settings before they go out of scope.
        algo.SetMergeSettings(nullptr);  // its own settings (device type 0) have none either
        EXPECT_EQ(algo.MergeFrames(low.data(), high.data(), merged.data(), 4), -1);
    }
    EXPECT_EQ(merged, std::vector<uint16_t>(4, 7));
}

}  // namespace
