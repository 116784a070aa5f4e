/*
 * Checks how a frame turns a metadata record and packed pixels into 16-bit low and high planes,
 * and how it passes those planes to a merge algorithm. A test synthesises a frame with known
 * planes, builds the frame object from its bytes or a file, runs Unpack or Merge on a request and
 * compares the outcome with the known planes. Refusals show up as a return of -1. Options such as
 * statistics, bias frames and the output format are set before the Unpack or Merge call that uses
 * them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/unpack/FrameTestSupport.h"

namespace {

// Carries reference pixels and rows besides the 32 x 8 image, so tests take the plane size from
// the synthesised vectors instead of multiplying width by height.
SSynthFrameDesc Hdr2020()
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = OSTXDEV_GSENSE2020;
    frameDesc.uiImageWidth = 32;
    frameDesc.uiImageHeight = 8;
    frameDesc.uiPostRefPixels = 16;
    frameDesc.uiPreRefRows = 2;
    frameDesc.uiPostRefRows = 2;
    frameDesc.bHDR = true;
    return frameDesc;
}

// Records what the frame asks of a merge algorithm; the merged pixel is
// low + high so the planes handed over can be checked.
class CRecordingMerge : public CCustomMergeAlgo {
public:
    int MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                    unsigned long ulPixels) override
    {
        ++m_iCalls;
        m_ulPixels = ulPixels;
        // The flag is copied during the call, so a test can tell that statistics were already
        // switched on when the frame asked for the merge.
        m_bStatisticsSeen = m_bStatistics;
        // The sum is cut to 16 bits: 65000 + 1000 is stored as 464. Expected values need the same
        // cast.
        for (unsigned long i = 0; i < ulPixels; ++i)
            pMerged[i] = uint16_t(pLow[i] + pHigh[i]);
        return m_iResult;
    }
    int m_iCalls = 0;
    unsigned long m_ulPixels = 0;
    bool m_bStatisticsSeen = false;
    // Returned by MergeFrames after the pixels are written; a test sets it to -1 to play a failing
    // algorithm.
    int m_iResult = 0;
};

}  // namespace

TEST(FrameBase, NoPlaneRequestedStillUnpacksIntoInternalPlanes)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes);
    SRequest request(false, false);
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    EXPECT_EQ(request.images.pLowImage, nullptr);
    // The caller's pointer stays null, so the planes can only be reached through the frame, which
    // has to be alive while they are compared.
    const unpacked_images_t& resolved = pFrame->GetResolvedImages();
    ASSERT_NE(resolved.pLowImage, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(resolved.pLowImage, resolved.pLowImage + frame.low.size()), frame.low);
    EXPECT_EQ(std::vector<uint16_t>(resolved.pHighImage, resolved.pHighImage + frame.high.size()), frame.high);
}

// A caller plane of exactly 2n bytes is used (and reads as 0 where the layout
// writes nothing); one byte less is refused with its size cleared.
TEST(FrameBase, CallerPlaneSizes)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = OSTXDEV_IMX183;  // copies image pixels only, below the reference rows
    frameDesc.uiImageWidth = 16;
    frameDesc.uiImageHeight = 4;
    frameDesc.uiBitDepth = 16;
    frameDesc.uiPostRefRows = 2;
    SSynthFrame frame = Synthesize(frameDesc);
    const uint64_t n = frame.low.size();

    // One element more than the plane needs: plane[n] is a guard that must still read 0xAAAA after
    // unpacking.
    std::vector<uint16_t> plane(n + 1, 0xAAAA);
    SRequest request(true, false);
    request.images.pLowImage = plane.data();
    request.images.uiLowBufferSize = 2 * n;
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes);
    const int iResult = pFrame->Unpack(&request.images);
    // Done before the ASSERT, since a failing ASSERT returns from the test at once and the
    // request's destructor would then call free on the vector's storage.
    request.images.pLowImage = nullptr;  // not ours to free
    ASSERT_EQ(iResult, 0);
    // The first 64 pixels are the 16 x 4 image; the rest of the plane belongs to the reference
    // rows and must have been cleared from 0xAAAA to 0.
    EXPECT_TRUE(std::equal(plane.begin(), plane.begin() + 64, frame.low.begin()));
    EXPECT_EQ(std::vector<uint16_t>(plane.begin() + 64, plane.begin() + n), std::vector<uint16_t>(n - 64, 0));
    EXPECT_EQ(plane[n], 0xAAAA);

    SRequest small(true, false);
    small.images.pLowImage = plane.data();
    small.images.uiLowBufferSize = 2 * n - 1;
    EXPECT_EQ(MakeFrame(frame.bytes)->Unpack(&small.images), -1);
    EXPECT_EQ(small.images.uiLowBufferSize, 0u);
    small.images.pLowImage = nullptr;
}

// A layout that does not write a prefix of the plane still leaves a caller
// plane cleared where it writes nothing.
TEST(FrameBase, UnwrittenMiddleOfCallerPlaneReadsZero)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = OSTXDEV_MIREX_23084;
    frameDesc.uiImageWidth = 5;
    frameDesc.uiImageHeight = 3;
    frameDesc.uiBitDepth = 16;
    // All four quadrants are on, yet with odd sides of 5 and 3 the middle column and the middle
    // row belong to none of them.
    frameDesc.bQuadrantUL = frameDesc.bQuadrantUR = frameDesc.bQuadrantLL = frameDesc.bQuadrantLR = true;
    SSynthFrame frame = Synthesize(frameDesc);
    std::vector<uint16_t> plane(15, 0xAAAA);
    SRequest request(true, false);
    request.images.pLowImage = plane.data();
    request.images.uiLowBufferSize = 30;
    const int iResult = MakeFrame(frame.bytes)->Unpack(&request.images);
    request.images.pLowImage = nullptr;  // not ours to free
    ASSERT_EQ(iResult, 0);
    for (uint32_t i = 0; i < 15; ++i) {
        // Column 2 and row 1 are not sent. Index 7 is column 2 of row 1 and must read 0; index 13
        // is column 3 of row 2 and must match the scene. That leaves 8 of the 15 pixels with data.
        const bool bSent = i % 5 != 2 && i / 5 != 1;
        EXPECT_EQ(plane[i], bSent ? frame.low[i] : 0) << "pixel " << i;
    }
}

// An odd run at the end of a plane reads its padded pair but stores one pixel.
TEST(FrameBase, OddRunAtPlaneEndStaysInsideCallerPlane)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = OSTXDEV_GSENSE2020;
    frameDesc.uiImageWidth = 3;
    frameDesc.uiImageHeight = 1;
    SSynthFrame frame = Synthesize(frameDesc);
    std::vector<uint16_t> plane(4, 0xAAAA);
    SRequest request(true, false);
    request.images.pLowImage = plane.data();
    // 6 bytes hold exactly the 3 pixels of the row, so plane[3] lies outside the stated buffer and
    // serves as the guard.
    request.images.uiLowBufferSize = 6;
    const int iResult = MakeFrame(frame.bytes)->Unpack(&request.images);
    request.images.pLowImage = nullptr;  // not ours to free
    ASSERT_EQ(iResult, 0);
    EXPECT_EQ(std::vector<uint16_t>(plane.begin(), plane.begin() + 3), frame.low);
    EXPECT_EQ(plane[3], 0xAAAA);
}

TEST(FrameBase, MetadataBufferRules)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    // One byte short of the 384 that a record takes.
    std::vector<uint8_t> record(383);
    for (bool bLow : {false, true}) {
        SRequest request(bLow, false);
        request.images.bMetaDataRequest = true;
        request.images.pMetaData = record.data();
        request.images.uiMetaDataSize = 383;
        // A record buffer that is too small fails the call only when the record is all that was
        // asked for; with the low plane requested as well, Unpack still returns 0.
        EXPECT_EQ(MakeFrame(frame.bytes)->Unpack(&request.images), bLow ? 0 : -1);
        request.images.pMetaData = nullptr;
    }
    // Allocated for the caller when none is given; the processed record
    // describes 16-bit single-gain pixels.
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes);
    SRequest request(false, false);
    request.images.bMetaDataRequest = true;
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    ASSERT_NE(request.images.pMetaData, nullptr);
    EXPECT_EQ(request.images.uiMetaDataSize, 384u);
    // The same limit holds when the record is fetched directly: 383 bytes are refused, 384 are
    // accepted.
    EXPECT_EQ(pFrame->GetProcessedMetaData(request.images.pMetaData, 383), -1);
    ASSERT_EQ(pFrame->GetProcessedMetaData(request.images.pMetaData, 384), 0);
    // Parsing the returned record again shows that it describes the unpacked planes and not the
    // source, which was an HDR frame.
    CFrameMetaData processed;
    ASSERT_EQ(processed.Parse(request.images.pMetaData, 384), 0);
    EXPECT_EQ(processed.m_uiDataPixelBitDepth, 16u);
    EXPECT_FALSE(processed.m_bHDRMode);
    EXPECT_TRUE(processed.m_bPixelOrderedImage);
}

// One way to spoil a record; the function changes the parsed fields and leaves the frame bytes as
// they were.
struct SBadRecord {
    const char* pName;
    void (*pDamage)(CFrameMetaData&);
};

// Records that do not describe the bytes behind them are refused.
TEST(FrameBase, DamagedRecordsAreRefused)
{
    const SBadRecord kCases[] = {
        {"record longer than source", [](CFrameMetaData& m) { m.m_uiMetadataLength = 100000; }},
        {"record shorter than header", [](CFrameMetaData& m) { m.m_uiMetadataLength = 4; }},
        {"huge window", [](CFrameMetaData& m) { m.m_uiImageStopRow = m.m_uiImageStopColumn = 65535; }},
        {"reversed window",
         [](CFrameMetaData& m) {
             // The window now stops at row 0 but starts at row 5, which would give a negative
             // number of rows.
             m.m_uiImageStopRow = 0;
             m.m_uiImageStartRow = 5;
         }},
        {"more reference rows than bytes", [](CFrameMetaData& m) { m.m_uiPostReferenceRows = 4095; }},
    };
    SSynthFrame frame = Synthesize(Hdr2020());
    for (const SBadRecord& bad : kCases) {
        // Parsed anew for each case, so the damage from one case does not carry over to the next.
        std::unique_ptr<CFrameMetaData> pMeta = ParseRecord(frame.bytes);
        bad.pDamage(*pMeta);
        SRequest request;
        // The factory still has to return a frame here, because its result is dereferenced; the
        // refusal is expected from Unpack.
        EXPECT_EQ(MakeFrame(*pMeta, frame.bytes)->Unpack(&request.images), -1) << bad.pName;
    }
}

struct SRefusedFrameDesc {
    const char* pName;
    SSynthFrameDesc frameDesc;
};

// Modes a sensor does not have, and geometries its layout cannot place in
// the binned planes.
TEST(FrameBase, UnsupportedModesAreRefused)
{
    auto frameDesc = [](uint32_t uiType, bool bHdr, uint32_t uiBits, uint32_t uiBinning) {
        SSynthFrameDesc s;
        s.uiDeviceType = uiType;
        s.uiImageWidth = 16;
        s.uiImageHeight = 8;
        s.bHDR = bHdr;
        s.uiBitDepth = uiBits;
        s.uiHorizontalBinning = s.uiVerticalBinning = uiBinning;
        // Set for every sensor, so that a Mirex case fails for its own reason and not for lack of
        // a quadrant; noQuadrant clears it again.
        s.bQuadrantUL = true;
        return s;
    };
    SSynthFrameDesc noQuadrant = frameDesc(OSTXDEV_MIREX_23084, false, 16, 1);
    noQuadrant.bQuadrantUL = false;
    const SRefusedFrameDesc kCases[] = {
        {"G6060 16-bit HDR", frameDesc(OSTXDEV_GSENSE6060, true, 16, 1)},
        {"G6060 13-bit", frameDesc(OSTXDEV_GSENSE6060, false, 13, 1)},
        {"IMX183 12-bit", frameDesc(OSTXDEV_IMX183, false, 12, 1)},
        {"Mirex without quadrant", noQuadrant},
        {"Mirex binned", frameDesc(OSTXDEV_MIREX_23084, false, 16, 2)},
        {"G400 HDR binned", frameDesc(OSTXDEV_GSENSE400, true, 12, 2)},
    };
    for (const SRefusedFrameDesc& refused : kCases) {
        SSynthFrame frame = Synthesize(refused.frameDesc);
        SRequest request;
        EXPECT_EQ(MakeFrame(frame.bytes)->Unpack(&request.images), -1) << refused.pName;
    }
}

TEST(FrameBase, MissingPiecesFail)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    std::unique_ptr<CFrameMetaData> pMeta = ParseRecord(frame.bytes);
    // Created from the record alone, without pixel bytes, so both Unpack and Merge have nothing to
    // read and must fail.
    std::unique_ptr<IFrame> pNoSource(CFrameFactory::Create(*pMeta));
    ASSERT_TRUE(pNoSource);
    SRequest request;
    EXPECT_EQ(pNoSource->Unpack(&request.images), -1);
    EXPECT_EQ(pNoSource->Merge(&request.images), -1);
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes);
    EXPECT_EQ(pFrame->Unpack(nullptr), -1);
    // A null request is an error for Unpack but not for Merge, which returns 0.
    EXPECT_EQ(pFrame->Merge(nullptr), 0);
}

TEST(FrameBase, ModelWithoutKnownSensorUnpacksAsGSense2020)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    const char kModel[] = "SOME OTHER CAMERA";
    // The 40-byte model field at offset 8 is zeroed first, so nothing of the old name remains
    // behind the shorter one. The copy leaves out the terminator, as the zeros after the 17
    // characters already end the string.
    std::memset(frame.bytes.data() + 8, 0, 40);
    std::memcpy(frame.bytes.data() + 8, kModel, sizeof(kModel) - 1);
    SRequest request;
    ASSERT_EQ(MakeFrame(frame.bytes)->Unpack(&request.images), 0);
    EXPECT_EQ(request.High(), frame.high);
}

TEST(FrameBase, MergeHandsBothPlanesToTheAlgorithm)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    const uint64_t n = frame.low.size();
    CRecordingMerge merge;
    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_TIFF, OSTX_MERGE_FRAMES_0};
    merge.SetMergeEnables(enables);
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes, &merge);
    pFrame->EnableMergeStatistics(true);
    // Neither source plane is requested, yet the algorithm must still receive both, which the
    // summed pixel below confirms.
    SRequest request(false, false);
    request.images.bMergedImageRequest = true;
    ASSERT_EQ(pFrame->Merge(&request.images), 0);
    EXPECT_EQ(merge.m_iCalls, 1);
    EXPECT_EQ(merge.m_ulPixels, n);
    EXPECT_TRUE(merge.m_bStatisticsSeen);
    // Room for the TIFF header and metadata in front of the pixels.
    EXPECT_EQ(request.images.uiMergedBufferSize, 2 * n + 1040);
    // Indexed from the start of pMergedImage: on return the pixels begin there, and the additional
    // 1040 bytes show only in the buffer size.
    EXPECT_EQ(request.images.pMergedImage[5], uint16_t(frame.low[5] + frame.high[5]));

    // Without a merged plane in the request the frame is only unpacked.
    SRequest unpackOnly;
    ASSERT_EQ(MakeFrame(frame.bytes, &merge)->Merge(&unpackOnly.images), 0);
    // Still 1 from the first merge, so the algorithm was not called again.
    EXPECT_EQ(merge.m_iCalls, 1);
    EXPECT_EQ(unpackOnly.High(), frame.high);

    // A failing merge is not reported as success.
    merge.m_iResult = -1;
    SRequest failing(false, false);
    failing.images.bMergedImageRequest = true;
    EXPECT_EQ(MakeFrame(frame.bytes, &merge)->Merge(&failing.images), -1);
}

// The merged plane leaves room for the output format's header and trailer.
TEST(FrameBase, MergedPlaneRoomPerFormat)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    const uint64_t ullPlaneBytes = 2 * frame.low.size();
    struct {
        OSTX_IMAGE_FORMAT eFormat;
        // Bytes expected beyond the pixels. For FITS the outer modulo turns a full block of
        // padding into 0: a plane of 1152 bytes needs 1728 more, while one of 5760 bytes needs
        // none.
        uint64_t ullExtra;
    } kCases[] = {
        {OSTX_IMAGE_FORMAT_RAW, 0},
        {OSTX_IMAGE_FORMAT_TIFF, 656 + 384},
        // Two FITS header blocks, then the data padded to whole 2880-byte blocks.
        {OSTX_IMAGE_FORMAT_FITS, 5760 + (2880 - ullPlaneBytes % 2880) % 2880},
    };
    for (const auto& format : kCases) {
        CRecordingMerge merge;
        const hw_merge_enables_t enables{true, format.eFormat, OSTX_MERGE_FRAMES_0};
        merge.SetMergeEnables(enables);
        SRequest request(false, false);
        request.images.bMergedImageRequest = true;
        ASSERT_EQ(MakeFrame(frame.bytes, &merge)->Merge(&request.images), 0);
        EXPECT_EQ(request.images.uiMergedBufferSize, ullPlaneBytes + format.ullExtra) << "format " << format.eFormat;
    }
}

TEST(FrameBase, SingleGainFramesAreNotMerged)
{
    SSynthFrameDesc frameDesc = Hdr2020();
    frameDesc.bHDR = false;
    SSynthFrame frame = Synthesize(frameDesc);
    CRecordingMerge merge;
    SRequest request(true, false);
    // Asking for a merged plane on a frame with one gain is not an error: Merge returns 0, skips
    // the algorithm and still delivers the low plane.
    request.images.bMergedImageRequest = true;
    ASSERT_EQ(MakeFrame(frame.bytes, &merge)->Merge(&request.images), 0);
    EXPECT_EQ(merge.m_iCalls, 0);
    EXPECT_EQ(request.Low(), frame.low);
}

// Bias frames are subtracted (clamped at 0) over the whole frame, and the
// statistics then cover every frame pixel at its frame position.
TEST(FrameBase, BiasFramesAreSubtracted)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    const uint32_t W = frame.uiWidth, H = frame.uiHeight;
    std::vector<uint16_t> lowBias(W * H, 20), highBias(W * H, 0);
    // The largest possible bias forces pixel 0 to clamp, whatever the scene holds there.
    lowBias[0] = 0xFFFF;
    CRecordingMerge merge;
    std::unique_ptr<CFrameMetaData> pMeta = ParseRecord(frame.bytes);
    merge.SetMetaData(*pMeta);
    // A bias width that differs from the frame's is refused; the same buffers pass with the right
    // geometry.
    EXPECT_EQ(merge.SetBiasFrames(W + 1, H, lowBias.data(), highBias.data()), -1);
    ASSERT_EQ(merge.SetBiasFrames(W, H, lowBias.data(), highBias.data()), 0);

    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes, &merge);
    pFrame->EnableMergeStatistics(true);
    SRequest request;
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    std::vector<uint16_t> expected(frame.low.size());
    CFrameStatistics expectedStats;
    for (uint32_t i = 0; i < W * H; ++i) {
        // With a bias of 20, a pixel of 100 becomes 80 and one of 15 becomes 0 instead of wrapping
        // round.
        expected[i] = frame.low[i] > lowBias[i] ? uint16_t(frame.low[i] - lowBias[i]) : 0;
        // The position is rebuilt from the index: in a plane 48 wide, index 50 is x 2, y 1.
        expectedStats.AddPixel(expected[i], {i % W, i / W});
    }
    EXPECT_EQ(request.Low(), expected);
    EXPECT_EQ(request.High(), frame.high);
    expectedStats.Compute();
    image_plane_stats_t stats{};
    // Read after Unpack alone; no Merge is needed for the statistics to be filled.
    pFrame->GetLowFrameStats(stats);
    EXPECT_DOUBLE_EQ(stats.dblMean, expectedStats.GetMean());
    // Follows from the clamped pixel 0, which makes 0 the minimum and places it at x 0.
    EXPECT_EQ(stats.uiMinValue, 0u);
    EXPECT_EQ(stats.ptMinPixel.x, 0u);
}

TEST(FrameBase, SourceFromFile)
{
    SSynthFrame frame = Synthesize(Hdr2020());
    std::unique_ptr<CFrameMetaData> pMeta = ParseRecord(frame.bytes);
    FILE* pFile = std::tmpfile();
    ASSERT_NE(pFile, nullptr);
    std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), pFile);
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(*pMeta));
    // The file position is still at the end after fwrite and the test does not rewind, so the
    // frame has to find the start of the data itself.
    ASSERT_EQ(pFrame->Initialize(*pMeta, pFile, nullptr), 0);
    SRequest request;
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    EXPECT_EQ(request.Low(), frame.low);
    EXPECT_EQ(request.High(), frame.high);
    // Closed only after Unpack, so the file is open for as long as the frame may read from it.
    std::fclose(pFile);

    FILE* pEmpty = std::tmpfile();
    // An empty file is already refused by Initialize, before any Unpack, even on a frame that had
    // a working source.
    EXPECT_EQ(pFrame->Initialize(*pMeta, pEmpty, nullptr), -1);
    EXPECT_EQ(pFrame->Initialize(*pMeta, static_cast<FILE*>(nullptr), nullptr), -1);
    std::fclose(pEmpty);
}
