#pragma once

#include <cstdint>
#include <memory>

#include "ostrix.h"

// Pixel statistics of one 16-bit plane: counts per value, extremes with the
// position of their first occurrence, and the figures reported in an
// image_plane_stats_t. Sums are derived exactly from the histogram, so adding
// a pixel is one counter increment plus the extreme checks.
class CFrameStatistics {
public:
    static constexpr uint32_t kValues = 65536;
    static constexpr uint32_t kReportedValues = 65535;  // values 0 .. 65534 go to the caller

    CFrameStatistics();
    CFrameStatistics(const CFrameStatistics&) = delete;
    CFrameStatistics& operator=(const CFrameStatistics&) = delete;

    void Reset();
    void AddPixel(unsigned short usValue, const int_point_t& ptPosition);
    void AddPixels(unsigned short usValue1, const int_point_t& ptPosition1, unsigned short usValue2,
                   const int_point_t& ptPosition2);
    // Adds uiCount consecutive pixels of one line, the first at (uiX, uiY);
    // the same as AddPixel for each of them in order.
    void AddRow(const uint16_t* pRow, uint64_t uiCount, uint32_t uiX, uint32_t uiY);
    // AddRow in two halves, for a row counted in pieces: first its extremes
    // (given when the caller has them already), then its pixels.
    void AddRowExtremes(const uint16_t* pRow, uint64_t uiCount, uint32_t uiX, uint32_t uiY);
    void AddRowExtremes(const uint16_t* pRow, uint64_t uiCount, uint32_t uiX, uint32_t uiY, uint16_t usRowMin,
                        uint16_t usRowMax);
    void CountRow(const uint16_t* pRow, uint64_t uiCount);
    // For a caller that counts ullPixels pixels of a row itself while it
    // makes them: the counters to add them to. Their extremes follow with
    // AddRowExtremes before anything else is counted.
    uint32_t* ReserveCounts(uint64_t ullPixels);
    // One increment per value into pCounts.
    static void CountValues(const uint16_t* pValues, uint64_t ullCount, uint32_t* pCounts);
    void Compute();

    // Fills the record's results; copies min(uiHistogramSize, 65535) counts
    // when pHistogram is set.
    void CopyTo(image_plane_stats_t& stats) const;

    uint64_t GetPixelCount() const { return m_uiPixelCount; }
    uint64_t GetCount(uint16_t usValue) const
    {
        return usValue < m_uiCapacity ? m_pRecent[usValue] + (m_pTotals ? m_pTotals[usValue] : 0) : 0;
    }
    double GetMean() const { return m_dblMean; }
    double GetMidpoint() const { return m_dblMidpoint; }
    double GetMode() const { return m_dblMode; }
    double GetStandardDeviation() const { return m_dblStandardDeviation; }
    uint16_t GetLowPercentileValue() const { return m_usLowPercentileValue; }
    uint16_t GetHighPercentileValue() const { return m_usHighPercentileValue; }
    uint32_t GetMaximum() const { return m_uiMaximum; }
    uint32_t GetMinimum() const { return m_uiMinimum; }
    const int_point_t& GetMaximumPosition() const { return m_ptMaximum; }
    const int_point_t& GetMinimumPosition() const { return m_ptMinimum; }

private:
    void ClearCounts();
    // Makes room for counts of values up to uiValue.
    void Reserve(uint32_t uiValue)
    {
        if (uiValue >= m_uiCapacity)
            Grow(uiValue);
    }
    void Grow(uint32_t uiValue);
    // ReserveCounts within the counters there are.
    uint32_t* CountersFor(uint64_t ullPixels);
    // GetCount of a value the counters cover (every value in [minimum, maximum]).
    uint64_t CountAt(uint32_t uiValue) const { return m_pRecent[uiValue] + (m_pTotals ? m_pTotals[uiValue] : 0); }
    // Moves the recent counts into the totals before they could wrap.
    void MakeRoom(uint64_t ullPixels);

    const double m_dblLowFraction = 0.05;
    const double m_dblHighFraction = 0.001;

    // Pixels are counted in 32-bit counters: 256 KiB for every value, which
    // stays in the second-level cache, as the 16-bit table of a merged plane
    // spread over the whole range would too, without moving counts every
    // 65535 pixels. Only a plane of 2^32 pixels and more moves them into
    // 64-bit totals, allocated when first needed. The counters cover the
    // values seen so far (a power of two, at least a 12-bit plane's): most
    // planes never need the whole range, and an object that counts nothing
    // allocates nothing. Counters handed to a caller cover every value.
    std::unique_ptr<uint32_t[]> m_pRecent;
    std::unique_ptr<uint64_t[]> m_pTotals;
    uint32_t m_uiCapacity = 0;
    uint32_t m_uiRecentPixels = 0;

    uint64_t m_uiPixelCount = 0;
    uint32_t m_uiMaximum = 0;
    uint32_t m_uiMinimum = 65535;
    int_point_t m_ptMaximum{0, 0};
    int_point_t m_ptMinimum{0, 0};
    bool m_bAnyPixel = false;

    uint16_t m_usLowPercentileValue = 0;
    uint16_t m_usHighPercentileValue = 0;
    double m_dblMean = 0.0;
    double m_dblMidpoint = 0.0;
    double m_dblMode = 0.0;
    double m_dblStandardDeviation = 0.0;
};
