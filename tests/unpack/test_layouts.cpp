#include <gtest/gtest.h>

#include <string>

#include "tests/unpack/FrameTestSupport.h"

namespace {

// Which statistics a layout gathers, and at which positions.
enum class EStats {
    None,   // plain copies gather nothing
    Image,  // low plane, (column, row) in the image window
    Lines,  // both planes, (column, line) with low lines even, high lines odd
    Plane   // low plane, every pixel at its plane position, always
};

struct SLayoutCase {
    const char* pName;
    SSynthFrameDesc frameDesc;
    // True when the high plane carries data of its own. It is no copy of bHDR: G6060Pairs12 sets
    // it with bHDR false. When it is false, the high plane must come back at full size and filled
    // with zeros.
    bool bDualGain;
    EStats eStats;
};

// Fills in the geometry that the rows differ in. One binning value serves both directions, and
// whatever is not set here keeps the default of SSynthFrameDesc until Cms, Version or Quadrants
// changes it.
SSynthFrameDesc FrameDesc(uint32_t uiType, uint32_t uiWidth, uint32_t uiHeight, bool bHdr, uint32_t uiBits,
                          uint32_t uiPre = 0, uint32_t uiPost = 0, uint32_t uiPreRows = 0, uint32_t uiPostRows = 0,
                          uint32_t uiBinning = 1)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = uiType;
    frameDesc.uiImageWidth = uiWidth;
    frameDesc.uiImageHeight = uiHeight;
    frameDesc.bHDR = bHdr;
    frameDesc.uiBitDepth = uiBits;
    frameDesc.uiPreRefPixels = uiPre;
    frameDesc.uiPostRefPixels = uiPost;
    frameDesc.uiPreRefRows = uiPreRows;
    frameDesc.uiPostRefRows = uiPostRows;
    frameDesc.uiHorizontalBinning = frameDesc.uiVerticalBinning = uiBinning;
    return frameDesc;
}

// Takes and returns the description by value, like Version and Quadrants below, so the calls nest
// inside a table row and leave their argument unchanged.
SSynthFrameDesc Cms(SSynthFrameDesc frameDesc)
{
    frameDesc.bCorrelatedMultipleSample = true;
    return frameDesc;
}

SSynthFrameDesc Version(SSynthFrameDesc frameDesc, uint32_t uiVersion)
{
    frameDesc.uiMetadataVersion = uiVersion;
    return frameDesc;
}

// Sets all four flags at once, so nothing is left over from the description passed in.
SSynthFrameDesc Quadrants(SSynthFrameDesc frameDesc, bool bUL, bool bUR, bool bLL, bool bLR)
{
    frameDesc.bQuadrantUL = bUL;
    frameDesc.bQuadrantUR = bUR;
    frameDesc.bQuadrantLL = bLL;
    frameDesc.bQuadrantLR = bLR;
    return frameDesc;
}

// Common base of four rows below. Quadrants works on a copy, so each of them starts from the same
// 64 by 32 frame with 8 reference pixels on either side.
const SSynthFrameDesc kMirex = FrameDesc(OSTXDEV_MIREX_23084, 64, 32, false, 16, 8, 8);

// Each row must keep its flags in step: Lines goes with dual gain, the other kinds with single
// gain. The sizes include odd widths and heights, such as 63 by 5, to reach runs that end in the
// middle of a packed pair. The quadrant rows are not all single quadrants: MirexUR also sets the
// lower-right flag, and so does MirexLL.
const SLayoutCase kLayouts[] = {
    {"G400Hdr", FrameDesc(OSTXDEV_GSENSE400, 64, 32, true, 12, 0, 16, 2, 2), true, EStats::Lines},
    {"G400HdrOddRuns", FrameDesc(OSTXDEV_GSENSE400, 63, 5, true, 12, 0, 3, 1, 1), true, EStats::Lines},
    {"G400Single", FrameDesc(OSTXDEV_GSENSE400, 64, 32, false, 12, 0, 0, 2, 2), false, EStats::Image},
    {"G2020Hdr", FrameDesc(OSTXDEV_GSENSE2020, 64, 32, true, 12, 0, 16, 4, 2), true, EStats::Lines},
    {"G2020HdrRecordV1", Version(FrameDesc(OSTXDEV_GSENSE2020, 64, 16, true, 12, 0, 16, 2, 2), 1), true, EStats::Lines},
    {"G4040Single12RecordV2", Version(FrameDesc(OSTXDEV_GSENSE4040, 64, 16, false, 12, 0, 16, 2, 2), 2), false,
     EStats::Image},
    {"G2020HdrBinned", FrameDesc(OSTXDEV_GSENSE2020, 128, 64, true, 12, 0, 32, 4, 4, 2), true, EStats::Lines},
    // A binning of 0 in the record counts as 1.
    {"G2020HdrBinning0", FrameDesc(OSTXDEV_GSENSE2020, 64, 16, true, 12, 0, 16, 2, 2, 0), true, EStats::Lines},
    {"G2020Single12", FrameDesc(OSTXDEV_GSENSE2020, 64, 32, false, 12, 8, 16, 2, 2), false, EStats::Image},
    {"G2020Single12OddRuns", FrameDesc(OSTXDEV_GSENSE2020, 63, 7, false, 12, 3, 5, 1, 1), false, EStats::Image},
    {"G2020Single16", FrameDesc(OSTXDEV_GSENSE2020, 64, 32, false, 16, 0, 16, 2, 2), false, EStats::None},
    {"G2020Cms13", Cms(FrameDesc(OSTXDEV_GSENSE2020, 63, 33, false, 13)), false, EStats::None},
    {"G2020Cms16", Cms(FrameDesc(OSTXDEV_GSENSE2020, 64, 32, false, 16, 0, 16)), false, EStats::None},
    {"G4040Hdr", FrameDesc(OSTXDEV_GSENSE4040, 64, 32, true, 12, 0, 16, 2, 2), true, EStats::Lines},
    {"G4040Single12", FrameDesc(OSTXDEV_GSENSE4040, 64, 32, false, 12, 0, 16, 2, 2), false, EStats::Image},
    {"G4040Single16", FrameDesc(OSTXDEV_GSENSE4040, 64, 32, false, 16), false, EStats::None},
    {"G6060Hdr", FrameDesc(OSTXDEV_GSENSE6060, 64, 32, true, 12, 32, 24, 2, 2), true, EStats::Lines},
    {"G6060Pairs12", FrameDesc(OSTXDEV_GSENSE6060, 64, 32, false, 12, 32, 24), true, EStats::Lines},
    {"G6060Binned", FrameDesc(OSTXDEV_GSENSE6060, 128, 64, true, 12, 32, 24, 4, 4, 2), true, EStats::Lines},
    {"G6060Single16", FrameDesc(OSTXDEV_GSENSE6060, 64, 32, false, 16, 32, 24), false, EStats::None},
    {"IMX183", FrameDesc(OSTXDEV_IMX183, 64, 32, false, 16), false, EStats::None},
    {"MirexFour", Quadrants(kMirex, true, true, true, true), false, EStats::Plane},
    {"MirexUL", Quadrants(kMirex, true, false, false, false), false, EStats::Plane},
    {"MirexUR", Quadrants(kMirex, false, true, false, true), false, EStats::Plane},
    {"MirexLL", Quadrants(kMirex, false, false, true, true), false, EStats::Plane},
    {"MirexLR", Quadrants(FrameDesc(OSTXDEV_MIREX_4320, 30, 20, false, 16), false, false, false, true), false,
     EStats::Plane},
};

// Statistics worked out independently from the known planes.
void ExpectedStatistics(const SSynthFrame& frame, EStats eStats, CFrameStatistics& low, CFrameStatistics& high)
{
    // Rebuilt from the description only to ask where the image window lies inside the full plane.
    const CRawFrameSynth synth(frame.frameDesc);
    const uint32_t W = frame.uiWidth;
    // No window here: reference pixels count as well, and the high statistics stay empty.
    if (eStats == EStats::Plane) {
        for (uint32_t y = 0; y < frame.uiHeight; ++y)
            for (uint32_t x = 0; x < W; ++x)
                low.AddPixel(frame.low[y * W + x], {x, y});
    }
    // None leaves both sets empty, and Plane has finished its work above.
    if (eStats != EStats::Image && eStats != EStats::Lines)
        return;
    for (uint32_t r = 0; r < synth.ImageHeight(); ++r)
        for (uint32_t x = 0; x < synth.ImageWidth(); ++x) {
            // Index of window pixel (x, r) in the full plane, widened to 64 bits before the
            // multiplication. With a window starting at row 2, column 0 of a plane 80 wide, x = 3
            // and r = 1 give 3 * 80 + 3 = 243.
            const uint64_t i = uint64_t(synth.ImageTop() + r) * W + synth.ImageLeft() + x;
            if (eStats == EStats::Image) {
                low.AddPixel(frame.low[i], {x, r});
            } else {
                low.AddPixel(frame.low[i], {x, 2 * r});
                high.AddPixel(frame.high[i], {x, 2 * r + 1});
            }
        }
}

// Finishes the expected statistics itself, which is why they come in by non-const reference; the
// caller only adds pixels.
void ExpectSameStatistics(IFrame& frame, bool bHigh, CFrameStatistics& expected)
{
    expected.Compute();
    // Zeroed records carry no histogram buffer, so the comparison covers the figures and the
    // positions, not the counts.
    image_plane_stats_t want{}, got{};
    expected.CopyTo(want);
    if (bHigh)
        frame.GetHighFrameStats(got);
    else
        frame.GetLowFrameStats(got);
    EXPECT_EQ(got.uiLowerBound, want.uiLowerBound);
    EXPECT_EQ(got.uiUpperBound, want.uiUpperBound);
    // The floating-point figures may differ by a few units in the last place, as the two sides may
    // sum in a different order.
    EXPECT_DOUBLE_EQ(got.dblMean, want.dblMean);
    EXPECT_DOUBLE_EQ(got.dblStandardDeviation, want.dblStandardDeviation);
    EXPECT_DOUBLE_EQ(got.dblMode, want.dblMode);
    EXPECT_DOUBLE_EQ(got.dblMidpoint, want.dblMidpoint);
    EXPECT_EQ(got.uiMaxValue, want.uiMaxValue);
    EXPECT_EQ(got.ptMaxPixel.x, want.ptMaxPixel.x);
    EXPECT_EQ(got.ptMaxPixel.y, want.ptMaxPixel.y);
    EXPECT_EQ(got.uiMinValue, want.uiMinValue);
    EXPECT_EQ(got.ptMinPixel.x, want.ptMinPixel.x);
    EXPECT_EQ(got.ptMinPixel.y, want.ptMinPixel.y);
}

// Carries only the parameter type; each TEST_P on it runs once per row of kLayouts.
class LayoutRoundTrip : public ::testing::TestWithParam<SLayoutCase> {};

}  // namespace

// Every layout: the synthesiser packs known planes, the frame class gives
// them back, with the statistics of the pixels the layout gathers.
TEST_P(LayoutRoundTrip, PlanesAndStatistics)
{
    const SLayoutCase& layout = GetParam();
    SSynthFrame frame = Synthesize(layout.frameDesc);
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes);
    ASSERT_TRUE(pFrame);
    pFrame->EnableMergeStatistics(true);
    SRequest request;
    // Fatal checks, because the planes compared below mean nothing after a failed unpack.
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    // The size is counted in 16-bit pixels, not in bytes.
    ASSERT_EQ(request.images.uiLowImageSize, frame.low.size());

    std::vector<uint16_t> expectedLow = frame.low;
    // For this sensor only the first width times height pixels are compared, 64 * 32 = 2048 in the
    // table. For the others expectedLow keeps its full length and the resize below hides no
    // missing pixel value.
    if (layout.frameDesc.uiDeviceType == OSTXDEV_IMX183)
        expectedLow.resize(uint64_t(layout.frameDesc.uiImageWidth) * layout.frameDesc.uiImageHeight);
    std::vector<uint16_t> low = request.Low();
    low.resize(expectedLow.size());
    EXPECT_EQ(low, expectedLow);
    if (layout.bDualGain)
        EXPECT_EQ(request.High(), frame.high);
    else
        EXPECT_EQ(request.High(), std::vector<uint16_t>(frame.high.size(), 0));

    // What ExpectedStatistics leaves empty is still compared: the frame must then report the
    // figures of a set without pixels.
    CFrameStatistics low_stats, high_stats;
    ExpectedStatistics(frame, layout.eStats, low_stats, high_stats);
    ExpectSameStatistics(*pFrame, false, low_stats);
    // A single GSENSE400 frame and a CCD frame have no high statistics to compute.
    const bool bHighComputed = layout.eStats != EStats::Plane &&
                               !(layout.frameDesc.uiDeviceType == OSTXDEV_GSENSE400 && !layout.frameDesc.bHDR);
    // This includes single-gain rows such as G2020Single12, whose high statistics must match an
    // empty set.
    if (bHighComputed)
        ExpectSameStatistics(*pFrame, true, high_stats);
}

// One byte short of what the layout reads: refused, never read past the end.
TEST_P(LayoutRoundTrip, TruncatedSourceIsRefused)
{
    SSynthFrame frame = Synthesize(GetParam().frameDesc);
    // Parsed from the whole frame, so the record goes on describing the full size while the data
    // handed over is shorter.
    std::unique_ptr<CFrameMetaData> pMeta = ParseRecord(frame.bytes);
    // The second cut removes everything after the record and leaves no pixel at all.
    for (uint64_t ullCut : {uint64_t(1), frame.bytes.size() - pMeta->m_uiMetadataLength}) {
        std::vector<uint8_t> shorter(frame.bytes.begin(), frame.bytes.end() - ullCut);
        std::unique_ptr<IFrame> pFrame = MakeFrame(*pMeta, shorter);
        SRequest request;
        EXPECT_EQ(pFrame->Unpack(&request.images), -1) << "cut " << ullCut;
    }
}

// The row name becomes the end of the test name, so it must be unique in the table and made of
// letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllSensors, LayoutRoundTrip, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.pName); });

namespace {

// A record for a hand-made pixel stream.
std::vector<uint8_t> FrameWithPixels(const SSynthFrameDesc& frameDesc, const std::vector<uint8_t>& pixels)
{
    // The record comes first and the pixels follow it directly; only the record is taken from the
    // synthesiser here.
    std::vector<uint8_t> bytes = CRawFrameSynth(frameDesc).MetaRecord().Encode();
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

struct SHandCase {
    const char* pName;
    SSynthFrameDesc frameDesc;
    std::vector<uint8_t> pixels;  // as sent by the camera
    std::vector<uint16_t> low;    // the planes they stand for
    std::vector<uint16_t> high;   // empty for single-gain frames
};

// Twelve-bit pairs share the middle byte: AB CD EF is ABC and DEF. Thirteen-bit pixels run on,
// highest bit first, so eight take 104 bits or 13 bytes; in 00 08 the first pixel is eight zeros
// and then 00001, which is 1. Right-hand quadrants are sent from the outer edge inwards, so 3 4
// lands in the plane as 4 3. In the 3 by 3 frame each quadrant is a single pixel, and the middle
// column and row stay 0.
const SHandCase kHandCases[] = {
    {"TwelveBitPair", FrameDesc(OSTXDEV_GSENSE2020, 2, 1, false, 12), {0xAB, 0xCD, 0xEF}, {0x0ABC, 0x0DEF}, {}},
    {"ThirteenBitOnes",
     Cms(FrameDesc(OSTXDEV_GSENSE2020, 8, 1, false, 13)),
     std::vector<uint8_t>(13, 0xFF),
     std::vector<uint16_t>(8, 0x1FFF),
     {}},
    {"ThirteenBitFirstPixel",
     Cms(FrameDesc(OSTXDEV_GSENSE2020, 8, 1, false, 13)),
     {0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 0, 0, 0, 0, 0, 0, 0},
     {}},
    // Low line 1 2, high line 3 4, then four reference pixels both planes share.
    {"G400SharedReferences",
     FrameDesc(OSTXDEV_GSENSE400, 2, 1, true, 12, 0, 4),
     {0x00, 0x10, 0x02, 0x00, 0x30, 0x04, 0xF0, 0x1F, 0x02, 0xF0, 0x3F, 0x04},
     {1, 2, 0xF01, 0xF02, 0xF03, 0xF04},
     {3, 4, 0xF01, 0xF02, 0xF03, 0xF04}},
    // Words 1..8 read from the upper-right corner.
    {"MirexUpperRight",
     Quadrants(FrameDesc(OSTXDEV_MIREX_23042, 4, 2, false, 16), false, true, false, false),
     {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8},
     {4, 3, 2, 1, 8, 7, 6, 5},
     {}},
    // One chunk: upper-left 1 2, upper-right 3 4, lower-left 5 6, lower-right 7 8.
    {"MirexFourQuadrants",
     Quadrants(FrameDesc(OSTXDEV_MIREX_23084, 4, 2, false, 16), true, true, true, true),
     {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8},
     {1, 2, 4, 3, 5, 6, 8, 7},
     {}},
    // An odd width and height: the middle column and row are not sent.
    {"MirexFourQuadrantsOdd",
     Quadrants(FrameDesc(OSTXDEV_MIREX_23084, 3, 3, false, 16), true, true, true, true),
     {0, 1, 0, 2, 0, 3, 0, 4},
     {1, 0, 2, 0, 0, 0, 3, 0, 4},
     {}},
};

class HandLayout : public ::testing::TestWithParam<SHandCase> {};

}  // namespace

// Bytes worked out by hand pin both the synthesiser and the frame classes, so
// that they cannot share a misreading of a layout.
TEST_P(HandLayout, BytesAndPlanesAgree)
{
    const SHandCase& hand = GetParam();
    const CRawFrameSynth synth(hand.frameDesc);
    // The packer takes two planes, so a single-gain case hands it a high plane of zeros.
    std::vector<uint16_t> high = hand.high.empty() ? std::vector<uint16_t>(hand.low.size()) : hand.high;
    EXPECT_EQ(synth.PackPixels(hand.low.data(), high.data()), hand.pixels);

    // Uses the literal bytes, not the packer's output, so an error in the packer cannot hide one
    // in the unpacker.
    std::vector<uint8_t> bytes = FrameWithPixels(hand.frameDesc, hand.pixels);
    std::unique_ptr<IFrame> pFrame = MakeFrame(bytes);
    SRequest request;
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    EXPECT_EQ(request.Low(), hand.low);
    // Single-gain cases leave the high plane unchecked here; the round trip covers it.
    if (!hand.high.empty()) {
        EXPECT_EQ(request.High(), hand.high);
    }
}

INSTANTIATE_TEST_SUITE_P(Pinned, HandLayout, ::testing::ValuesIn(kHandCases),
                         [](const auto& info) { return std::string(info.param.pName); });

// A four-quadrant read of an odd width does not send its middle column, which
// reads 0 and counts as 0 beside the copied pixels; a frame one column wide
// sends nothing at all. Unpacked twice by one object, each time alike.
TEST(MirexOddWidth, MiddleColumnCountsAsItsZeroes)
{
    struct SCase {
        uint32_t uiWidth;
        std::vector<uint8_t> pixels;
        std::vector<uint16_t> low;
        uint32_t uiMax;
    };
    const SCase cases[] = {
        {3, {0, 9, 0, 7, 0, 5, 0, 3}, {9, 0, 7, 5, 0, 3}, 9},
        {1, {}, {0, 0}, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.uiWidth);
        const SSynthFrameDesc desc =
            Quadrants(FrameDesc(OSTXDEV_MIREX_23084, c.uiWidth, 2, false, 16), true, true, true, true);
        std::vector<uint8_t> bytes = FrameWithPixels(desc, c.pixels);
        std::unique_ptr<IFrame> pFrame = MakeFrame(bytes);
        for (int iPass = 0; iPass < 2; ++iPass) {
            SRequest request;
            ASSERT_EQ(pFrame->Unpack(&request.images), 0);
            EXPECT_EQ(request.Low(), c.low);
            image_plane_stats_t stats{};
            pFrame->GetLowFrameStats(stats);
            EXPECT_EQ(stats.uiMinValue, 0u);
            EXPECT_EQ(stats.uiMaxValue, c.uiMax);
        }
    }
}
