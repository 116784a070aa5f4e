// The reference-frame merge: fixed point, correction and merge rule,
// generated frames and DSNU / PRNU reference files.

#include "algo/CHWMergeReferenceFrames.h"
#include "emu/frames/ReferenceFileWriter.h"
#include "tests/merge/MergeTestFrames.h"
#include "tests/support/CLogFixture.h"
#include "tests/support/CScratchDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

using R = CHWMergeReferenceFrames;

// A pattern is the value times 2^bits, truncated toward zero and cut to 16 bits. So -1.5 x 8 = -12
// becomes 0xFFF4, 22.81 x 1024 = 23357.44 becomes 23357, and 64 x 1024 = 65536 wraps to 0.
TEST(ReferenceFixedPoint, ConvertsBothWays)
{
    struct {
        double value;
        unsigned bits;
        uint16_t pattern;
    } cases[] = {
        {-1.5, 3, 0xFFF4}, {1.0, 10, 1024},     {22.81, 10, 23357}, {4095.875, 3, 32767}, {-4095.875, 3, 0x8001},
        {0.0, 3, 0},       {63.999, 10, 65534}, {64.0, 10, 0},      {0.5, 15, 16384},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::ConvertToFixedPoint(c.value, c.bits), c.pattern) << c.value;
        // The helper that prepares values for reference files must produce the same patterns as
        // the class that reads them.
        EXPECT_EQ(R::ConvertToFixedPoint(c.value, c.bits), ostx_synth::FixedPoint(c.value, c.bits));
    }
    EXPECT_EQ(int16_t(R::ConvertToFixedPoint(-1.5, 3)), -12);
    EXPECT_DOUBLE_EQ(R::ConvertToDouble(0xFFF4, 3, true), -1.5);
    // The same bits read as unsigned: 65524 / 8 = 8190.5.
    EXPECT_DOUBLE_EQ(R::ConvertToDouble(0xFFF4, 3, false), 8190.5);
    EXPECT_DOUBLE_EQ(R::ConvertToDouble(23357, 10, false), 23357 / 1024.0);
    // The largest signed pattern, 32767, divided by 8.
    EXPECT_DOUBLE_EQ(R::PositiveIntMax(3), 4095.875);
    EXPECT_DOUBLE_EQ(R::PositiveIntMax(16), 0.0);
}

// Identity frames with multiplicative low 20 and high 1 on a frame of n pixels.
struct RuleFixture : ::testing::Test {
    // The low factor of 20 scales raw low values to the range of the high ones, so the tests can
    // choose L in steps of 20. The 4 x 4 reference covers 16 pixels; the four merged at a time use
    // its first row.
    R merge;
    void SetUp() override { ASSERT_EQ(merge.CreateIdentityFrames(4, 4, 20.0, 1.0, nullptr), 0); }
    std::vector<uint16_t> Merge(std::vector<uint16_t> low, std::vector<uint16_t> high)
    {
        // The fill value makes a pixel that the merge skipped visible in the comparison.
        std::vector<uint16_t> out(low.size(), 0xBEEF);
        EXPECT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), low.size()), 0);
        return out;
    }
};

// With the default limits 3700 and 128: 2100 is not below 2000 and is taken; 3800 counts as
// saturated, giving 6000; 3000 is 1000 below 4000, giving 4000; 3000 is only 40 below 3040 and is
// taken.
TEST_F(RuleFixture, TakesTheHighGainValueUnlessSaturatedOrFarBelowTheLowGainValue)
{
    EXPECT_FALSE(merge.IsIdentity());
    // L = 20 x low: 2000 / 6000 / 4000 / 3040; H = high
    EXPECT_EQ(Merge({100, 300, 200, 152}, {2100, 3800, 3000, 3000}), (std::vector<uint16_t>{2100, 6000, 4000, 3000}));
    // The arguments are the saturation limit and the allowed difference. With a difference of 0
    // the last pixel now gives 3040. The second, at 3800, is no longer saturated but is still far
    // below 6000, so the low-gain value stays.
    merge.SetMergeThresholds(4000, 0);
    EXPECT_EQ(Merge({100, 300, 200, 152}, {2100, 3800, 3000, 3000}), (std::vector<uint16_t>{2100, 6000, 4000, 3040}));
}

// Selection 2 returns the corrected high channel and selection 1 the corrected low channel,
// without the merge rule: 3800 is kept although it is above the saturation limit.
TEST_F(RuleFixture, FrameSelectionPicksOneChannel)
{
    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_RAW, OSTXMERGEFRAMESEL(2)};
    merge.SetMergeEnables(enables);
    EXPECT_EQ(Merge({100, 300, 4095, 0}, {2100, 3800, 4095, 5000}),
              (std::vector<uint16_t>{2100, 3800, 4095, 4096}));  // high values clamp to 4095.875
    // Changing the local struct is not enough; the selection is handed over again before the next
    // merge. Low 4095 then gives 81900, held at 65535.
    enables.eMergeFrames = OSTXMERGEFRAMESEL(1);
    merge.SetMergeEnables(enables);
    EXPECT_EQ(Merge({100, 300, 4095, 0}, {2100, 3800, 4095, 5000}), (std::vector<uint16_t>{2000, 6000, 65535, 0}));
}

TEST(ReferenceCorrection, AddsClampsScalesAndRounds)
{
    // No reference frames are created here, because CorrectPixel receives both correction patterns
    // as arguments.
    R merge;
    const uint16_t one = R::ConvertToFixedPoint(1.0, 10);
    struct {
        uint16_t value;
        double add;
        double mult;
    } cases[] = {
        {4095, 1.0, 1.0}, {4095, 0.875, 1.0}, {3, -5.0, 2.0},  {10, -0.5, 1.0},
        {10, 0.375, 1.5}, {2048, 0, 63.999},  {7, 0.125, 0.5}, {65535, 0, 1.0},
    };
    for (const auto& c : cases) {
        const uint16_t add = R::ConvertToFixedPoint(c.add, 3);
        const uint16_t mult = R::ConvertToFixedPoint(c.mult, 10);
        // The expected value is computed from the patterns converted back to double, so the
        // rounding loss of the fixed point is on both sides: 63.999 is applied as 65534 / 1024.
        // For example, (10 + 0.375) x 1.5 = 15.5625 gives 16, and 3 - 5 is clamped to 0 before
        // scaling.
        EXPECT_EQ(merge.CorrectPixel(c.value, add, mult),
                  ExpectedCorrect(c.value, R::ConvertToDouble(add, 3, true), R::ConvertToDouble(mult, 10, false)))
            << c.value << " " << c.add << " " << c.mult;
    }
    EXPECT_EQ(merge.CorrectPixel(4095, R::ConvertToFixedPoint(1.0, 3), one), 4096);  // 4095.875 rounds up
    EXPECT_EQ(merge.CorrectPixel(10, R::ConvertToFixedPoint(-0.5, 3), one), 10);     // 9.5 rounds away from 0
}

// The merge runs in vector lanes over whole planes; every pixel, the tail
// included, must be what the pixel rule gives, for each frame selection and
// for arrays as well as uniform frames.
TEST(ReferenceCorrection, WholePlanesMatchThePixelRule)
{
    const uint32_t w = 97, h = 23;  // not a multiple of any vector width
    const uint64_t n = uint64_t(w) * h;
    std::vector<uint16_t> low(n), high(n);
    for (uint64_t i = 0; i < n; ++i) {
        low[i] = uint16_t((i * 2654435761u) >> 20);  // 0 .. 4095 and some beyond
        high[i] = uint16_t((i * 40503u + 7) % 5000);
    }
    for (double dblStep : {0.0, 0.37}) {
        R merge;
        ref_frames_t rec{};
        ASSERT_EQ(merge.CreateIdentityFrames(w, h, -3.5, 1.25, 21.7, 1.0, 3, 10, dblStep, dblStep / 40, &rec), 0);
        for (uint32_t uiType : {0u, 1u, 2u}) {
            hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_RAW, OSTXMERGEFRAMESEL(uiType)};
            merge.SetMergeEnables(enables);
            std::vector<uint16_t> out(n);
            ASSERT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), n), 0);
            for (uint64_t i = 0; i < n; ++i) {
                const uint16_t L = merge.CorrectPixel(low[i], rec.pAdditiveLowGain[i], rec.pMultiplicativeLowGain[i]);
                const uint16_t H =
                    merge.CorrectPixel(high[i], rec.pAdditiveHighGain[i], rec.pMultiplicativeHighGain[i]);
                const uint16_t usExpected = uiType == 1 ? L : uiType == 2 ? H : ExpectedMerge(L, H);
                ASSERT_EQ(out[i], usExpected) << "pixel " << i << " type " << uiType << " step " << dblStep;
            }
        }
        delete[] rec.pAdditiveLowGain;
        delete[] rec.pAdditiveHighGain;
        delete[] rec.pMultiplicativeLowGain;
        delete[] rec.pMultiplicativeHighGain;
    }
}

// Merging range by range, in pieces of any size, gives the whole-plane
// merge; a plane the reference frames do not cover gets no ranges.
TEST(ReferenceCorrection, RangesMatchTheWholePlaneMerge)
{
    const uint32_t w = 97, h = 60, uiOffset = 7;
    const uint64_t n = uint64_t(w) * (h - uiOffset);
    std::vector<uint16_t> low(n), high(n);
    for (uint64_t i = 0; i < n; ++i) {
        low[i] = uint16_t((i * 2654435761u) >> 20);
        high[i] = uint16_t((i * 40503u + 7) % 5000);
    }
    for (double dblStep : {0.0, 0.37}) {
        R merge;
        ASSERT_EQ(merge.CreateIdentityFrames(w, h, -3.5, 1.25, 21.7, 1.0, 3, 10, dblStep, dblStep / 40, nullptr), 0);
        merge.SetStartRowOffset(uiOffset);
        std::vector<uint16_t> whole(n);
        ASSERT_EQ(merge.MergeFrames(low.data(), high.data(), whole.data(), n), 0);
        const R::RangeMerge ranges = merge.MergeRanges(low.data(), high.data(), n);
        ASSERT_TRUE(ranges);
        for (uint64_t ullPiece : {uint64_t(1), uint64_t(2047), uint64_t(2049), uint64_t(5000), n}) {
            std::vector<uint16_t> pieces(n + ullPiece, 0xBEEF);
            for (uint64_t ullFirst = 0; ullFirst < n; ullFirst += ullPiece)
                ranges(ullFirst, std::min(ullPiece, n - ullFirst), pieces.data() + ullFirst);
            EXPECT_EQ(std::vector<uint16_t>(pieces.begin(), pieces.begin() + ptrdiff_t(n)), whole)
                << "piece " << ullPiece << " step " << dblStep;
            EXPECT_EQ(pieces[n], 0xBEEF);  // nothing written past the range
        }
        EXPECT_FALSE(merge.MergeRanges(low.data(), high.data(), n + w));
    }
}

// Image row r is corrected with reference row r + offset. With 4096 rows and offset 100, 3996
// image rows fit exactly, while 4000 would need 4100.
TEST(ReferenceFrames, StartRowOffsetNeedsReferenceRowsBelowIt)
{
    R merge;
    ASSERT_EQ(merge.CreateIdentityFrames(4, 4096, nullptr), 0);
    merge.SetStartRowOffset(100);
    std::vector<uint16_t> low(4 * 4000, 100), high(4 * 4000, 100), out(4 * 4000, 0xBEEF);
    EXPECT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), 4 * 3996), 0);
    EXPECT_EQ(out[0], 100);
    // Filled again, because the successful merge has overwritten the plane and the next check
    // needs every pixel at the marker value.
    std::fill(out.begin(), out.end(), 0xBEEF);
    // too few reference rows: refused, and the plane stays untouched
    EXPECT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), 4 * 4000), -1);
    EXPECT_EQ(out, std::vector<uint16_t>(out.size(), 0xBEEF));
    // an offset beyond the reference frames falls back to row 0
    merge.SetStartRowOffset(5000);
    // Counted from row 0, the 4000 image rows fit into the 4096 reference rows, so the same call
    // that was refused now succeeds.
    EXPECT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), 4 * 4000), 0);
    EXPECT_EQ(merge.GetStartRowOffset(), 0u);
}

// Passing a record makes the class write the frames out as arrays, while the object still counts
// as identity. Without given factors both multipliers are 1.0, which is 1024 with 10 fractional
// bits.
TEST(ReferenceFrames, IdentityFramesAreHandedOutInFixedPoint)
{
    R merge;
    ref_frames_t rec{};
    ASSERT_EQ(merge.CreateIdentityFrames(3, 2, &rec), 0);
    EXPECT_TRUE(merge.IsIdentity());
    ASSERT_NE(rec.pAdditiveLowGain, nullptr);
    EXPECT_EQ(rec.uiWidth, 3u);
    EXPECT_EQ(rec.uiHeight, 2u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rec.pAdditiveLowGain[i], 0);
        EXPECT_EQ(rec.pAdditiveHighGain[i], 0);
        EXPECT_EQ(rec.pMultiplicativeLowGain[i], 1024);
        EXPECT_EQ(rec.pMultiplicativeHighGain[i], 1024);
    }
    // The arrays handed out in the record belong to the caller and are released with delete[].
    delete[] rec.pAdditiveLowGain;
    delete[] rec.pAdditiveHighGain;
    delete[] rec.pMultiplicativeLowGain;
    delete[] rec.pMultiplicativeHighGain;
}

// A generated value the 16-bit pattern cannot hold is held at the nearest end
// of its range, with a warning: a gain ratio of 86.23 (GSENSE400 gains 0 and 7)
// must not wrap to 22.23.
using ReferenceSaturation = ostxtest::CLogFixture;

TEST_F(ReferenceSaturation, ValuesBeyondTheRangeSaturateWithAWarning)
{
    // Lets warnings through to the log, which the end of the test reads back.
    m_pLog->m_eLogLevel = CLOG_WARNING;
    // The multiplier is unsigned with 10 fractional bits: 86.226 x 1024 is about 88295 and is held
    // at 65535, and -1 is held at 0. The additive value is signed with 3 bits: 5000 x 8 = 40000 is
    // held at 32767, and -5000 at -32767, not -32768. 63.999 still fits and must not warn.
    struct {
        double add;
        double mult;
        int16_t addPattern;
        uint16_t multPattern;
        const char* warning;  // the value named in the warning, if any
    } cases[] = {
        {0.0, 47.8469 / 0.5549, 0, 65535, "86.226"},
        {0.0, 63.999, 0, 65534, nullptr},
        {0.0, -1.0, 0, 0, "-1.000000"},
        {5000.0, 1.0, 32767, 1024, "5000.000000"},
        {-5000.0, 1.0, -32767, 1024, "-5000.000000"},
    };
    R merge;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mult);
        ref_frames_t rec{};
        ASSERT_EQ(merge.CreateIdentityFrames(2, 1, c.add, 0.0, c.mult, 1.0, 3, 10, &rec), 0);
        // Looks at the second pixel, so the held value must reach beyond the first one.
        EXPECT_EQ(rec.pAdditiveLowGain[1], c.addPattern);
        EXPECT_EQ(rec.pMultiplicativeLowGain[1], c.multPattern);
        delete[] rec.pAdditiveLowGain;
        delete[] rec.pAdditiveHighGain;
        delete[] rec.pMultiplicativeLowGain;
        delete[] rec.pMultiplicativeHighGain;
    }
    // The merge of the saturated ratio: L = 100 x 65535 / 1024, the high value saturated.
    ASSERT_EQ(merge.CreateIdentityFrames(1, 1, 47.8469 / 0.5549, 1.0, nullptr), 0);
    // 4000 is above the saturation limit of 3700, so the low-gain value is used: 6399.9, rounded
    // to 6400.
    uint16_t low = 100, high = 4000, merged = 0;
    ASSERT_EQ(merge.MergeFrames(&low, &high, &merged, 1), 0);
    EXPECT_EQ(merged, 6400);

    std::vector<std::string> warnings;
    // Reads the log only after every conversion has been done. The lines keep their order, which
    // the matching below relies on.
    for (const ostxtest::LogLine& line : CloseAndReadLines())
        if (line.tag == "WARN ")
            warnings.push_back(line.text);
    // Walks through the warnings in step with the cases that expect one. A warning for the case
    // that fits would shift the sequence and fail the next comparison.
    size_t uiNext = 0;
    for (const auto& c : cases) {
        if (!c.warning)
            continue;
        ASSERT_LT(uiNext, warnings.size());
        EXPECT_NE(warnings[uiNext].find(std::string("Reference value ") + c.warning), std::string::npos)
            << warnings[uiNext];
        ++uiNext;
    }
    // Exact equality also shows that a frame of two pixels warns once, not once per pixel.
    EXPECT_EQ(warnings.size(), uiNext + 1);  // and once more for the merge
}

// 65535 x 65535 pixels of two bytes are about 8.6 GB for each of the four arrays. Constant
// identity frames need only their size and factors, so the first call succeeds.
TEST(ReferenceFrames, HugeFramesAreRefusedOnlyWhereTheyWouldNeedMemory)
{
    R merge;
    // identity frames of any size hold no memory
    EXPECT_EQ(merge.CreateIdentityFrames(65535, 65535, nullptr), 0);
    EXPECT_EQ(merge.GetWidth(), 65535u);
    // as arrays they would take gigabytes: refused, record zeroed
    ref_frames_t rec{};
    // The same frames as above, but asking for a record forces them into arrays.
    EXPECT_EQ(merge.CreateIdentityFrames(65535, 65535, &rec), -1);
    EXPECT_EQ(rec.pAdditiveLowGain, nullptr);
    // No record is asked for here, but the additive step of 0.125 makes the values differ from
    // pixel to pixel, so arrays would be needed as well.
    EXPECT_EQ(merge.CreateIdentityFrames(65535, 65535, 0.0, 0.0, 1.0, 1.0, 3, 10, 0.125, 0.0, nullptr), -1);
    // The refused calls have not left the object with other frames.
    EXPECT_TRUE(merge.IsIdentity());
    EXPECT_EQ(merge.CreateIdentityFrames(4, 4, 16u, 10u, nullptr), -1);  // more additive bits than 15
}

TEST(ReferenceFrames, SteppedFramesRestartBeforeLeavingTheRange)
{
    R merge;
    ref_frames_t rec{};
    // 15 additive fractional bits: values up to 2^1 - 1 = 1
    ASSERT_EQ(merge.CreateIdentityFrames(5, 1, 0.0, 0.25, 2.0, 1.0, 15, 10, 0.5, 0.0, &rec), 0);
    EXPECT_FALSE(merge.IsIdentity());
    // Steps of 0.5 give 0, 0.5 and 1.0, which is still allowed; 1.5 would exceed 1, so the fourth
    // pixel starts again at 0. With 15 fractional bits, 0.5 is 16384 and 1.0 is the pattern 32768.
    const int16_t expectLow[] = {0, 16384, int16_t(32768 & 0xFFFF), 0, 16384};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rec.pAdditiveLowGain[i], expectLow[i]) << i;
    EXPECT_EQ(rec.pAdditiveHighGain[0], 8192);   // 0.25
    EXPECT_EQ(rec.pAdditiveHighGain[1], 24576);  // 0.75
    EXPECT_EQ(rec.pAdditiveHighGain[2], 8192);   // 1.25 > 1: back to the start
    // The multiplicative step is 0, so the last pixel still holds 2.0, which is 2048 with 10 bits.
    EXPECT_EQ(rec.pMultiplicativeLowGain[4], 2048);
    delete[] rec.pAdditiveLowGain;
    delete[] rec.pAdditiveHighGain;
    delete[] rec.pMultiplicativeLowGain;
    delete[] rec.pMultiplicativeHighGain;
}

TEST(ReferenceFrames, BuffersMustMatchTheReferenceSize)
{
    R merge;
    // Fixes the reference size at four pixels; the buffers below are checked against it.
    ASSERT_EQ(merge.CreateIdentityFrames(2, 2, nullptr), 0);
    // With 3 fractional bits these are 1, 2, -1 and 0; the factors below, with 10 bits, are 1, 2,
    // 0.5 and 1.
    std::vector<short> add = {8, 16, -8, 0};
    std::vector<unsigned short> mult = {1024, 2048, 512, 1024};
    // A wrong count and a null buffer are both refused, and the object must stay identity
    // afterwards.
    EXPECT_EQ(merge.SetAdditiveLowFromBuffer(add.data(), 3), -1);
    EXPECT_EQ(merge.SetAdditiveLowFromBuffer(nullptr, 4), -1);
    EXPECT_TRUE(merge.IsIdentity());
    ASSERT_EQ(merge.SetAdditiveLowFromBuffer(add.data(), 4), 0);
    ASSERT_EQ(merge.SetMultiplicativeLowFromBuffer(mult.data(), 4), 0);
    EXPECT_FALSE(merge.IsIdentity());
    // Selects the low channel alone, so the output shows the correction without the merge rule.
    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_RAW, OSTXMERGEFRAMESEL(1)};
    merge.SetMergeEnables(enables);
    std::vector<uint16_t> low = {10, 10, 10, 10}, high(4, 0), out(4);
    ASSERT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), 4), 0);
    // The third pixel is (10 - 1) x 0.5 = 4.5 and rounds up to 5.
    EXPECT_EQ(out, (std::vector<uint16_t>{11, 24, 5, 10}));  // (10 + add) x mult
}

// Provides a scratch directory and helpers for reference files. Write stores a low and a high
// frame of w x h values and returns the wide path that CreateReferenceFrames takes.
struct ReferenceFiles : ::testing::Test {
    ostxtest::CScratchDir dir;
    std::wstring Write(const std::string& name, uint32_t w, uint32_t h, std::vector<uint16_t> low,
                       std::vector<uint16_t> high)
    {
        EXPECT_TRUE(ostx_synth::WriteReferenceFile(
            dir.File(name), ostx_synth::MakeReferenceFile(w, h, std::move(low), std::move(high))));
        return dir.WFile(name);
    }
    // Frees the arrays a successful load has handed to the caller; frames that were not filled in
    // are null, which delete[] accepts.
    static void Release(ref_frames_t& rec)
    {
        delete[] rec.pAdditiveLowGain;
        delete[] rec.pAdditiveHighGain;
        delete[] rec.pMultiplicativeLowGain;
        delete[] rec.pMultiplicativeHighGain;
    }
};

TEST_F(ReferenceFiles, LoadsBothFilesEvenWhenReadOnly)
{
    // The pattern 0xFFF8, which reads as -8 in the signed additive frame.
    const uint16_t m8 = ostx_synth::FixedPoint(-1.0, 3);
    std::wstring dsnu = Write("d.ref", 2, 1, {8, m8}, {16, 0});
    std::wstring prnu = Write("p.ref", 2, 1, {1024, 2048}, {512, 1024});
    // Without write permission, loading works only if the files are opened for reading alone.
    ASSERT_EQ(chmod(dir.File("d.ref").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.File("p.ref").c_str(), 0444), 0);
    R merge;
    ref_frames_t rec{};
    // The first file supplies the additive frames, the second the multiplicative ones. The factors
    // 20 and 1 do not show up in the result: the multipliers are exactly the values from the file.
    ASSERT_EQ(merge.CreateReferenceFrames(dsnu.c_str(), prnu.c_str(), 20.0, 1.0, &rec), 0);
    EXPECT_FALSE(merge.IsIdentity());
    EXPECT_EQ(merge.GetWidth(), 2u);
    EXPECT_EQ(merge.GetHeight(), 1u);
    ASSERT_NE(rec.pAdditiveLowGain, nullptr);
    EXPECT_EQ(rec.pAdditiveLowGain[1], -8);
    EXPECT_EQ(rec.pAdditiveHighGain[0], 16);
    EXPECT_EQ(rec.pMultiplicativeLowGain[1], 2048);
    EXPECT_EQ(rec.pMultiplicativeHighGain[0], 512);
    Release(rec);
    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_RAW, OSTXMERGEFRAMESEL(1)};
    merge.SetMergeEnables(enables);
    // Low channel alone: (100 + 1) x 1 = 101 and (100 - 1) x 2 = 198.
    std::vector<uint16_t> low = {100, 100}, high = {0, 0}, out(2);
    ASSERT_EQ(merge.MergeFrames(low.data(), high.data(), out.data(), 2), 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{101, 198}));
}

TEST_F(ReferenceFiles, PrnuAloneKeepsZeroAdditiveFrames)
{
    std::wstring prnu = Write("p.ref", 2, 1, {2048, 3072}, {1024, 1024});
    R merge;
    ref_frames_t rec{};
    // Without the additive file the size comes from the multiplicative one, and the additive
    // frames are filled with zeros. The factor 20 is again not applied to the file's 3072.
    ASSERT_EQ(merge.CreateReferenceFrames(nullptr, prnu.c_str(), 20.0, 1.0, &rec), 0);
    EXPECT_EQ(rec.pAdditiveLowGain[0], 0);
    EXPECT_EQ(rec.pAdditiveHighGain[1], 0);
    EXPECT_EQ(rec.pMultiplicativeLowGain[1], 3072);
    Release(rec);
}

TEST_F(ReferenceFiles, BadFilesFailWithoutFrames)
{
    // Each file is valid by itself; used together they fail because 2 x 2 and 1 x 1 differ.
    const std::vector<uint16_t> four(4, 0), one(1, 0);
    std::wstring big = Write("big.ref", 2, 2, four, four);
    std::wstring small = Write("small.ref", 1, 1, one, one);
    // a record claiming 4096 x 4096 in front of four values
    ostx_synth::ReferenceFile liar{ostx_synth::ReferenceRecord(4096, 4096), four, four};
    ASSERT_TRUE(ostx_synth::WriteReferenceFile(dir.File("short.ref"), liar));
    std::vector<uint8_t> garbage(600, 0x5A);
    ASSERT_TRUE(WriteBytes(dir.File("garbage.ref"), garbage));
    // The paths are kept in named strings because the table below stores only their c_str()
    // pointers, which must stay valid through the loop.
    const std::wstring missing = dir.WFile("missing.ref");
    const std::wstring shortFile = dir.WFile("short.ref");
    const std::wstring garbageFile = dir.WFile("garbage.ref");
    struct {
        const wchar_t* dsnu;
        const wchar_t* prnu;
    } cases[] = {
        {big.c_str(), small.c_str()},                                    // sizes differ
        {shortFile.c_str(), nullptr},                                    // fewer values than the record claims
        {nullptr, shortFile.c_str()},   {garbageFile.c_str(), nullptr},  // no record
        {missing.c_str(), big.c_str()},                                  // cannot be opened
        {big.c_str(), missing.c_str()}, {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // A new object for each case, so no frames from an earlier case can influence the result.
        R merge;
        // Starts with nonzero sizes and a pointer that is not null, so the checks below prove that
        // a failed call clears the record. The pointer value 1 is only a marker and must not be
        // dereferenced or freed.
        ref_frames_t rec{1, 1, reinterpret_cast<int16_t*>(1), nullptr, nullptr, nullptr};
        EXPECT_EQ(merge.CreateReferenceFrames(c.dsnu, c.prnu, 1.0, 1.0, &rec), -1);
        EXPECT_EQ(rec.pAdditiveLowGain, nullptr);
        EXPECT_EQ(rec.uiWidth, 0u);
    }
}

}  // namespace
