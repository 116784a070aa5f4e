// Planes handed to a band sink while they are unpacked: the bands hold the
// pixels a whole-plane unpack writes, and the statistics do not change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/CMergeAlgoLegacy.h"
#include "algo/IPlaneBandSink.h"
#include "tests/support/StatsChecks.h"
#include "tests/unpack/FrameTestSupport.h"

namespace {

// Keeps every band in order; refuses the frame when told to.
class CRecordingSink : public IPlaneBandSink {
public:
    bool BeginBands(uint64_t ullLowPixels, uint64_t ullHighPixels) override
    {
        ++m_iBegins;
        m_ullLowPixels = ullLowPixels;
        m_ullHighPixels = ullHighPixels;
        return m_bAccept;
    }
    void AddBand(const uint16_t* pLow, const uint16_t* pHigh, uint64_t ullFirst, uint64_t ullCount) override
    {
        EXPECT_EQ(ullFirst, m_low.size()) << "bands out of order";
        m_low.insert(m_low.end(), pLow, pLow + ullCount);
        m_high.insert(m_high.end(), pHigh, pHigh + ullCount);
        ++m_iBands;
    }
    bool m_bAccept = true;
    int m_iBegins = 0, m_iBands = 0;
    uint64_t m_ullLowPixels = 0, m_ullHighPixels = 0;
    std::vector<uint16_t> m_low, m_high;
};

struct SBandCase {
    const char* pName;
    SSynthFrameDesc frameDesc;
    int iMinBands;
};

SSynthFrameDesc Layout(uint32_t uiType, uint32_t w, uint32_t h, uint32_t uiPre, uint32_t uiPost, uint32_t uiRefRows)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = uiType;
    frameDesc.uiImageWidth = w;
    frameDesc.uiImageHeight = h;
    frameDesc.uiPreRefPixels = uiPre;
    frameDesc.uiPostRefPixels = uiPost;
    frameDesc.uiPreRefRows = frameDesc.uiPostRefRows = uiRefRows;
    frameDesc.bHDR = true;
    return frameDesc;
}

// Reference rows and columns, odd line lengths, frames of one band and of
// several (the band ends inside the frame), one-pixel-wide lines.
const SBandCase s_cases[] = {
    {"reference rows", Layout(OSTXDEV_GSENSE2020, 32, 8, 0, 16, 2), 1},
    {"odd lines with pre and post pixels", Layout(OSTXDEV_GSENSE6060, 181, 150, 32, 24, 0), 2},
    {"several bands", Layout(OSTXDEV_GSENSE4040, 256, 200, 0, 16, 0), 3},
    {"lines one pixel wide", Layout(OSTXDEV_GSENSE4040, 1, 40, 0, 0, 0), 1},
};

TEST(BandSink, BandsHoldWhatWholePlanesHoldAndStatisticsStay)
{
    for (const SBandCase& c : s_cases) {
        SCOPED_TRACE(c.pName);
        SSynthFrame frame = Synthesize(c.frameDesc);
        std::unique_ptr<IFrame> pWhole = MakeFrame(frame.bytes);
        std::unique_ptr<IFrame> pBanded = MakeFrame(frame.bytes);
        CRecordingSink sink;
        pBanded->SetBandSink(&sink);
        SRequest whole, banded;
        for (IFrame* pFrame : {pWhole.get(), pBanded.get()})
            pFrame->EnableMergeStatistics(true);
        ASSERT_EQ(pWhole->Unpack(&whole.images), 0);
        ASSERT_EQ(pBanded->Unpack(&banded.images), 0);
        EXPECT_EQ(whole.Low(), frame.low);
        EXPECT_EQ(sink.m_iBegins, 1);
        EXPECT_GE(sink.m_iBands, c.iMinBands);
        EXPECT_EQ(sink.m_ullLowPixels, frame.low.size());
        EXPECT_EQ(sink.m_ullHighPixels, frame.high.size());
        EXPECT_EQ(sink.m_low, frame.low);
        EXPECT_EQ(sink.m_high, frame.high);
        // the planes the sink took are not written
        EXPECT_EQ(banded.Low(), std::vector<uint16_t>(frame.low.size(), 0));
        for (auto get : {&IFrame::GetLowFrameStats, &IFrame::GetHighFrameStats}) {
            image_plane_stats_t expected{}, stats{};
            ((*pWhole).*get)(expected);
            ((*pBanded).*get)(stats);
            ostxtest::ExpectSameExtremesAndMoments(stats, expected);
        }
        // the row buffers are reused by the next frame
        sink.m_low.clear();
        sink.m_high.clear();
        ASSERT_EQ(pBanded->Unpack(&banded.images), 0);
        EXPECT_EQ(sink.m_low, frame.low);
    }
}

// A refusing sink, or a bias frame that must be subtracted from the planes
// whole, leaves the planes written as without a sink.
TEST(BandSink, PlanesAreWrittenWholeWhenTheSinkCannotTakeThem)
{
    SSynthFrame frame = Synthesize(s_cases[0].frameDesc);
    CRecordingSink refusing;
    refusing.m_bAccept = false;
    std::unique_ptr<IFrame> pFrame = MakeFrame(frame.bytes);
    pFrame->SetBandSink(&refusing);
    SRequest request;
    ASSERT_EQ(pFrame->Unpack(&request.images), 0);
    EXPECT_EQ(refusing.m_iBegins, 1);
    EXPECT_EQ(refusing.m_iBands, 0);
    EXPECT_EQ(request.Low(), frame.low);
    EXPECT_EQ(request.High(), frame.high);

    const uint32_t W = frame.uiWidth, H = frame.uiHeight;
    std::vector<uint16_t> bias(uint64_t(W) * H, 0);
    CMergeAlgoLegacy merge;
    merge.SetMetaData(*ParseRecord(frame.bytes));
    ASSERT_EQ(merge.SetBiasFrames(W, H, bias.data(), bias.data()), 0);
    CRecordingSink sink;
    std::unique_ptr<IFrame> pBiased = MakeFrame(frame.bytes, &merge);
    pBiased->SetBandSink(&sink);
    SRequest biased;
    ASSERT_EQ(pBiased->Unpack(&biased.images), 0);
    EXPECT_EQ(sink.m_iBegins, 0);
    EXPECT_EQ(biased.Low(), frame.low);
    EXPECT_EQ(biased.High(), frame.high);
}

}  // namespace
