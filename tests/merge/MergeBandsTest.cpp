// A merge of two gains unpacked line by line follows the unpack in bands;
// for every band size it must give what merging the finished planes gives:
// the same planes, header bytes and statistics of all three planes.

#include "algo/CFrameFactory.h"
#include "algo/CHWMergeReferenceFrames.h"
#include "algo/CMergeAlgoLegacy.h"
#include "algo/CMergeSettings.h"
#include "algo/IFrame.h"
#include "tests/merge/MergeTestFrames.h"
#include "tests/support/StatsChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Extremes inside the image, away from its first pixel; the high gain
// saturates in places, so both merge rules take either gain.
auto Low = [](uint32_t x, uint32_t y) { return (37 * x + 101 * y + 11 * x * y) % 4000 + 20; };
auto High = [](uint32_t x, uint32_t y) { return (53 * x + 7 * y + 5 * x * y) % 4090 + 3; };

struct SOutcome {
    int iResult = 0;
    bool bBands = false;
    std::vector<uint8_t> merged;
    std::vector<uint16_t> low, high;
    image_plane_stats_t stats[3]{};
    std::vector<double> histograms[3];
};

struct SSetup {
    uint32_t uiAlgorithm;  // 0 legacy, 1 reference frames
    OSTX_IMAGE_FORMAT eFormat;
    bool bCallerPlanes;
    bool bStatistics;
    bool bBias = false;  // bias frames change the planes after the unpack: merged whole
};

SOutcome Merge(const STestFrame& f, const SSetup& s, uint64_t ullBand)
{
    CFrameMetaData meta;
    std::vector<uint8_t> bytes = f.bytes;
    EXPECT_EQ(meta.Parse(bytes.data(), unsigned(bytes.size())), 0);
    unsigned int w = 0, h = 0;
    meta.GetFrameDimensionsBinned(w, h);
    CMergeSettings settings;
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    settings.Initialize(type, nullptr);
    CMergeAlgoLegacy legacy;
    legacy.SetMergeSettings(&settings);
    CHWMergeReferenceFrames reference;
    // Reference frames as arrays of changing values.
    EXPECT_EQ(reference.CreateIdentityFrames(w, h, 0.125, -0.25, 22.8, 1.0, 3, 10, 0.125, 0.001, nullptr), 0);
    CCustomMergeAlgo& algo = s.uiAlgorithm == 1 ? static_cast<CCustomMergeAlgo&>(reference) : legacy;
    algo.SetMetaData(meta);
    std::vector<uint16_t> bias(uint64_t(w) * h, 30);
    if (s.bBias) {
        EXPECT_EQ(algo.SetBiasFrames(w, h, bias.data(), bias.data()), 0);
    }
    hw_merge_enables_t enables{true, s.eFormat, OSTX_MERGE_FRAMES_0};
    algo.SetMergeEnables(enables);

    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(meta));
    EXPECT_TRUE(pFrame);
    if (!pFrame)
        return {};
    pFrame->Initialize(meta, bytes.data(), bytes.size(), &algo);
    pFrame->EnableMergeStatistics(s.bStatistics);
    pFrame->SetMergeBand(ullBand);

    const uint64_t ullPixels = f.low.size();
    std::vector<uint8_t> callerMerged(2 * ullPixels + 65536, 0xA5);
    std::vector<uint16_t> callerLow(ullPixels, 0x5A5A), callerHigh(ullPixels, 0x5A5A);
    unpacked_images_t images{};
    images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
    if (s.bCallerPlanes) {
        images.pMergedImage = reinterpret_cast<uint16_t*>(callerMerged.data());
        images.uiMergedBufferSize = callerMerged.size();
        images.pLowImage = callerLow.data();
        images.uiLowBufferSize = 2 * ullPixels;
        images.pHighImage = callerHigh.data();
        images.uiHighBufferSize = 2 * ullPixels;
    }
    SOutcome o;
    o.iResult = pFrame->Merge(&images);
    o.bBands = pFrame->MergedInBands();
    const uint8_t* pMerged = reinterpret_cast<const uint8_t*>(images.pMergedImage);
    if (pMerged)
        o.merged.assign(pMerged, pMerged + (s.bCallerPlanes ? callerMerged.size() : images.uiMergedBufferSize));
    // A FITS header records the time it was made.
    const char acDate[] = "DATE    = ";
    auto it = std::search(o.merged.begin(), o.merged.end(), acDate, acDate + std::strlen(acDate));
    if (it != o.merged.end())
        std::fill(it, it + 80, uint8_t(' '));
    if (images.pLowImage)
        o.low.assign(images.pLowImage, images.pLowImage + ullPixels);
    if (images.pHighImage)
        o.high.assign(images.pHighImage, images.pHighImage + ullPixels);
    int (IFrame::*fill[3])(image_plane_stats_t&) = {&IFrame::GetLowFrameStats, &IFrame::GetHighFrameStats,
                                                    &IFrame::GetMergedFrameStats};
    for (int p = 0; p < 3; ++p) {
        o.histograms[p].assign(CFrameStatistics::kReportedValues, -1);
        o.stats[p].pHistogram = o.histograms[p].data();
        o.stats[p].uiHistogramSize = CFrameStatistics::kReportedValues;
        ((*pFrame).*fill[p])(o.stats[p]);
    }
    if (!s.bCallerPlanes) {
        std::free(images.pMergedImage);
        std::free(images.pLowImage);
        std::free(images.pHighImage);
    }
    return o;
}

void ExpectSame(const SOutcome& banded, const SOutcome& whole, const std::string& sWhat)
{
    EXPECT_EQ(banded.iResult, whole.iResult) << sWhat;
    EXPECT_EQ(banded.merged, whole.merged) << sWhat;
    EXPECT_EQ(banded.low, whole.low) << sWhat;
    EXPECT_EQ(banded.high, whole.high) << sWhat;
    for (int p = 0; p < 3; ++p) {
        const image_plane_stats_t& a = banded.stats[p];
        const image_plane_stats_t& b = whole.stats[p];
        const std::string sPlane = sWhat + " plane " + std::to_string(p);
        EXPECT_EQ(banded.histograms[p], whole.histograms[p]) << sPlane;
        ostxtest::ExpectSameExtremesAndMoments(a, b, sPlane);
        EXPECT_EQ(a.dblMode, b.dblMode) << sPlane;
        EXPECT_EQ(a.uiLowerBound, b.uiLowerBound) << sPlane;
        EXPECT_EQ(a.uiUpperBound, b.uiUpperBound) << sPlane;
    }
}

TEST(MergeBands, EveryBandSizeGivesTheMergeOfTheWholePlanes)
{
    struct SLayout {
        uint32_t uiType, uiWidth, uiHeight, uiPrePixels, uiPostPixels, uiPreRows, uiPostRows;
    };
    // Odd widths, a width of 1, and reference pixels and rows around the
    // image; the 6060 keeps its pre-reference pixels in the image lines.
    const SLayout layouts[] = {{OSTXDEV_GSENSE4040, 33, 9, 0, 16, 0, 0},
                               {OSTXDEV_GSENSE4040, 1, 5, 0, 0, 0, 0},
                               {OSTXDEV_GSENSE6060, 27, 7, 5, 3, 2, 1},
                               {OSTXDEV_GSENSE2020, 40, 6, 0, 0, 3, 2}};
    const SSetup setups[] = {{0, OSTX_IMAGE_FORMAT_RAW, false, true},     {1, OSTX_IMAGE_FORMAT_RAW, true, true},
                             {0, OSTX_IMAGE_FORMAT_TIFF, true, true},     {1, OSTX_IMAGE_FORMAT_TIFF, false, true},
                             {1, OSTX_IMAGE_FORMAT_FITS, true, true},     {0, OSTX_IMAGE_FORMAT_FITS, false, true},
                             {1, OSTX_IMAGE_FORMAT_RAW, true, false},     {0, OSTX_IMAGE_FORMAT_RAW, true, false},
                             {0, OSTX_IMAGE_FORMAT_RAW, true, true, true}};
    for (const SLayout& l : layouts) {
        SSynthFrameDesc frameDesc = HdrLayout(l.uiType, l.uiWidth, l.uiHeight);
        frameDesc.uiPreRefPixels = l.uiPrePixels;
        frameDesc.uiPostRefPixels = l.uiPostPixels;
        frameDesc.uiPreRefRows = l.uiPreRows;
        frameDesc.uiPostRefRows = l.uiPostRows;
        const STestFrame f = MakeFrame(frameDesc, Low, High);
        const uint64_t ullLine = f.low.size() / std::max<uint64_t>(1, CRawFrameSynth(frameDesc).PlaneHeight());
        // One line, bands ending inside lines, and one band for the frame.
        const uint64_t aullBands[] = {1, 7, 2 * ullLine + 3, IFrame::s_ullDefaultMergeBand, f.low.size() + 1};
        for (const SSetup& s : setups) {
            const std::string sSetup = std::to_string(l.uiType) + " " + std::to_string(l.uiWidth) + "x" +
                                       std::to_string(l.uiHeight) + " algorithm " + std::to_string(s.uiAlgorithm) +
                                       " format " + std::to_string(s.eFormat) + (s.bCallerPlanes ? " caller" : "") +
                                       (s.bStatistics ? " stats" : "") + (s.bBias ? " bias" : "");
            const SOutcome whole = Merge(f, s, 0);
            ASSERT_EQ(whole.iResult, 0) << sSetup;
            EXPECT_FALSE(whole.bBands) << sSetup;
            for (uint64_t ullBand : aullBands) {
                const SOutcome banded = Merge(f, s, ullBand);
                EXPECT_EQ(banded.bBands, !s.bBias) << sSetup << " band " << ullBand;
                ExpectSame(banded, whole, sSetup + " band " + std::to_string(ullBand));
            }
        }
    }
}

// A merge that cannot start (reference frames smaller than the frame) fails
// and leaves the merged plane cleared, in bands as when merged whole.
TEST(MergeBands, ARefusedMergeFailsAndClearsThePlaneAsAWholeMergeDoes)
{
    const STestFrame f = MakeFrame(HdrLayout(OSTXDEV_GSENSE4040, 32, 8), Low, High);
    for (bool bCaller : {false, true}) {
        SOutcome outcomes[2];
        for (int i = 0; i < 2; ++i) {
            CFrameMetaData meta;
            std::vector<uint8_t> bytes = f.bytes;
            ASSERT_EQ(meta.Parse(bytes.data(), unsigned(bytes.size())), 0);
            CHWMergeReferenceFrames reference;
            ASSERT_EQ(reference.CreateIdentityFrames(32, 4, 20.0, 1.0, nullptr), 0);
            reference.SetMetaData(meta);
            std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(meta));
            ASSERT_TRUE(pFrame);
            pFrame->Initialize(meta, bytes.data(), bytes.size(), &reference);
            pFrame->EnableMergeStatistics(true);
            pFrame->SetMergeBand(i == 0 ? 0 : 1);
            std::vector<uint16_t> caller(f.low.size(), 0x5A5A);
            unpacked_images_t images{};
            images.bMergedImageRequest = true;
            if (bCaller) {
                images.pMergedImage = caller.data();
                images.uiMergedBufferSize = 2 * caller.size();
            }
            outcomes[i].iResult = pFrame->Merge(&images);
            ASSERT_TRUE(images.pMergedImage);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(images.pMergedImage);
            outcomes[i].merged.assign(p, p + images.uiMergedBufferSize);
            if (!bCaller)
                std::free(images.pMergedImage);
        }
        EXPECT_EQ(outcomes[0].iResult, -1);
        EXPECT_EQ(outcomes[1].iResult, -1);
        EXPECT_EQ(outcomes[1].merged, outcomes[0].merged);
        EXPECT_EQ(outcomes[1].merged, std::vector<uint8_t>(outcomes[0].merged.size(), 0));
    }
}

}  // namespace
