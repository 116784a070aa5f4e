// The algorithm facade: in-memory and file merges, reference frames,
// conversions and output names.

#include "algo/CAlgo.h"
#include "algo/CFitsInterface.h"
#include "emu/frames/ReferenceFileWriter.h"
#include "tests/merge/MergeTestFrames.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/WriterTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// About 22.811. It applies where the facade knows the nominal gains, after Initialize or through
// the file functions. A plain MergeImage without gain tables uses 40.0 instead, so the tests below
// expect one or the other depending on the setup.
constexpr double kRatio2020 = 18.6916 / 0.8194;  // pair (25, 62) without calibration

// The two patterns differ in offset and slope, so planes that are swapped, transposed or shifted
// don't compare equal by accident.
auto Ramp = [](uint32_t x, uint32_t y) { return 40 + 3 * x + 50 * y; };
auto Bright = [](uint32_t x, uint32_t y) { return 1800 + 60 * x + 7 * y; };

// Everything requested, merged by the reference frames, with statistics.
struct Request {
    // Starts zeroed, so null plane pointers leave the allocation to the facade, and the destructor
    // can run even after a merge that was refused.
    unpacked_images_t images{};
    unpacked_stats_t stats{};
    // Held by reference because the destructor calls back into it: the CAlgo must be declared
    // before the Request so that it is destroyed later.
    CAlgo& algo;
    explicit Request(CAlgo& a, uint32_t uiAlgorithm = 1) : algo(a)
    {
        images.bMetaDataRequest = images.bLowImageRequest = images.bHighImageRequest = true;
        images.bMergedImageRequest = true;
        images.uiMergeAlgorithm = uiAlgorithm;
        stats.lowStats.bStatsRequest = stats.highStats.bStatsRequest = stats.mergedStats.bStatsRequest = true;
    }
    // Hands back what the merge allocated. Caller-owned buffers must therefore not be put into
    // images; the test with caller planes fills its own unpacked_images_t for that reason.
    ~Request()
    {
        algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
        algo.FreeStatsPointers(&stats);
    }
    int Merge(STestFrame& f) { return algo.MergeImage(f.bytes.data(), f.bytes.size(), &images, &stats); }
    // uiMergedImageSize counts pixels, not bytes. Call this after a successful Merge and without a
    // merge format set, since a format puts header bytes at the start of pMergedImage.
    std::vector<uint16_t> Merged() const
    {
        return std::vector<uint16_t>(images.pMergedImage, images.pMergedImage + images.uiMergedImageSize);
    }
};

// Computes the wanted result pixel by pixel from the source planes: the low value is scaled by
// dblLowMult, the high value by 1.0, both with zero offset, and the pair is then merged. Tests
// with nonzero offsets or a scaled high plane can't use it.
std::vector<uint16_t> ExpectedMerged(const STestFrame& f, double dblLowMult)
{
    std::vector<uint16_t> out(f.low.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = ExpectedMerge(ExpectedCorrect(f.low[i], 0, dblLowMult), ExpectedCorrect(f.high[i], 0, 1.0));
    return out;
}

TEST(AlgoMergeImage, LegacyMergeNeedsTheCameraGainTables)
{
    // without Initialize there is no per-pair table: the merge is refused
    CAlgo algo;
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    // Algorithm 0 takes the path that depends on Initialize. The bias test runs the same algorithm
    // after Initialize and succeeds.
    Request r(algo, 0);
    EXPECT_EQ(r.Merge(f), -1);
}

TEST(AlgoMergeImage, NullArgumentsAndGarbage)
{
    CAlgo algo;
    std::vector<uint8_t> garbage(100, 0x33);
    unpacked_images_t images{};
    // Without an images struct nothing is requested, so the call succeeds although the input is
    // garbage. A null input is an error even when no plane is requested.
    EXPECT_EQ(algo.MergeImage(garbage.data(), garbage.size(), nullptr, nullptr), 0);
    EXPECT_EQ(algo.MergeImage(nullptr, 100, &images, nullptr), -1);
    images.bLowImageRequest = true;
    // Any negative code will do here. The plane pointer must stay null, so a failed call leaves
    // the caller nothing to free.
    EXPECT_LT(algo.MergeImage(garbage.data(), garbage.size(), &images, nullptr), 0);
    EXPECT_EQ(images.pLowImage, nullptr);
}

TEST(AlgoMergeImage, UnpacksAndMergesWithIdentityFramesOfTheCameraRatio)
{
    CAlgo algo;
    gain_type_info_t type{0x01002020, false};
    // The null second argument means no calibration is given, so the merge falls back to the
    // nominal gains behind kRatio2020.
    ASSERT_EQ(algo.Initialize(type, nullptr), 0);
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    Request r(algo);
    ASSERT_EQ(r.Merge(f), 0);
    ASSERT_EQ(r.images.uiLowImageSize, f.low.size());
    EXPECT_EQ(std::vector<uint16_t>(r.images.pLowImage, r.images.pLowImage + f.low.size()), f.low);
    EXPECT_EQ(std::vector<uint16_t>(r.images.pHighImage, r.images.pHighImage + f.high.size()), f.high);
    // The reference multipliers are fixed point with 1024 as 1.0, so the expected ratio has to be
    // quantized in the same way before it is applied. The unrounded ratio could give pixels that
    // are off by one.
    const std::vector<uint16_t> expected = ExpectedMerged(f, Quantized10(kRatio2020));
    EXPECT_EQ(r.Merged(), expected);
    // merged statistics over the whole (reference-free) frame
    double sum = 0;
    // The values are 16-bit integers, so their sum in a double is exact at this frame size and
    // doesn't depend on the order of summing.
    for (uint16_t v : expected)
        sum += v;
    EXPECT_DOUBLE_EQ(r.stats.mergedStats.dblMean, sum / expected.size());
    EXPECT_EQ(r.stats.mergedStats.uiMaxValue, *std::max_element(expected.begin(), expected.end()));
    // An assertion that ends the test, as a missing histogram makes the size check below
    // pointless. The histogram is released by the Request destructor.
    ASSERT_NE(r.stats.mergedStats.pHistogram, nullptr);
    EXPECT_EQ(r.stats.mergedStats.uiHistogramSize, 65535u);
    // processed record: 16 bits, no HDR
    CFrameMetaData meta;
    // The returned record is parsed again instead of compared with the input, because the facade
    // rewrites it to describe the merged 16-bit output.
    ASSERT_EQ(meta.Parse(r.images.pMetaData, r.images.uiMetaDataSize), 0);
    EXPECT_EQ(meta.m_uiDataPixelBitDepth, 16u);
    EXPECT_FALSE(meta.m_bHDRMode);
}

TEST(AlgoMergeImage, UnknownModelIsUnpackedAsGsense2020)
{
    CAlgo algo;
    // Only the model string departs from the usual frame. The call must still return 0 and unpack
    // the high plane exactly, with no Initialize beforehand.
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright, 25, 62, "SOME OTHER CAMERA");
    Request r(algo);
    ASSERT_EQ(r.Merge(f), 0);
    EXPECT_EQ(std::vector<uint16_t>(r.images.pHighImage, r.images.pHighImage + f.high.size()), f.high);
}

TEST(AlgoMergeImage, GeneratedFramesFollowGainAndSizeChanges)
{
    CAlgo algo;
    gain_type_info_t type{0x01002020, false};
    algo.Initialize(type, nullptr);
    // a gain pair with another ratio: (49, 62) -> 10 / 0.8194
    STestFrame a = MakeFrame(HdrLayout(), Ramp, Bright, 25, 62);
    STestFrame b = MakeFrame(HdrLayout(), Ramp, Bright, 49, 62);
    STestFrame big = MakeFrame(HdrLayout(0x01002020, 64, 16), Ramp, Bright, 49, 62);
    // The second pass goes from the large frame with pair (49, 62) back to the small one with (25,
    // 62). Generated frames that were kept from an earlier merge, or that only ever grew, would
    // show up as wrong pixels there.
    for (int pass = 0; pass < 2; ++pass) {
        Request ra(algo), rb(algo), rbig(algo);
        ASSERT_EQ(ra.Merge(a), 0);
        EXPECT_EQ(ra.Merged(), ExpectedMerged(a, Quantized10(kRatio2020)));
        ASSERT_EQ(rb.Merge(b), 0);
        // 10 / 0.8194 is about 12.204 against 22.811 for the first pair, so a stale ratio changes
        // the low-gain contribution clearly.
        EXPECT_EQ(rb.Merged(), ExpectedMerged(b, Quantized10(10.0 / 0.8194)));
        ASSERT_EQ(rbig.Merge(big), 0);
        EXPECT_EQ(rbig.Merged(), ExpectedMerged(big, Quantized10(10.0 / 0.8194)));
    }
    // Merging with generated frames must leave them marked as automatic; the flag is what
    // separates them from frames loaded by the caller.
    EXPECT_TRUE(algo.HasAutoReferenceFrames());
}

TEST(AlgoMergeImage, LoadedReferenceFramesStayAndBoundTheImageSize)
{
    CAlgo algo;
    const uint32_t w = 2048, h = 1024;
    // Additive frames count in eighths, so 8 is 1.0; multiplicative frames count in 1/1024, so
    // 2048 is 2.0. The frames are far larger than the test image, which is allowed: the size of
    // loaded frames is an upper bound.
    std::vector<int16_t> add(uint64_t(w) * h, 8);       // +1.0
    std::vector<uint16_t> mult(uint64_t(w) * h, 2048);  // x2.0
    ref_frames_t rec{w, h, add.data(), add.data(), mult.data(), mult.data()};
    ASSERT_EQ(algo.SetHWMergeReferenceFrames(&rec, false), 0);
    EXPECT_FALSE(algo.HasAutoReferenceFrames());
    // The gain pair changes between the two merges, but the result must not: loaded frames replace
    // the gain ratio and aren't regenerated for a new pair.
    for (uint32_t ldr : {25u, 49u}) {
        STestFrame f = MakeFrame(HdrLayout(), Ramp, Ramp, ldr, 62);
        Request r(algo);
        ASSERT_EQ(r.Merge(f), 0);
        // both channels (v + 1) x 2: equal values, high-gain one taken
        EXPECT_EQ(r.Merged()[5], ExpectedCorrect(f.high[5], 1.0, 2.0));
    }
    // a frame larger than the reference frames is not merged
    ref_frames_t small{16, 4, add.data(), nullptr, nullptr, nullptr};
    // 16 x 4 is smaller than the 32 x 8 image in both directions. Loaded frames aren't enlarged to
    // fit, so the merge returns -1. The null pointers for the other three frames are accepted.
    ASSERT_EQ(algo.SetHWMergeReferenceFrames(&small, false), 0);
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Ramp);
    Request r(algo);
    EXPECT_EQ(r.Merge(f), -1);
    // A null record is a valid call, not an error.
    EXPECT_EQ(algo.SetHWMergeReferenceFrames(nullptr, false), 0);
}

TEST(AlgoMergeImage, IdentityRequestSizesTheFramesAndFollowsFrames)
{
    CAlgo algo;
    ref_frames_t rec{16, 4, nullptr, nullptr, nullptr, nullptr};
    // With the second argument true, all four frame pointers may be null: the record then supplies
    // just the size of the identity frames.
    ASSERT_EQ(algo.SetHWMergeReferenceFrames(&rec, true), 0);
    EXPECT_EQ(algo.GetReferenceFrameMerge().GetWidth(), 16u);
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    Request r(algo);
    // The image is larger than the 16 x 4 asked for, yet the merge succeeds. Identity frames adapt
    // to the image, unlike the loaded frames of the previous test, which refuse it.
    ASSERT_EQ(r.Merge(f), 0);
    EXPECT_EQ(r.Merged(), ExpectedMerged(f, Quantized10(40.0)));  // no gain tables: default ratio
}

TEST(AlgoMergeImage, CallerPlanesAreFilledInPlace)
{
    CAlgo algo;
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    std::vector<uint16_t> low(f.low.size()), high(f.low.size()), merged(f.low.size());
    std::vector<uint8_t> meta(384);
    // A plain struct instead of a Request, because the Request destructor would try to free memory
    // that belongs to these vectors.
    unpacked_images_t images{};
    images.pMetaData = meta.data();
    images.uiMetaDataSize = 384;
    images.pLowImage = low.data();
    // Buffer sizes are in bytes, two for each pixel, while the image sizes that come back are in
    // pixels.
    images.uiLowBufferSize = low.size() * 2;
    images.pHighImage = high.data();
    images.uiHighBufferSize = high.size() * 2;
    images.pMergedImage = merged.data();
    images.uiMergedBufferSize = merged.size() * 2;
    images.bMetaDataRequest = images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
    images.uiMergeAlgorithm = 1;
    // The struct is reused as the previous call left it, so a call may not change the pointers or
    // buffer sizes in a way that makes the next one fail or allocate a plane of its own.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(algo.MergeImage(f.bytes.data(), f.bytes.size(), &images, nullptr), 0);
        EXPECT_EQ(images.pMergedImage, merged.data());
    }
    EXPECT_EQ(low, f.low);
    EXPECT_EQ(merged, ExpectedMerged(f, Quantized10(40.0)));
}

// A merge format puts a file header in front of the merged pixels: TIFF
// (1040 bytes, pixels as they are) or FITS (5760 bytes, pixels big-endian
// with the 32768 offset, padded to the 2880-byte block).
TEST(AlgoMergeImage, MergedPlaneCarriesTheHeaderOfItsFormat)
{
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    const std::vector<uint16_t> expected = ExpectedMerged(f, Quantized10(40.0));
    // The magic strings are the first bytes of each format: II* marks a little-endian TIFF, and a
    // FITS header has to begin with the SIMPLE keyword.
    struct {
        OSTX_IMAGE_FORMAT format;
        uint32_t header;
        const char* magic;
        bool bFits;
    } cases[] = {{OSTX_IMAGE_FORMAT_TIFF, 1040, "II*", false}, {OSTX_IMAGE_FORMAT_FITS, 5760, "SIMPLE  =", true}};
    for (const auto& c : cases) {
        CAlgo algo;
        hw_merge_enables_t enables{true, c.format, OSTXMERGEFRAMESEL(0)};
        // The enables are set before the merge, as the format decides how large the merged buffer
        // has to be and where the pixels start.
        algo.SetHWMergeEnables(enables);
        Request r(algo);
        ASSERT_EQ(r.Merge(f), 0);
        // Read as bytes instead of through Merged(), which would take the header for pixels.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(r.images.pMergedImage);
        const uint64_t bytes = 2 * expected.size();
        EXPECT_GE(r.images.uiMergedBufferSize, c.header + bytes);
        EXPECT_EQ(std::memcmp(p, c.magic, std::strlen(c.magic)), 0);
        for (size_t i = 0; i < expected.size(); ++i) {
            const uint8_t* q = p + c.header + 2 * i;
            // FITS stores unsigned 16-bit data as signed values less 32768, high byte first, and
            // flipping the top bit undoes the offset. For example 55 (0x0037) is stored as 0x8037,
            // and 0x8037 ^ 0x8000 is 0x0037 again. The TIFF pixels are plain little-endian.
            const uint16_t v = c.bFits ? uint16_t(((q[0] << 8) | q[1]) ^ 0x8000) : uint16_t(q[0] | (q[1] << 8));
            ASSERT_EQ(v, expected[i]) << i;
        }
        if (c.bFits) {
            // The whole file is rounded up to full blocks. For 32 x 8 pixels that is 5760 + 512 =
            // 6272 bytes, and (6272 + 2879) / 2880 = 3 blocks, or 8640 bytes.
            EXPECT_EQ((c.header + bytes + 2879) / 2880 * 2880, r.images.uiMergedBufferSize);
        }
    }
}

TEST(AlgoMergeImage, FacadeHoldsNoReferenceMemoryUntilFramesAreLoaded)
{
    // identity frames of the default 4096 x 4096 would take 128 MiB or more
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    // The baseline is taken once the test frame exists, which keeps the frame's own buffers out of
    // the difference.
    const long long before = (long long)mallinfo2().uordblks;
    auto pAlgo = std::make_unique<CAlgo>();
    Request r(*pAlgo);
    ASSERT_EQ(r.Merge(f), 0);
    EXPECT_LT((long long)mallinfo2().uordblks - before, 16LL << 20);
}

// Bias frames serve the second merge path: copied when set, subtracted from
// frames of their size, left out for frames of another size.
TEST(AlgoMergeImage, BiasFramesAreCopiedAndApplyOnlyToFramesOfTheirSize)
{
    CAlgo algo;
    gain_type_info_t type{0x01002020, false};
    // Needed here because the requests below use algorithm 0, which is refused without the gain
    // tables.
    ASSERT_EQ(algo.Initialize(type, nullptr), 0);
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    STestFrame other = MakeFrame(HdrLayout(0x01002020, 16, 8), Ramp, Bright);
    std::vector<uint16_t> bias(f.low.size(), 30);
    // The size matches f (32 x 8) but not other (16 x 8). The same bias values serve both
    // channels.
    ASSERT_EQ(algo.SetBiasFrames(32, 8, bias.data(), bias.data()), 0);
    std::fill(bias.begin(), bias.end(), 1000);  // the facade holds its own copy
    struct {
        STestFrame* frame;
        uint16_t subtracted;
    } cases[] = {{&f, 30}, {&other, 0}};
    // The frame of another size is merged second, so it also shows that the bias set earlier is
    // skipped instead of making the merge fail.
    for (const auto& c : cases) {
        Request r(algo, 0);
        ASSERT_EQ(r.Merge(*c.frame), 0);
        for (size_t i = 0; i < c.frame->low.size(); ++i) {
            // The operands are promoted to int, so the difference can't wrap. The floor at 0 isn't
            // reached with this data: the smallest value is 40, which leaves 10.
            ASSERT_EQ(r.images.pLowImage[i], std::max(0, c.frame->low[i] - c.subtracted)) << i;
            ASSERT_EQ(r.images.pHighImage[i], std::max(0, c.frame->high[i] - c.subtracted)) << i;
        }
    }
    // Multiplied in 32 bits, this width and height would wrap to 1 pixel and look like a tiny
    // frame. The call must refuse them before it reads from the short buffer.
    EXPECT_EQ(algo.SetBiasFrames(0xFFFFFFFFu, 0xFFFFFFFFu, bias.data(), nullptr), -1);
    // Zero size with null pointers is accepted, so a caller can pass no bias frames at all.
    EXPECT_EQ(algo.SetBiasFrames(0, 0, nullptr, nullptr), 0);
}

TEST(AlgoStats, FreeStatsPointersTwiceIsHarmless)
{
    CAlgo algo;
    unpacked_stats_t stats{};
    // The block comes from malloc, so the test relies on FreeStatsPointers releasing it with free
    // and not with delete[].
    stats.lowStats.pHistogram = static_cast<double*>(std::malloc(8 * sizeof(double)));
    stats.lowStats.uiHistogramSize = 8;
    EXPECT_EQ(algo.FreeStatsPointers(&stats), 0);
    // Pointer and size are both reset by the first call. That is what makes the second call find
    // nothing to free and return 0 again.
    EXPECT_EQ(stats.lowStats.pHistogram, nullptr);
    EXPECT_EQ(stats.lowStats.uiHistogramSize, 0u);
    EXPECT_EQ(algo.FreeStatsPointers(&stats), 0);
    EXPECT_EQ(algo.FreeStatsPointers(nullptr), -1);
}

TEST(AlgoNames, ProcessedFileNames)
{
    // The suffix goes before the new extension, and the old extension is what follows the last dot
    // of the file name. A dot in a directory name doesn't count (/data.v2/img), just the last of
    // several dots is cut (a.b.c gives a.b), and a null extension adds none.
    struct {
        const wchar_t* name;
        const char* suffix;
        const char* ext;
        const char* out;
    } cases[] = {
        {L"/data/img.rcd", "_HIGH", ".fit", "/data/img_HIGH.fit"},
        {L"/data.v2/img", "_LOW", ".tiff", "/data.v2/img_LOW.tiff"},
        {L"out.dat", "_MERGED", ".tiff", "out_MERGED.tiff"},
        {L"plain", "", ".fit", "plain.fit"},
        {L"a.b.c", "_LOW", nullptr, "a.b_LOW"},
    };
    for (const auto& c : cases) {
        std::string s;
        ASSERT_EQ(CAlgo::MakeProcessedFileName(c.name, c.suffix, c.ext, s), 0);
        EXPECT_EQ(s, c.out);
    }
    // The name alone fits into PATH_MAX, but _MERGED and .tiff add 12 characters to PATH_MAX - 8,
    // which ends 4 beyond the limit. On failure the output string must keep its old content.
    std::wstring longName(PATH_MAX - 8, L'x');
    std::string s = "kept";
    EXPECT_EQ(CAlgo::MakeProcessedFileName(longName.c_str(), "_MERGED", ".tiff", s), -1);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(CAlgo::MakeProcessedFileName(nullptr, "", ".fit", s), -1);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and a
// CAlgo on which Initialize was never called.
struct AlgoFiles : ::testing::Test {
    ostxtest::CScratchDir dir;
    CAlgo algo;
    STestFrame f = MakeFrame(HdrLayout(), Ramp, Bright);
    // Not const, because the file functions take their path as a non-const wchar_t pointer.
    std::wstring raw;
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a file
        // that wasn't written.
        ASSERT_TRUE(WriteBytes(dir.File("frame.rcd"), f.bytes));
        raw = dir.WFile("frame.rcd");
    }
};

TEST_F(AlgoFiles, MergeFileWithPrnuOnlyUsesZeroAdditiveFrames)
{
    const uint64_t n = f.low.size();
    // The file holds the low-gain multipliers first, 3 x 1024 for 3.0, then the high-gain ones,
    // 1024 for 1.0. That order is what the expected low multiplier of 3.0 below checks.
    ASSERT_TRUE(ostx_synth::WriteReferenceFile(
        dir.File("p.ref"),
        ostx_synth::MakeReferenceFile(f.frameDesc.uiImageWidth, f.frameDesc.uiImageHeight,
                                      std::vector<uint16_t>(n, 3 * 1024), std::vector<uint16_t>(n, 1024))));
    const std::wstring prnu = dir.WFile("p.ref");
    Request r(algo);
    ASSERT_EQ(algo.MergeFile(raw.data(), &r.images, &r.stats, nullptr, prnu.c_str()), 0);
    EXPECT_EQ(r.Merged(), ExpectedMerged(f, 3.0));
    // Frames read from a file count as loaded ones, so the gain ratio of the image plays no part
    // in this result.
    EXPECT_FALSE(algo.HasAutoReferenceFrames());
    EXPECT_EQ(algo.MergeFile(nullptr, &r.images, nullptr, nullptr, nullptr), -1);
    // As with MergeImage, no images struct means nothing to do and success, while a missing path
    // or a file that can't be found gives -1.
    EXPECT_EQ(algo.MergeFile(raw.data(), nullptr, nullptr, nullptr, nullptr), 0);
    const std::wstring missing = dir.WFile("nothing.rcd");
    EXPECT_EQ(algo.MergeFile(const_cast<wchar_t*>(missing.c_str()), &r.images, nullptr, nullptr, nullptr), -1);
}

TEST_F(AlgoFiles, MergeFileWithoutReferenceFilesUsesTheFileRatio)
{
    Request r(algo);
    ASSERT_EQ(algo.MergeFile(raw.data(), &r.images, &r.stats, nullptr, nullptr), 0);
    // No Initialize here either, yet the ratio is that of the camera and not the default 40.0: for
    // a file, the gains are found from the file itself.
    EXPECT_EQ(r.Merged(), ExpectedMerged(f, Quantized10(kRatio2020)));
}

TEST_F(AlgoFiles, RawConversionCopiesTheFile)
{
    conv_info_t info{OSTX_IMAGE_FORMAT_RAW, nullptr, nullptr};
    std::wstring out = dir.WFile("copy.rcd");
    // Success is any value from 0 upwards, so the conversions are checked with GE and not for
    // equality with 0.
    ASSERT_GE(algo.ConvertFile(raw.data(), &info, out.data()), 0);
    EXPECT_EQ(ReadBytes(dir.File("copy.rcd")), f.bytes);
    EXPECT_EQ(algo.ConvertFile(nullptr, &info, out.data()), -1);
    EXPECT_EQ(algo.ConvertFile(raw.data(), nullptr, out.data()), -1);
}

TEST_F(AlgoFiles, ConversionsWriteOneFilePerPlane)
{
    for (auto [format, ext] : {std::pair{OSTX_IMAGE_FORMAT_TIFF, ".tiff"}, std::pair{OSTX_IMAGE_FORMAT_FITS, ".fit"}}) {
        conv_info_t info{format, nullptr, nullptr};
        // The .dat is dropped and replaced by the extension of the format, so one output name
        // serves both formats without a clash.
        std::wstring out = dir.WFile("out.dat");
        ASSERT_GE(algo.ConvertFile(raw.data(), &info, out.data()), 0);
        for (const char* suffix : {"_LOW", "_HIGH", "_MERGED"})
            EXPECT_TRUE(std::filesystem::exists(dir.File(std::string("out") + suffix + ext))) << suffix << ext;
    }
    // a single-gain frame gives one file without suffix
    SSynthFrameDesc single = HdrLayout();
    // With one gain there is no low, high or merged plane to tell apart, so the output keeps its
    // base name: one.x becomes one.tiff.
    single.bHDR = false;
    STestFrame s = MakeFrame(single, Ramp, Ramp);
    ASSERT_TRUE(WriteBytes(dir.File("single.rcd"), s.bytes));
    std::wstring in = dir.WFile("single.rcd"), out = dir.WFile("one.x");
    conv_info_t info{OSTX_IMAGE_FORMAT_TIFF, nullptr, nullptr};
    ASSERT_GE(algo.ConvertFile(in.data(), &info, out.data()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("one.tiff")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("one_LOW.tiff")));
}

// The converted files read back with the independent readers: fitsverify
// and astropy for FITS, tifffile for TIFF, each plane as unpacked or merged.
TEST_F(AlgoFiles, ConvertedFilesPassTheRealReaders)
{
    const std::vector<uint16_t> merged = ExpectedMerged(f, Quantized10(kRatio2020));
    const std::pair<const char*, const std::vector<uint16_t>*> planes[] = {
        {"_LOW", &f.low}, {"_HIGH", &f.high}, {"_MERGED", &merged}};
    for (const auto& [suffix, plane] : planes) {
        // The expected pixels are written in the byte order of the host, and the script reads them
        // as little-endian, so the test assumes a little-endian machine.
        std::vector<uint8_t> bytes(plane->size() * 2);
        std::memcpy(bytes.data(), plane->data(), bytes.size());
        ASSERT_TRUE(WriteBytes(dir.File(std::string("expected") + suffix + ".u16"), bytes));
    }
    // Warnings are turned into errors, so a file that a reader merely complains about fails as
    // well. The final print is reached when all planes have passed; the test looks for it in
    // addition to the exit code.
    const std::string script = "import sys, numpy, warnings\n"
                               "warnings.simplefilter('error')\n"
                               "import tifffile\n"
                               "from astropy.io import fits\n"
                               "d, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
                               "for s in ('_LOW', '_HIGH', '_MERGED'):\n"
                               "    e = numpy.fromfile(d + '/expected' + s + '.u16', dtype='<u2').reshape(h, w)\n"
                               "    t = tifffile.imread(d + '/conv' + s + '.tiff')\n"
                               "    assert t.dtype == numpy.uint16 and (t == e).all(), s\n"
                               "    with fits.open(d + '/conv' + s + '.fit') as x:\n"
                               "        assert (x[0].data == e).all(), s\n"
                               "print('readers ok')\n";
    ASSERT_TRUE(WriteBytes(dir.File("check.py"), std::vector<uint8_t>(script.begin(), script.end())));
    // Both formats are written before either checker starts, because the script opens the TIFF and
    // the FITS file of a plane in the same pass.
    for (OSTX_IMAGE_FORMAT format : {OSTX_IMAGE_FORMAT_TIFF, OSTX_IMAGE_FORMAT_FITS}) {
        conv_info_t info{format, nullptr, nullptr};
        std::wstring out = dir.WFile("conv.rcd");
        ASSERT_GE(algo.ConvertFile(raw.data(), &info, out.data()), 0);
    }
    for (const char* suffix : {"_LOW", "_HIGH", "_MERGED"}) {
        // The -e option limits fitsverify to errors, and its exit code is 0 when it finds none.
        // The output is attached to the checks so that a failure shows the complaint.
        const writertest::SCommandResult verify =
            writertest::RunCommand("fitsverify -e '" + dir.File(std::string("conv") + suffix + ".fit") + "'");
        EXPECT_EQ(verify.iExit, 0) << verify.sOutput;
        EXPECT_NE(verify.sOutput.find("0 error"), std::string::npos) << verify.sOutput;
    }
    // The arguments are the directory, then width and height in that order; the script needs them
    // to reshape the flat expected data to rows of the image.
    const writertest::SCommandResult r = writertest::RunCommand(
        std::string(writertest::s_pszPython) + " " + dir.File("check.py") + " " + dir.Path().string() + " " +
        std::to_string(f.frameDesc.uiImageWidth) + " " + std::to_string(f.frameDesc.uiImageHeight));
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_NE(r.sOutput.find("readers ok"), std::string::npos) << r.sOutput;
}

// A GSENSE400 writes version 1 records; its gains 0 and 7 have a ratio of
// 86.23, beyond the largest multiplier of the reference frames (65535 / 1024).
TEST_F(AlgoFiles, Version1FilesConvertAndLargeRatiosSaturate)
{
    SSynthFrameDesc layout = HdrLayout(OSTXDEV_GSENSE400);
    layout.uiMetadataVersion = 1;
    const STestFrame v1 = MakeFrame(layout, Ramp, Bright, 0, 7);
    ASSERT_TRUE(WriteBytes(dir.File("v1.rcd"), v1.bytes));
    std::wstring in = dir.WFile("v1.rcd");
    // The expected multiplier is the limit itself, about 63.999, so the ratio has to be clamped.
    // Wrapping to 16 bits would give a much smaller multiplier and a dark low plane.
    const std::vector<uint16_t> merged = ExpectedMerged(v1, 65535 / 1024.0);

    Request r(algo);
    ASSERT_EQ(algo.MergeFile(in.data(), &r.images, &r.stats, nullptr, nullptr), 0);
    EXPECT_EQ(r.Merged(), merged);

    // Skips the 5760 header bytes and undoes the big-endian order and the 32768 offset. The i + 1
    // bound keeps the loop inside the data, and a file without pixels gives an empty vector.
    auto fitsPixels = [](const std::vector<uint8_t>& file) {
        std::vector<uint16_t> pixels;
        for (size_t i = 5760; i + 1 < file.size(); i += 2)
            pixels.push_back(uint16_t((file[i] << 8 | file[i + 1]) ^ 0x8000));
        return pixels;
    };
    for (auto [format, ext] : {std::pair{OSTX_IMAGE_FORMAT_TIFF, ".tiff"}, std::pair{OSTX_IMAGE_FORMAT_FITS, ".fit"}}) {
        conv_info_t info{format, nullptr, nullptr};
        std::wstring out = dir.WFile("v1.out");
        ASSERT_GE(algo.ConvertFile(in.data(), &info, out.data()), 0) << ext;
        for (const char* suffix : {"_LOW", "_HIGH", "_MERGED"})
            EXPECT_TRUE(std::filesystem::exists(dir.File(std::string("v1") + suffix + ext))) << suffix << ext;
    }
    const std::pair<const char*, const std::vector<uint16_t>*> planes[] = {
        {"_LOW", &v1.low}, {"_HIGH", &v1.high}, {"_MERGED", &merged}};
    for (const auto& [suffix, plane] : planes) {
        std::vector<uint16_t> pixels = fitsPixels(ReadBytes(dir.File(std::string("v1") + suffix + ".fit")));
        // One 2880-byte block holds 1440 pixels, more than this small plane has, so the tail is
        // cut before comparing.
        pixels.resize(plane->size());  // without the block padding
        EXPECT_EQ(pixels, *plane) << suffix;
    }
    // The record has no test flags; the low plane still says it is the low plane.
    const std::vector<uint8_t> low = ReadBytes(dir.File("v1_LOW.fit"));
    // Limited to the header so that pixel bytes can't produce a match. FITS pads keywords to eight
    // characters, which is why ISHIFRM has a blank before the equals sign and ISMRGFRM has none.
    const std::string header(low.begin(), low.begin() + 5760);
    EXPECT_NE(header.find("ISHIFRM = 0 "), std::string::npos);
    EXPECT_NE(header.find("ISMRGFRM= 0 "), std::string::npos);
}

// The conversion merges the merged plane piece by piece while writing it:
// for every sensor with two gains, the planes of a frame spanning several
// pieces hold the frame's pixels and the merge rule over the whole frame.
TEST_F(AlgoFiles, ConvertedPlanesSpanningManyPiecesHoldTheWholeFrame)
{
    for (uint32_t uiDevice : {OSTXDEV_GSENSE2020, OSTXDEV_GSENSE400, OSTXDEV_GSENSE4040, OSTXDEV_GSENSE6060}) {
        SCOPED_TRACE(uiDevice);
        // 12-bit pixels, high-gain ones saturated in places
        const STestFrame big = MakeFrame(
            HdrLayout(uiDevice, 301, 251), [](uint32_t x, uint32_t y) { return (37 * x + 11 * y) % 4096; },
            [](uint32_t x, uint32_t y) { return (1800 + 5 * x + 13 * y) % 4096; });
        ASSERT_TRUE(WriteBytes(dir.File("big.rcd"), big.bytes));
        CFrameMetaData meta;
        ASSERT_EQ(meta.Parse(big.bytes.data(), unsigned(big.bytes.size())), 0);
        // the largest multiplier of the reference frames is 65535 / 1024
        const std::vector<uint16_t> merged =
            ExpectedMerged(big, std::min(Quantized10(algo.DeriveGainRatioFromMetaData(meta)), 65535 / 1024.0));
        const uint64_t n = merged.size();
        ASSERT_GT(n, 2 * CFitsInterface::s_ullChunkPixels);
        const std::pair<const char*, const std::vector<uint16_t>*> planes[] = {
            {"_LOW", &big.low}, {"_HIGH", &big.high}, {"_MERGED", &merged}};
        std::wstring in = dir.WFile("big.rcd"), out = dir.WFile("big.out");
        for (bool bFits : {false, true}) {
            conv_info_t info{bFits ? OSTX_IMAGE_FORMAT_FITS : OSTX_IMAGE_FORMAT_TIFF, nullptr, nullptr};
            ASSERT_GE(algo.ConvertFile(in.data(), &info, out.data()), 0);
            for (const auto& [suffix, pPlane] : planes) {
                const std::vector<uint8_t> file =
                    ReadBytes(dir.File(std::string("big") + suffix + (bFits ? ".fit" : ".tiff")));
                // TIFF pixels end the file; FITS pixels fill its last blocks,
                // big-endian and offset by 32768.
                const uint64_t ullData = bFits ? (2 * n + 2879) / 2880 * 2880 : 2 * n;
                ASSERT_GE(file.size(), ullData) << suffix;
                const uint8_t* p = file.data() + file.size() - ullData;
                std::vector<uint16_t> pixels(n);
                for (uint64_t i = 0; i < n; ++i)
                    pixels[i] = bFits ? uint16_t((p[2 * i] << 8 | p[2 * i + 1]) ^ 0x8000)
                                      : uint16_t(p[2 * i] | p[2 * i + 1] << 8);
                EXPECT_EQ(pixels, *pPlane) << suffix << (bFits ? " FITS" : " TIFF");
            }
        }
    }
}

TEST_F(AlgoFiles, MetadataTextOfAFile)
{
    // Filled with # so that the end of the string must come from GetMetaData itself; a zeroed
    // buffer would hide a missing terminator. The size passed below counts characters, not bytes.
    std::vector<wchar_t> text(32768, L'#');
    ASSERT_EQ(algo.GetMetaData(raw.data(), text.data(), unsigned(text.size())), 0);
    const std::wstring report(text.data());
    EXPECT_NE(report.find(L"VT2020"), std::wstring::npos);
    // A buffer of size 0 has no room even for the terminator, so it is an error like a null path
    // or a missing file.
    EXPECT_EQ(algo.GetMetaData(raw.data(), text.data(), 0), -1);
    EXPECT_EQ(algo.GetMetaData(nullptr, text.data(), 10), -1);
    std::wstring missing = dir.WFile("missing.rcd");
    EXPECT_EQ(algo.GetMetaData(missing.data(), text.data(), 10), -1);
}

TEST_F(AlgoFiles, ConversionOfAnUnreadableFileFailsAndWritesNothing)
{
    std::vector<uint8_t> head(f.bytes.begin(), f.bytes.begin() + 100);  // record cut short
    ASSERT_TRUE(WriteBytes(dir.File("cut.rcd"), head));
    std::wstring in = dir.WFile("cut.rcd"), out = dir.WFile("cut.out");
    conv_info_t info{OSTX_IMAGE_FORMAT_FITS, nullptr, nullptr};
    EXPECT_LT(algo.ConvertFile(in.data(), &info, out.data()), 0);
    // Both possible names are checked, the plain one of a single-gain file and the suffixed one of
    // an HDR file, since an unreadable record doesn't tell which it would be.
    EXPECT_FALSE(std::filesystem::exists(dir.File("cut.fit")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("cut_LOW.fit")));
}

}  // namespace
