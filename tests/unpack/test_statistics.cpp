#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo/CFrameStatistics.h"

namespace {

// Adds the plane row by row from column 0. The plane must hold a whole number of rows, since each
// call reads uiWidth pixels.
void AddPlane(CFrameStatistics& stats, const std::vector<uint16_t>& plane, uint32_t uiWidth)
{
    for (uint32_t y = 0; y * uiWidth < plane.size(); ++y)
        stats.AddRow(plane.data() + uint64_t(y) * uiWidth, uiWidth, 0, y);
}

}  // namespace

TEST(FrameStatistics, ConstantPlane)
{
    CFrameStatistics stats;
    AddPlane(stats, std::vector<uint16_t>(64 * 8, 100), 64);
    stats.Compute();
    EXPECT_DOUBLE_EQ(stats.GetMean(), 100.0);
    EXPECT_DOUBLE_EQ(stats.GetStandardDeviation(), 0.0);
    EXPECT_DOUBLE_EQ(stats.GetMode(), 100.0);
    EXPECT_DOUBLE_EQ(stats.GetMidpoint(), 100.0);
    EXPECT_EQ(stats.GetLowPercentileValue(), 100);
    EXPECT_EQ(stats.GetHighPercentileValue(), 100);
    // With all pixels equal, the first one is both maximum and minimum.
    EXPECT_EQ(stats.GetMaximumPosition().x, 0u);
    EXPECT_EQ(stats.GetMaximumPosition().y, 0u);
    EXPECT_EQ(stats.GetMinimumPosition().x, 0u);
    EXPECT_EQ(stats.GetMinimumPosition().y, 0u);
}

TEST(FrameStatistics, ExtremeValuesAndReportedHistogram)
{
    CFrameStatistics stats;
    stats.AddPixel(0, {3, 4});
    stats.AddPixel(65535, {5, 6});
    stats.Compute();
    EXPECT_EQ(stats.GetCount(0), 1u);
    EXPECT_EQ(stats.GetCount(65535), 1u);
    // Minimum plus half the range, counted inclusively: 0 + (65535 + 1 - 0) / 2.
    EXPECT_DOUBLE_EQ(stats.GetMidpoint(), 32768.0);

    // The record receives values 0 .. 65534 only, and never more than it holds.
    std::vector<double> histogram(65536, -1.0);
    image_plane_stats_t record{};
    // The buffer belongs to the caller, and CopyTo fills it in place. The -1 entries, which no
    // count can produce, show how far it wrote.
    record.pHistogram = histogram.data();
    record.uiHistogramSize = 65536;
    stats.CopyTo(record);
    EXPECT_EQ(histogram[0], 1.0);
    EXPECT_EQ(histogram[65534], 0.0);
    // Left untouched although value 65535 was counted once.
    EXPECT_EQ(histogram[65535], -1.0);
    EXPECT_EQ(record.uiMaxValue, 65535u);
    EXPECT_EQ(record.ptMaxPixel.x, 5u);
    EXPECT_EQ(record.uiMinValue, 0u);
    EXPECT_EQ(record.ptMinPixel.y, 4u);

    // The smaller size now sets the limit, so only entry 0 may be written.
    record.uiHistogramSize = 1;
    histogram.assign(65536, -1.0);
    stats.CopyTo(record);
    EXPECT_EQ(histogram[0], 1.0);
    EXPECT_EQ(histogram[1], -1.0);
}

// Values 0..99 once each: every figure can be worked out by hand.
TEST(FrameStatistics, RampFiguresAndPixelOrderEquivalence)
{
    // Values fall from 99 to 0, ten to a row, so the maximum sits at (0, 0) and the minimum at (9,
    // 9).
    std::vector<uint16_t> ramp(100);
    for (uint16_t v = 0; v < 100; ++v)
        ramp[v] = uint16_t(99 - v);
    CFrameStatistics byRow, byPixel;
    AddPlane(byRow, ramp, 10);
    // Both pixels of a pair lie in one row, because i is even and so is the width: i = 8 gives (8,
    // 0) and (9, 0).
    for (uint32_t i = 0; i < 100; i += 2)
        byPixel.AddPixels(ramp[i], {i % 10, i / 10}, ramp[i + 1], {(i + 1) % 10, i / 10});
    for (CFrameStatistics* pStats : {&byRow, &byPixel}) {
        pStats->Compute();
        EXPECT_DOUBLE_EQ(pStats->GetMean(), 49.5);
        // Deviation of n equally likely consecutive values, divided by n and not n - 1: sqrt(9999
        // / 12), about 28.87.
        EXPECT_NEAR(pStats->GetStandardDeviation(), std::sqrt((100.0 * 100.0 - 1.0) / 12.0), 1e-12);
        EXPECT_DOUBLE_EQ(pStats->GetMode(), 0.0);       // all counts tie: the lowest value
        EXPECT_DOUBLE_EQ(pStats->GetMidpoint(), 50.0);  // 0 + (99 + 1 - 0) / 2
        EXPECT_EQ(pStats->GetLowPercentileValue(), 4);  // 4 pixels below 4, 5 below 5
        EXPECT_EQ(pStats->GetHighPercentileValue(), 99);
        EXPECT_EQ(pStats->GetMaximumPosition().x, 0u);
        EXPECT_EQ(pStats->GetMinimumPosition().x, 9u);
        EXPECT_EQ(pStats->GetMinimumPosition().y, 9u);
    }
}

TEST(FrameStatistics, FirstOccurrenceOfExtremesWins)
{
    CFrameStatistics stats;
    const std::vector<uint16_t> rows = {5, 5, 5, 5,   // row 0
                                        5, 9, 1, 9,   // row 1: first 9 and first 1
                                        9, 1, 5, 5};  // row 2: repeats only
    AddPlane(stats, rows, 4);
    // Read without a call to Compute: the extremes and their positions are kept up to date while
    // pixels are added.
    EXPECT_EQ(stats.GetMaximum(), 9u);
    EXPECT_EQ(stats.GetMaximumPosition().x, 1u);
    EXPECT_EQ(stats.GetMaximumPosition().y, 1u);
    EXPECT_EQ(stats.GetMinimum(), 1u);
    EXPECT_EQ(stats.GetMinimumPosition().x, 2u);
    EXPECT_EQ(stats.GetMinimumPosition().y, 1u);
}

TEST(FrameStatistics, ResetForgetsEverything)
{
    CFrameStatistics stats;
    AddPlane(stats, {0, 1000, 40000, 65535}, 4);
    stats.Compute();
    stats.Reset();
    // One value from each part of the range, so a reset that clears only some of the counts is
    // noticed.
    for (uint16_t v : {0, 1000, 40000, 65535})
        EXPECT_EQ(stats.GetCount(v), 0u);
    EXPECT_EQ(stats.GetPixelCount(), 0u);
    // An empty set has its range turned inside out, with the minimum above the maximum.
    EXPECT_EQ(stats.GetMaximum(), 0u);
    EXPECT_EQ(stats.GetMinimum(), 65535u);

    // Nothing added: no NaN, mode 0.
    stats.Compute();
    EXPECT_EQ(stats.GetMean(), 0.0);
    EXPECT_EQ(stats.GetStandardDeviation(), 0.0);
    EXPECT_EQ(stats.GetMode(), 0.0);

    // The object can be used again after Reset, and the earlier Compute on no pixels leaves
    // nothing behind.
    stats.AddPixel(7, {1, 1});
    stats.Compute();
    EXPECT_EQ(stats.GetPixelCount(), 1u);
    EXPECT_DOUBLE_EQ(stats.GetMean(), 7.0);
}

// The counters grow with the values seen: counts already made stay where
// they were through every growth, by row and by pixel.
TEST(FrameStatistics, CountsSurviveTheCountersGrowing)
{
    CFrameStatistics stats;
    const std::vector<uint16_t> many(70000, 10);  // counted in parts
    stats.AddRow(many.data(), many.size(), 0, 0);
    const std::vector<uint16_t> row = {4095, 9, 30000, 65535};
    stats.AddRow(row.data(), row.size(), 0, 1);
    stats.AddPixel(4096, {0, 2});
    stats.AddPixel(10, {1, 2});
    stats.Compute();
    struct SCount {
        uint16_t usValue;
        uint64_t ullCount;
    };
    for (const SCount c : {SCount{9, 1}, {10, 70001}, {11, 0}, {4095, 1}, {4096, 1}, {30000, 1}, {65535, 1}})
        EXPECT_EQ(stats.GetCount(c.usValue), c.ullCount) << c.usValue;
    EXPECT_EQ(stats.GetPixelCount(), 70006u);
    const double dblSum = 10.0 * 70001 + 9 + 4095 + 4096 + 30000 + 65535;
    EXPECT_DOUBLE_EQ(stats.GetMean(), dblSum / 70006);
    EXPECT_EQ(stats.GetMinimum(), 9u);
    EXPECT_EQ(stats.GetMinimumPosition().x, 1u);
    EXPECT_EQ(stats.GetMaximum(), 65535u);
    EXPECT_EQ(stats.GetMaximumPosition().x, 3u);

    std::vector<double> histogram(65535, -1.0);
    image_plane_stats_t record{};
    record.pHistogram = histogram.data();
    record.uiHistogramSize = 65535;
    stats.CopyTo(record);
    EXPECT_EQ(histogram[10], 70001.0);
    EXPECT_EQ(histogram[4096], 1.0);
    EXPECT_EQ(histogram[30000], 1.0);
    EXPECT_EQ(histogram[30001], 0.0);
}

// Sums of squares of a large plane exceed double precision; the figures
// must still be exact.
TEST(FrameStatistics, LargePlaneStaysExact)
{
    // Half of the 4096 * 4096 pixels are 65535, so the squares sum to about 2^55, beyond the 2^53
    // up to which a double holds every integer. Each pixel lies 32767.5 from the mean, which makes
    // that the deviation too.
    std::vector<uint16_t> line(4096);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = i % 2 ? 65535 : 0;
    CFrameStatistics stats;
    for (uint32_t y = 0; y < 4096; ++y)
        stats.AddRow(line.data(), line.size(), 0, y);
    stats.Compute();
    EXPECT_DOUBLE_EQ(stats.GetMean(), 32767.5);
    EXPECT_DOUBLE_EQ(stats.GetStandardDeviation(), 32767.5);
    EXPECT_EQ(stats.GetLowPercentileValue(), 0);
    EXPECT_EQ(stats.GetHighPercentileValue(), 65535);
}

// Lines are counted in pieces while they are produced; any split of a line
// into consecutive pieces gives the figures of the whole line.
TEST(FrameStatistics, PiecesOfALineCountAsTheWholeLine)
{
    std::vector<uint16_t> line(1000);
    // Scattered values up to 3000, with one pixel lifted by 40000 so that the maximum is unique
    // and its column is known.
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = uint16_t((i * 7919) % 3001 + (i == 613 ? 40000 : 0));
    CFrameStatistics whole;
    whole.AddRow(line.data(), line.size(), 5, 2);
    whole.Compute();
    // Lengths on both sides of 32, single pixels, and 999, which leaves a last piece of one pixel.
    for (uint64_t uiPiece : {1u, 31u, 32u, 33u, 256u, 999u}) {
        CFrameStatistics pieces;
        // Each piece passes its own starting column, 5 + i; without it the positions would restart
        // with every piece.
        for (uint64_t i = 0; i < line.size(); i += uiPiece)
            pieces.AddRow(line.data() + i, std::min<uint64_t>(uiPiece, line.size() - i), uint32_t(5 + i), 2);
        pieces.Compute();
        EXPECT_EQ(pieces.GetMaximumPosition().x, whole.GetMaximumPosition().x) << uiPiece;
        EXPECT_EQ(pieces.GetMinimumPosition().x, whole.GetMinimumPosition().x) << uiPiece;
        // Exact equality is meant here: equal counts must give identical figures, however the line
        // was cut.
        EXPECT_EQ(pieces.GetMean(), whole.GetMean()) << uiPiece;
        EXPECT_EQ(pieces.GetStandardDeviation(), whole.GetStandardDeviation()) << uiPiece;
        EXPECT_EQ(pieces.GetMode(), whole.GetMode()) << uiPiece;
        EXPECT_EQ(pieces.GetLowPercentileValue(), whole.GetLowPercentileValue()) << uiPiece;
        EXPECT_EQ(pieces.GetHighPercentileValue(), whole.GetHighPercentileValue()) << uiPiece;
    }
    EXPECT_EQ(whole.GetMaximumPosition().x, 5u + 613u);
}

// The first place of each extreme, wherever it lies in lines of any length
// and however often it comes again behind it.
TEST(FrameStatistics, ExtremesAreFoundAtTheirFirstPlace)
{
    for (uint64_t n : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 200u, 4096u}) {
        std::vector<uint64_t> places = {0, n / 2, n - 1};
        if (n > 1)
            places.push_back(1);
        for (uint64_t uiPlace : places) {
            // The maximum at uiPlace and every 7th pixel behind it, the
            // minimum mirrored, every 5th pixel behind its first place.
            std::vector<uint16_t> line(n, 500);
            for (uint64_t i = uiPlace; i < n; i += 7)
                line[i] = 900;
            for (uint64_t i = n - 1 - uiPlace; i < n; i += 5)
                if (line[i] == 500)
                    line[i] = 100;
            CFrameStatistics stats;
            stats.AddRow(line.data(), n, 3, 4);
            const uint64_t uiMin = std::find(line.begin(), line.end(), 100) - line.begin();
            EXPECT_EQ(stats.GetMaximumPosition().x, 3u + uiPlace) << "length " << n << " place " << uiPlace;
            if (uiMin < n) {
                EXPECT_EQ(stats.GetMinimumPosition().x, 3u + uiMin) << "length " << n << " place " << uiPlace;
            }
        }
    }
}

// The reported histogram is written whole: counts outside the values seen
// are 0 whatever the buffer held before.
TEST(FrameStatistics, ReportedHistogramOverwritesStaleEntries)
{
    struct SCase {
        std::vector<uint16_t> values;
        uint32_t uiSize;
    };
    // In turn: all values inside the record, the value 200 cut off by a size of 150, the only
    // value beyond the end, no pixels at all, and a value that is never reported.
    const SCase cases[] = {{{100, 200, 200}, 65535}, {{100, 200}, 150}, {{100}, 50}, {{}, 65535}, {{65535}, 65535}};
    for (const SCase& c : cases) {
        CFrameStatistics stats;
        if (!c.values.empty())
            stats.AddRow(c.values.data(), c.values.size(), 0, 0);
        stats.Compute();
        std::vector<double> histogram(65536, -1.0);
        image_plane_stats_t record{};
        record.pHistogram = histogram.data();
        record.uiHistogramSize = c.uiSize;
        stats.CopyTo(record);
        for (uint32_t v = 0; v < 65536; ++v) {
            // Entries from the limit on must keep their -1. Below it each must equal the count,
            // and that includes a written 0 for values not seen.
            const double dblExpected = v >= std::min(c.uiSize, 65535u) ? -1.0 : double(stats.GetCount(uint16_t(v)));
            ASSERT_EQ(histogram[v], dblExpected) << "value " << v << " size " << c.uiSize;
        }
    }
}
