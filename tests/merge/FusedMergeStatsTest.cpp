// A merge with statistics counts each image line while it merges; it must
// give the plane of the merge without statistics and the statistics of the
// finished plane, for every geometry of reference rows and pixels.

#include "algo/CHWMergeReferenceFrames.h"
#include "algo/CMergeAlgoLegacy.h"
#include "algo/CMergeSettings.h"
#include "algo/CMergedPlaneStats.h"
#include "tests/merge/MergeTestFrames.h"
#include "tests/support/StatsChecks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every value differs from its neighbours and the extremes lie inside the
// image, away from its first pixel.
auto Low = [](uint32_t x, uint32_t y) { return (37 * x + 101 * y + 11 * x * y) % 4000 + 20; };
auto High = [](uint32_t x, uint32_t y) { return (53 * x + 7 * y + 5 * x * y) % 4090 + 3; };

struct SOutcome {
    std::vector<uint16_t> plane;
    image_plane_stats_t stats{};
    std::vector<double> histogram;
};

SOutcome Finish(std::vector<uint16_t> plane, const CFrameStatistics& statistics)
{
    SOutcome o;
    o.plane = std::move(plane);
    o.histogram.assign(CFrameStatistics::kReportedValues, -1);
    o.stats.pHistogram = o.histogram.data();
    o.stats.uiHistogramSize = CFrameStatistics::kReportedValues;
    statistics.CopyTo(o.stats);
    return o;
}

void ExpectSame(const SOutcome& fused, const SOutcome& plain, const std::string& sWhat)
{
    EXPECT_EQ(fused.plane, plain.plane) << sWhat;
    EXPECT_EQ(fused.histogram, plain.histogram) << sWhat;
    ostxtest::ExpectSameExtremesAndMoments(fused.stats, plain.stats, sWhat);
    EXPECT_EQ(fused.stats.uiLowerBound, plain.stats.uiLowerBound) << sWhat;
    EXPECT_EQ(fused.stats.uiUpperBound, plain.stats.uiUpperBound) << sWhat;
}

// Merges f with and without statistics; the plain outcome gathers the
// statistics of its finished plane.
template <class Algo>
void Compare(Algo& algo, const STestFrame& f, const CFrameMetaData& meta, uint64_t ullPixels, const std::string& sWhat)
{
    std::vector<uint16_t> low = f.low, high = f.high;
    std::vector<uint16_t> fused(ullPixels, 1), plain(ullPixels, 2);
    algo.EnableStatistics(true);
    ASSERT_EQ(algo.MergeFrames(low.data(), high.data(), fused.data(), ullPixels), 0) << sWhat;
    const SOutcome fusedOutcome = Finish(fused, algo.GetMergedStatistics());
    algo.EnableStatistics(false);
    ASSERT_EQ(algo.MergeFrames(low.data(), high.data(), plain.data(), ullPixels), 0) << sWhat;
    CFrameStatistics statistics;
    CMergedPlaneStats::Gather(meta, plain.data(), ullPixels, statistics);
    ExpectSame(fusedOutcome, Finish(plain, statistics), sWhat);
}

TEST(FusedMergeStatistics, BothMergesMatchTheMergeWithoutStatistics)
{
    struct Case {
        uint32_t uiPrePixels, uiPostPixels, uiPreRows, uiPostRows;
        bool bShortPlane;  // fewer pixels merged than the frame has
    };
    const Case cases[] = {
        {0, 0, 0, 0, false}, {4, 3, 2, 1, false}, {32, 24, 0, 0, false}, {0, 16, 3, 0, false}, {4, 3, 2, 1, true}};
    for (const Case& c : cases) {
        SSynthFrameDesc frameDesc = HdrLayout(OSTXDEV_GSENSE6060, 4200 + c.uiPrePixels, 6);
        frameDesc.uiPreRefPixels = c.uiPrePixels;
        frameDesc.uiPostRefPixels = c.uiPostPixels;
        frameDesc.uiPreRefRows = c.uiPreRows;
        frameDesc.uiPostRefRows = c.uiPostRows;
        const STestFrame f = MakeFrame(frameDesc, Low, High);
        CFrameMetaData meta;
        ASSERT_EQ(meta.Parse(const_cast<uint8_t*>(f.bytes.data()), unsigned(f.bytes.size())), 0);
        unsigned int w = 0, h = 0;
        meta.GetFrameDimensionsBinned(w, h);
        // A short plane ends inside an image line.
        const uint64_t ullPixels = c.bShortPlane ? f.low.size() - w - 10 : f.low.size();
        const std::string sWhat = "refs " + std::to_string(c.uiPrePixels) + "/" + std::to_string(c.uiPostPixels) + "/" +
                                  std::to_string(c.uiPreRows) + "/" + std::to_string(c.uiPostRows) +
                                  (c.bShortPlane ? " short" : "");

        CMergeSettings settings;
        gain_type_info_t type{frameDesc.uiDeviceType, false};
        settings.Initialize(type, nullptr);
        CMergeAlgoLegacy legacy;
        legacy.SetMetaData(meta);
        legacy.SetMergeSettings(&settings);
        Compare(legacy, f, meta, ullPixels, "legacy " + sWhat);

        // Reference frames as arrays of changing values.
        CHWMergeReferenceFrames reference;
        ASSERT_EQ(reference.CreateIdentityFrames(w, h, 0.125, -0.25, 22.8, 1.0, 3, 10, 0.125, 0.001, nullptr), 0);
        reference.SetMetaData(meta);
        Compare(reference, f, meta, ullPixels, "reference " + sWhat);
    }
}

}  // namespace
