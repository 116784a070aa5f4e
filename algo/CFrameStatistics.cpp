#include "algo/CFrameStatistics.h"

#include "algo/CPackedPixels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Runs over up to 65536 counters once per 2^32 pixels.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void
MoveCounts(uint32_t* __restrict pRecent, uint64_t* __restrict pTotals, uint32_t uiCount)
{
    for (uint32_t i = 0; i < uiCount; ++i) {
        pTotals[i] += pRecent[i];
        pRecent[i] = 0;
    }
}

}  // namespace

CFrameStatistics::CFrameStatistics() = default;

void CFrameStatistics::Grow(uint32_t uiValue)
{
    constexpr uint32_t kFirstCapacity = 4096;
    const uint32_t uiCapacity = std::max(kFirstCapacity, std::bit_ceil(uiValue + 1));
    std::unique_ptr<uint32_t[]> pRecent(new uint32_t[uiCapacity]());
    std::unique_ptr<uint64_t[]> pTotals(m_pTotals ? new uint64_t[uiCapacity]() : nullptr);
    if (m_uiCapacity) {
        std::copy_n(m_pRecent.get(), m_uiCapacity, pRecent.get());
        if (m_pTotals)
            std::copy_n(m_pTotals.get(), m_uiCapacity, pTotals.get());
    }
    m_pRecent = std::move(pRecent);
    m_pTotals = std::move(pTotals);
    m_uiCapacity = uiCapacity;
}

void CFrameStatistics::MakeRoom(uint64_t ullPixels)
{
    if (m_uiRecentPixels + ullPixels <= UINT32_MAX) {
        m_uiRecentPixels += uint32_t(ullPixels);
        return;
    }
    if (!m_pTotals)
        m_pTotals.reset(new uint64_t[m_uiCapacity]());
    // Every counted value lies within [minimum, maximum].
    if (m_bAnyPixel)
        MoveCounts(m_pRecent.get() + m_uiMinimum, m_pTotals.get() + m_uiMinimum, m_uiMaximum + 1 - m_uiMinimum);
    m_uiRecentPixels = uint32_t(ullPixels);
}

void CFrameStatistics::ClearCounts()
{
    if (!m_bAnyPixel)
        return;
    const size_t uiFirst = m_uiMinimum;
    const size_t uiCount = size_t(m_uiMaximum) - uiFirst + 1;
    std::memset(m_pRecent.get() + uiFirst, 0, uiCount * sizeof(uint32_t));
    if (m_pTotals)
        std::memset(m_pTotals.get() + uiFirst, 0, uiCount * sizeof(uint64_t));
}

void CFrameStatistics::Reset()
{
    // Has to come before the extremes are reset, because they tell it which counters may be
    // non-zero. The totals stay allocated for the next plane.
    ClearCounts();
    m_uiRecentPixels = 0;
    m_uiPixelCount = 0;
    m_uiMaximum = 0;
    m_uiMinimum = 65535;
    m_ptMaximum = {0, 0};
    m_ptMinimum = {0, 0};
    m_bAnyPixel = false;
    m_usLowPercentileValue = 0;
    m_usHighPercentileValue = 0;
    m_dblMean = 0.0;
    m_dblMidpoint = 0.0;
    m_dblMode = 0.0;
    m_dblStandardDeviation = 0.0;
}

void CFrameStatistics::AddPixel(unsigned short usValue, const int_point_t& ptPosition)
{
    Reserve(usValue);
    MakeRoom(1);
    ++m_pRecent[usValue];
    ++m_uiPixelCount;
    m_bAnyPixel = true;
    if (usValue > m_uiMaximum) {
        m_uiMaximum = usValue;
        m_ptMaximum = ptPosition;
    }
    if (usValue < m_uiMinimum) {
        m_uiMinimum = usValue;
        m_ptMinimum = ptPosition;
    }
}

void CFrameStatistics::AddPixels(unsigned short usValue1, const int_point_t& ptPosition1, unsigned short usValue2,
                                 const int_point_t& ptPosition2)
{
    AddPixel(usValue1, ptPosition1);
    AddPixel(usValue2, ptPosition2);
}

namespace {

// Unsigned 16-bit minimum and maximum need SSE4.1 to vectorise; the clone for
// the processor at hand is picked at load time.
__attribute__((target_clones("avx2", "sse4.1", "default"))) void LineExtremes(const uint16_t* pRow, uint64_t uiCount,
                                                                              uint16_t& usMin, uint16_t& usMax)
{
    uint16_t usLineMax = 0;
    uint16_t usLineMin = 65535;
    for (uint64_t i = 0; i < uiCount; ++i) {
        usLineMax = std::max(usLineMax, pRow[i]);
        usLineMin = std::min(usLineMin, pRow[i]);
    }
    usMin = usLineMin;
    usMax = usLineMax;
}

// Index of the first usValue in the line (uiCount when there is none). Blocks
// are searched with a vectorised compare, then the hit block pixel by pixel.
__attribute__((target_clones("avx2", "sse4.1", "default"))) uint64_t
FirstIndexOfPlain(const uint16_t* pRow, uint64_t uiCount, uint16_t usValue)
{
    constexpr uint64_t kBlock = 32;
    uint64_t i = 0;
    for (; i + kBlock <= uiCount; i += kBlock) {
        unsigned uiHits = 0;
        for (uint64_t j = 0; j < kBlock; ++j)
            uiHits |= pRow[i + j] == usValue;
        if (uiHits)
            break;
    }
    while (i < uiCount && pRow[i] != usValue)
        ++i;
    return i;
}

// The same with explicit vectors: a line whose extremes climb from row to
// row is searched every time, so 64 pixels are tested per round, and the
// 16 that hold the value give its place at once.
__attribute__((target("avx2"))) inline __m256i Equal16(const uint16_t* p, __m256i vValue)
{
    return _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), vValue);
}

__attribute__((target("avx2"))) uint64_t FirstIndexOfAvx2(const uint16_t* pRow, uint64_t uiCount, uint16_t usValue)
{
    const __m256i v = _mm256_set1_epi16(int16_t(usValue));
    uint64_t i = 0;
    for (; i + 64 <= uiCount; i += 64) {
        const __m256i vAny = _mm256_or_si256(_mm256_or_si256(Equal16(pRow + i, v), Equal16(pRow + i + 16, v)),
                                             _mm256_or_si256(Equal16(pRow + i + 32, v), Equal16(pRow + i + 48, v)));
        if (!_mm256_testz_si256(vAny, vAny))
            break;
    }
    for (; i + 16 <= uiCount; i += 16)
        if (const uint32_t uiMask = uint32_t(_mm256_movemask_epi8(Equal16(pRow + i, v))))
            return i + uint64_t(__builtin_ctz(uiMask)) / 2;
    while (i < uiCount && pRow[i] != usValue)
        ++i;
    return i;
}

uint64_t FirstIndexOf(const uint16_t* pRow, uint64_t uiCount, uint16_t usValue)
{
    static const bool s_bAvx2 = CPackedPixels::BestIsa() == CPackedPixels::EIsa::Avx2;
    return s_bAvx2 ? FirstIndexOfAvx2(pRow, uiCount, usValue) : FirstIndexOfPlain(pRow, uiCount, usValue);
}

}  // namespace

void CFrameStatistics::AddRowExtremes(const uint16_t* pRow, uint64_t uiCount, uint32_t uiX, uint32_t uiY)
{
    uint16_t usMax = 0;
    uint16_t usMin = 65535;
    LineExtremes(pRow, uiCount, usMin, usMax);
    AddRowExtremes(pRow, uiCount, uiX, uiY, usMin, usMax);
}

void CFrameStatistics::AddRowExtremes(const uint16_t* pRow, uint64_t uiCount, uint32_t uiX, uint32_t uiY,
                                      uint16_t usRowMin, uint16_t usRowMax)
{
    // Only a row that improves on the running values is searched for the
    // first position.
    if (uiCount == 0)
        return;
    if (usRowMax > m_uiMaximum) {
        Reserve(usRowMax);
        m_uiMaximum = usRowMax;
        m_ptMaximum = {uint32_t(uiX + FirstIndexOf(pRow, uiCount, usRowMax)), uiY};
    }
    if (usRowMin < m_uiMinimum) {
        m_uiMinimum = usRowMin;
        m_ptMinimum = {uint32_t(uiX + FirstIndexOf(pRow, uiCount, usRowMin)), uiY};
    }
}

uint32_t* CFrameStatistics::ReserveCounts(uint64_t ullPixels)
{
    // The caller's values are not known yet: the counters cover them all.
    Reserve(kValues - 1);
    return CountersFor(ullPixels);
}

uint32_t* CFrameStatistics::CountersFor(uint64_t ullPixels)
{
    MakeRoom(ullPixels);
    m_uiPixelCount += ullPixels;
    m_bAnyPixel = m_bAnyPixel || ullPixels != 0;
    return m_pRecent.get();
}

void CFrameStatistics::CountValues(const uint16_t* pValues, uint64_t ullCount, uint32_t* pCounts)
{
    // Four values are read before their counters are written.
    uint64_t i = 0;
    for (; i + 4 <= ullCount; i += 4) {
        const uint16_t a = pValues[i], b = pValues[i + 1], c = pValues[i + 2], d = pValues[i + 3];
        ++pCounts[a];
        ++pCounts[b];
        ++pCounts[c];
        ++pCounts[d];
    }
    for (; i < ullCount; ++i)
        ++pCounts[pValues[i]];
}

void CFrameStatistics::CountRow(const uint16_t* pRow, uint64_t uiCount)
{
    // Rows are taken in parts the recent counters can hold. The extremes
    // already cover these pixels, so the counts moved to make room lie
    // within them.
    constexpr uint64_t kPart = 32768;
    if (uiCount)
        Reserve(m_uiMaximum);
    for (uint64_t ullDone = 0; ullDone < uiCount; ullDone += kPart) {
        const uint64_t ullCount = std::min(kPart, uiCount - ullDone);
        CountValues(pRow + ullDone, ullCount, CountersFor(ullCount));
    }
}

void CFrameStatistics::AddRow(const uint16_t* pRow, uint64_t uiCount, uint32_t uiX, uint32_t uiY)
{
    AddRowExtremes(pRow, uiCount, uiX, uiY);
    CountRow(pRow, uiCount);
}

void CFrameStatistics::Compute()
{
    const uint64_t uiN = m_uiPixelCount;
    const int64_t iMax = m_uiMaximum;
    const int64_t iMin = m_uiMinimum;
    // Integer floor division; the empty case (max 0, min 65535) follows the
    // same formula.
    const int64_t iHalf = iMax + 1 - iMin;
    m_dblMidpoint = double(iMin + (iHalf >= 0 ? iHalf / 2 : -((-iHalf + 1) / 2)));
    if (uiN == 0 || iMax < iMin) {
        m_dblMean = 0.0;
        m_dblStandardDeviation = 0.0;
        return;
    }

    uint64_t uiSum = 0;
    unsigned __int128 uiSumSquares = 0;
    uint64_t uiModeCount = 0;
    uint32_t uiMode = 0;
    for (int64_t v = iMin; v <= iMax; ++v) {
        const uint64_t uiCount = CountAt(uint32_t(v));
        uiSum += uint64_t(v) * uiCount;
        uiSumSquares += (unsigned __int128)(uint64_t(v) * uint64_t(v)) * uiCount;
        if (uiCount > uiModeCount) {
            uiModeCount = uiCount;
            uiMode = uint32_t(v);
        }
    }
    m_dblMean = double(uiSum) / double(uiN);
    // N*Q - S*S is exact in 128 bits and never negative.
    const unsigned __int128 uiSpread = uiSumSquares * uiN - (unsigned __int128)uiSum * uiSum;
    m_dblStandardDeviation = std::sqrt(double(uiSpread)) / double(uiN);
    m_dblMode = double(uiMode);

    const double dblLowLimit = m_dblLowFraction * double(uiN);
    uint64_t uiBelow = 0;
    for (int64_t v = iMin; v <= iMax && double(uiBelow) < dblLowLimit; ++v) {
        m_usLowPercentileValue = uint16_t(v);
        uiBelow += CountAt(uint32_t(v));
    }
    const double dblHighLimit = m_dblHighFraction * double(uiN);
    uint64_t uiAbove = 0;
    for (int64_t v = iMax; v >= iMin && double(uiAbove) < dblHighLimit; --v) {
        m_usHighPercentileValue = uint16_t(v);
        uiAbove += CountAt(uint32_t(v));
    }
}

void CFrameStatistics::CopyTo(image_plane_stats_t& stats) const
{
    stats.uiLowerBound = m_usLowPercentileValue;
    stats.uiUpperBound = m_usHighPercentileValue;
    stats.dblMean = m_dblMean;
    stats.dblMidpoint = m_dblMidpoint;
    stats.dblMode = m_dblMode;
    stats.dblStandardDeviation = m_dblStandardDeviation;
    stats.ptMaxPixel = m_ptMaximum;
    stats.uiMaxValue = m_uiMaximum;
    stats.ptMinPixel = m_ptMinimum;
    stats.uiMinValue = m_uiMinimum;
    if (!stats.pHistogram)
        return;
    // Every count outside [minimum, maximum] is 0.
    double* pOut = stats.pHistogram;
    const uint32_t uiEntries = std::min(stats.uiHistogramSize, kReportedValues);
    const uint32_t uiFirst = m_bAnyPixel ? std::min(m_uiMinimum, uiEntries) : uiEntries;
    const uint32_t uiEnd = m_bAnyPixel ? std::min(m_uiMaximum + 1, uiEntries) : uiEntries;
    std::fill(pOut, pOut + uiFirst, 0.0);
    std::fill(pOut + uiEnd, pOut + uiEntries, 0.0);
    const uint32_t* pRecent = m_pRecent.get();
    if (const uint64_t* pTotals = m_pTotals.get()) {
        for (uint32_t v = uiFirst; v < uiEnd; ++v)
            pOut[v] = double(pTotals[v] + pRecent[v]);
        return;
    }
    for (uint32_t v = uiFirst; v < uiEnd; ++v)
        pOut[v] = double(pRecent[v]);
}
