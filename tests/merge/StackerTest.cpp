// The frame stacker.

#include "algo/CAlgo.h"
#include "algo/CStacker.h"
#include "tests/merge/MergeTestFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds synthetic frames with known plane values, feeds them to the stacker and checks the
// averaged low and high planes it hands back. Constant supplies flat pixel generators, and the
// fixture binds a stacker to its own CAlgo and holds the 32 by 8 layout. A test initializes the
// stacker with the frame's byte length, stacks frames, then calls Finish for plane pointers and a
// pixel count. Finish also empties the stack, so a second call yields zeros.
auto Constant(uint32_t v)
{
    return [v](uint32_t, uint32_t) { return v; };
}

struct StackerFixture : ::testing::Test {
    CAlgo algo;
    // Declared after algo because it takes its address: members are destroyed in reverse order, so
    // the stacker goes before the facade it points to.
    CStacker stacker{&algo};
    SSynthFrameDesc frameDesc = HdrLayout(0x01002020, 32, 8);
    gain_type_info_t type{0x01002020, false};
    uint32_t n = 32 * 8;
    // ASSERT_EQ needs a function returning void, and on failure it leaves only Init: the test is
    // marked failed but its body carries on.
    void Init(uint32_t uiBytes) { ASSERT_EQ(stacker.Initialize(type, uiBytes, 32, 8), 0); }
};

TEST_F(StackerFixture, AveragesAndTruncates)
{
    STestFrame a = MakeFrame(frameDesc, Constant(100), Constant(1000));
    STestFrame b = MakeFrame(frameDesc, Constant(101), [](uint32_t x, uint32_t) { return 1000 + x; });
    Init(unsigned(a.bytes.size()));
    ASSERT_EQ(stacker.StackNextFrame(a.bytes.data(), unsigned(a.bytes.size())), 0);
    ASSERT_EQ(stacker.StackNextFrame(b.bytes.data(), unsigned(b.bytes.size())), 0);
    EXPECT_EQ(stacker.GetFrameCount(), 2u);
    unsigned short *pLow = nullptr, *pHigh = nullptr;
    unsigned char* pMeta = nullptr;
    unsigned int uiPixels = 0, uiMetaBytes = 0;
    ASSERT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, &pMeta, &uiMetaBytes), 0);
    ASSERT_EQ(uiPixels, n);
    for (uint32_t i = 0; i < n; ++i) {
        // (100 + 101) / 2 is 100.5, so 100 shows that the average is cut off rather than rounded
        // up.
        EXPECT_EQ(pLow[i], 100);
        // i % 32 recovers the column x, and (1000 + 1000 + x) / 2 is 1000 + x / 2 without the
        // fraction: column 5 gives 1002.
        EXPECT_EQ(pHigh[i], 1000 + (i % 32) / 2);
    }
    ASSERT_NE(pMeta, nullptr);
    EXPECT_EQ(uiMetaBytes, 384u);
    CFrameMetaData meta;
    // The block must parse on its own and describe the averaged planes, 16 bits deep and not HDR,
    // instead of echoing the layout of the input frames.
    ASSERT_EQ(meta.Parse(pMeta, uiMetaBytes), 0);
    EXPECT_EQ(meta.m_uiDataPixelBitDepth, 16u);
    EXPECT_FALSE(meta.m_bHDRMode);
    EXPECT_TRUE(meta.m_bPixelOrderedImage);
    // the second Finish starts from an empty stack
    ASSERT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, nullptr, nullptr), 0);
    EXPECT_EQ(pLow[0], 0);
    EXPECT_EQ(stacker.GetFrameCount(), 0u);
}

TEST_F(StackerFixture, MeansOfManyFullScaleFramesAreExact)
{
    // More 12-bit frames near full scale than 16-bit sums can hold.
    const int iFrames = 37;
    std::vector<uint64_t> lowSum(n, 0), highSum(n, 0);
    for (int k = 0; k < iFrames; ++k) {
        auto low = [k](uint32_t x, uint32_t y) { return 4095 - (x * 7 + y * 3 + k) % 5; };
        auto high = [k](uint32_t x, uint32_t y) { return (x * 131 + y * 17 + k * 1009) % 4096; };
        STestFrame f = MakeFrame(frameDesc, low, high);
        if (k == 0)
            Init(unsigned(f.bytes.size()));
        ASSERT_EQ(stacker.StackNextFrame(f.bytes.data(), unsigned(f.bytes.size())), 0);
        for (uint32_t i = 0; i < n; ++i) {
            lowSum[i] += low(i % 32, i / 32);
            highSum[i] += high(i % 32, i / 32);
        }
    }
    unsigned short *pLow = nullptr, *pHigh = nullptr;
    unsigned int uiPixels = 0;
    ASSERT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, nullptr, nullptr), 0);
    ASSERT_EQ(uiPixels, n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(pLow[i], lowSum[i] / iFrames) << "pixel " << i;
        EXPECT_EQ(pHigh[i], highSum[i] / iFrames) << "pixel " << i;
    }
}

TEST_F(StackerFixture, RefusedFramesLeaveTheStackAlone)
{
    STestFrame a = MakeFrame(frameDesc, Constant(100), Constant(1000));
    STestFrame other = MakeFrame(HdrLayout(0x01002020, 16, 8), Constant(5), Constant(5));
    Init(unsigned(a.bytes.size()));
    // One byte less than the length given to Initialize is enough for a refusal.
    EXPECT_EQ(stacker.StackNextFrame(a.bytes.data(), unsigned(a.bytes.size()) - 1), -1);
    EXPECT_EQ(stacker.StackNextFrame(nullptr, unsigned(a.bytes.size())), -1);
    std::vector<uint8_t> wrongSize = other.bytes;
    wrongSize.resize(a.bytes.size());  // right length, smaller planes
    EXPECT_EQ(stacker.StackNextFrame(wrongSize.data(), unsigned(wrongSize.size())), -1);
    EXPECT_EQ(stacker.GetFrameCount(), 0u);
    ASSERT_EQ(stacker.StackNextFrame(a.bytes.data(), unsigned(a.bytes.size())), 0);
    unsigned short* pLow = nullptr;
    unsigned int uiPixels = 0;
    ASSERT_EQ(stacker.Finish(&pLow, nullptr, &uiPixels, nullptr, nullptr), 0);
    // Exactly 100 means that no refused frame was counted: one extra in the divisor would halve it
    // to 50.
    EXPECT_EQ(pLow[7], 100);
}

TEST_F(StackerFixture, FinishRightAfterInitializeGivesZeros)
{
    Init(1000);
    unsigned short *pLow = nullptr, *pHigh = nullptr;
    unsigned int uiPixels = 0;
    ASSERT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, nullptr, nullptr), 0);
    // The plane size follows from width and height, 32 * 8 = 256 pixels, and not from the 1000
    // bytes. With no frame stacked the average must still come out as zeros.
    EXPECT_EQ(uiPixels, n);
    EXPECT_EQ(std::vector<uint16_t>(pLow, pLow + n), std::vector<uint16_t>(n, 0));
    EXPECT_EQ(std::vector<uint16_t>(pHigh, pHigh + n), std::vector<uint16_t>(n, 0));
    // The pixel count is the one output that may not be null here, while both metadata pointers
    // can be left out.
    EXPECT_EQ(stacker.Finish(&pLow, &pHigh, nullptr, nullptr, nullptr), -1);
    stacker.Deinitialize();
    EXPECT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, nullptr, nullptr), -1);
}

TEST_F(StackerFixture, SingleGainFramesStackAZeroHighPlane)
{
    // Must be cleared before MakeFrame uses the layout. Each test gets a fresh fixture, so the
    // change stays in this one.
    frameDesc.bHDR = false;
    STestFrame a = MakeFrame(frameDesc, Constant(300), Constant(999));
    Init(unsigned(a.bytes.size()));
    ASSERT_EQ(stacker.StackNextFrame(a.bytes.data(), unsigned(a.bytes.size())), 0);
    unsigned short *pLow = nullptr, *pHigh = nullptr;
    unsigned int uiPixels = 0;
    ASSERT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, nullptr, nullptr), 0);
    EXPECT_EQ(pLow[3], 300);
    // The frame was built with 999 for the high plane, but a single-gain frame adds nothing there.
    EXPECT_EQ(pHigh[3], 0);
}

TEST_F(StackerFixture, BoundFacadeKeepsItsBiasFrames)
{
    // the camera's facade subtracts its bias frames in the legacy path
    std::vector<uint16_t> bias(n, 30);
    // Set on the bound facade before Init, so the test also shows that initializing the stacker
    // does not drop the bias.
    ASSERT_EQ(algo.SetBiasFrames(32, 8, bias.data(), bias.data()), 0);
    STestFrame a = MakeFrame(frameDesc, Constant(100), Constant(1000));
    Init(unsigned(a.bytes.size()));
    ASSERT_EQ(stacker.StackNextFrame(a.bytes.data(), unsigned(a.bytes.size())), 0);
    unsigned short *pLow = nullptr, *pHigh = nullptr;
    unsigned int uiPixels = 0;
    ASSERT_EQ(stacker.Finish(&pLow, &pHigh, &uiPixels, nullptr, nullptr), 0);
    // 100 - 30 = 70 in the low plane and 1000 - 30 = 970 in the high one.
    EXPECT_EQ(pLow[0], 70);
    EXPECT_EQ(pHigh[0], 970);
}

// Frames of several bands (pre and post reference pixels, odd rows) summed
// as they are unpacked give the means of the planes summed whole, which a
// bias frame of zeros forces; more frames than 16-bit sums of 12-bit values
// hold.
TEST(Stacker, BandedAndWholePlaneSumsGiveTheSameMeans)
{
    SSynthFrameDesc frameDesc = HdrLayout(0x01006060, 181, 150);
    frameDesc.uiPreRefPixels = 32;
    frameDesc.uiPostRefPixels = 24;
    const uint32_t w = 181 + 32 + 24, h = 150, n = w * h;
    const gain_type_info_t type{0x01006060, false};
    CAlgo banded, whole;
    std::vector<uint16_t> zeros(n, 0);
    ASSERT_EQ(whole.SetBiasFrames(w, h, zeros.data(), zeros.data()), 0);
    CStacker bandedStacker(&banded), wholeStacker(&whole);
    const int iFrames = 21;
    std::vector<uint64_t> lowSum(n, 0), highSum(n, 0);
    for (int k = 0; k < iFrames; ++k) {
        auto low = [k](uint32_t x, uint32_t y) { return 4095 - (x * 7 + y * 3 + k) % 9; };
        auto high = [k](uint32_t x, uint32_t y) { return (x * 131 + y * 17 + k * 1009) % 4096; };
        STestFrame f = MakeFrame(frameDesc, low, high);
        for (CStacker* pStacker : {&bandedStacker, &wholeStacker}) {
            gain_type_info_t t = type;
            if (k == 0) {
                ASSERT_EQ(pStacker->Initialize(t, unsigned(f.bytes.size()), w, h), 0);
            }
            ASSERT_EQ(pStacker->StackNextFrame(f.bytes.data(), unsigned(f.bytes.size())), 0);
        }
        for (uint32_t i = 0; i < n; ++i) {
            lowSum[i] += f.low[i];
            highSum[i] += f.high[i];
        }
    }
    std::vector<uint16_t> expectedLow(n), expectedHigh(n);
    for (uint32_t i = 0; i < n; ++i) {
        expectedLow[i] = uint16_t(lowSum[i] / iFrames);
        expectedHigh[i] = uint16_t(highSum[i] / iFrames);
    }
    for (CStacker* pStacker : {&bandedStacker, &wholeStacker}) {
        unsigned short *pLow = nullptr, *pHigh = nullptr;
        unsigned char* pMeta = nullptr;
        unsigned int uiPixels = 0, uiMetaBytes = 0;
        ASSERT_EQ(pStacker->Finish(&pLow, &pHigh, &uiPixels, &pMeta, &uiMetaBytes), 0);
        ASSERT_EQ(uiPixels, n);
        EXPECT_EQ(std::vector<uint16_t>(pLow, pLow + n), expectedLow);
        EXPECT_EQ(std::vector<uint16_t>(pHigh, pHigh + n), expectedHigh);
        ASSERT_NE(pMeta, nullptr);
        EXPECT_EQ(uiMetaBytes, 384u);
    }
}

TEST(Stacker, OwnFacadeWorksWithoutACamera)
{
    CStacker stacker(nullptr);
    STestFrame a = MakeFrame(HdrLayout(), Constant(8), Constant(9));
    gain_type_info_t type{0x01002020, true};
    ASSERT_EQ(stacker.Initialize(type, unsigned(a.bytes.size()), 32, 8), 0);
    ASSERT_EQ(stacker.StackNextFrame(a.bytes.data(), unsigned(a.bytes.size())), 0);
    unsigned short* pHigh = nullptr;
    unsigned int uiPixels = 0;
    // A caller that wants only one plane may pass null for the other.
    ASSERT_EQ(stacker.Finish(nullptr, &pHigh, &uiPixels, nullptr, nullptr), 0);
    EXPECT_EQ(pHigh[0], 9);
}

}  // namespace
