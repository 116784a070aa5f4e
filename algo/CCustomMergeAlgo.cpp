#include "algo/CCustomMergeAlgo.h"

#include <algorithm>

#include "algo/CFitsInterface.h"

namespace {
// A TIFF header block plus the encoded metadata record it carries.
constexpr unsigned int kTiffHeaderBytes = 656 + 384;
}  // namespace

CCustomMergeAlgo::CCustomMergeAlgo() = default;

CCustomMergeAlgo::~CCustomMergeAlgo() = default;

int CCustomMergeAlgo::GetMergeHeaderSize(OSTX_IMAGE_FORMAT eFormat, unsigned long ulPixels, unsigned int uiBitsPerPixel,
                                         unsigned int& uiHeader, unsigned int& uiTrailer)
{
    // Formats other than TIFF and FITS keep these zeros. TIFF changes just the header, to 656 +
    // 384 = 1040 bytes, and has no trailer.
    uiHeader = 0;
    uiTrailer = 0;
    if (eFormat == OSTX_IMAGE_FORMAT_TIFF)
        uiHeader = kTiffHeaderBytes;
    else if (eFormat == OSTX_IMAGE_FORMAT_FITS)
        CFitsInterface::ExtraBytes(ulPixels, uiBitsPerPixel, uiHeader, uiTrailer);
    return 0;
}

void CCustomMergeAlgo::SetStartRowOffset(unsigned int) {}

uint64_t CCustomMergeAlgo::MergedPixelsOffset(unsigned long ulPixels)
{
    unsigned int uiHeader = 0, uiTrailer = 0;
    GetMergeHeaderSize(m_eMergeFormat, ulPixels, 16, uiHeader, uiTrailer);
    return uiHeader;
}

void CCustomMergeAlgo::GetMergeEnables(hw_merge_enables_t& enables) const
{
    enables.bMergeEnable = m_bMergeEnable;
    enables.eMergeFormat = m_eMergeFormat;
    enables.eMergeFrames = m_eMergeFrames;
}

void CCustomMergeAlgo::SetMergeEnables(const hw_merge_enables_t& enables)
{
    m_bMergeEnable = enables.bMergeEnable;
    m_eMergeFormat = enables.eMergeFormat;
    m_eMergeFrames = enables.eMergeFrames;
}

int CCustomMergeAlgo::SetBiasFrames(unsigned int uiWidth, unsigned int uiHeight, unsigned short* pLow,
                                    unsigned short* pHigh)
{
    // The old frames are forgotten before the new ones are checked, so a rejected call (-1) leaves
    // no bias frame set, not the previous pair.
    m_uiBiasWidth = 0;
    m_uiBiasHeight = 0;
    m_pusLowBiasFrame = nullptr;
    m_pusHighBiasFrame = nullptr;
    if (!pLow && !pHigh)
        return 0;
    unsigned int uiFrameWidth = 0;
    unsigned int uiFrameHeight = 0;
    if (m_MetaData.GetFrameDimensionsBinned(uiFrameWidth, uiFrameHeight) != 0 || uiWidth != uiFrameWidth ||
        uiHeight != uiFrameHeight)
        return -1;
    m_uiBiasWidth = uiWidth;
    m_uiBiasHeight = uiHeight;
    m_pusLowBiasFrame = pLow;
    m_pusHighBiasFrame = pHigh;
    return 0;
}

void CCustomMergeAlgo::ApplyBiasFrame(unsigned short* pPlane, unsigned int uiWidth, unsigned int uiHeight,
                                      CFrameStatistics& statistics, bool bHigh)
{
    const unsigned short* pBias = bHigh ? m_pusHighBiasFrame : m_pusLowBiasFrame;
    // The bias frame holds exactly its recorded size; never walk past it.
    if (!pPlane || !pBias || uiWidth != m_uiBiasWidth || uiHeight != m_uiBiasHeight)
        return;
    // Figures gathered before the subtraction no longer describe the plane, so they are dropped
    // and each row is added again once corrected.
    statistics.Reset();
    for (uint32_t y = 0; y < uiHeight; ++y) {
        unsigned short* pRow = pPlane + uint64_t(y) * uiWidth;
        const unsigned short* pBiasRow = pBias + uint64_t(y) * uiWidth;
        // A pixel of 100 with a bias of 120 becomes 0 instead of wrapping round to 65516.
        for (uint32_t x = 0; x < uiWidth; ++x)
            pRow[x] = pRow[x] > pBiasRow[x] ? uint16_t(pRow[x] - pBiasRow[x]) : 0;
        statistics.AddRow(pRow, uiWidth, 0, y);
    }
}

int CCustomMergeAlgo::BeginBands(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged, unsigned long ulPixels)
{
    m_pBandMerged = nullptr;
    uint16_t* pOut = nullptr;
    const int iResult = PrepareMerge(pLow, pHigh, pMerged, ulPixels, pOut);
    if (iResult != 0)
        return iResult;
    m_pBandMerged = pMerged;
    m_ulBandPixels = ulPixels;
    m_ullBandDone = 0;
    if (m_bStatistics)
        m_BandStatistics.Start(m_MetaData, pOut, ulPixels, m_MergedStatistics);
    return 0;
}

void CCustomMergeAlgo::MergeBandsTo(uint64_t ullEnd)
{
    ullEnd = std::min<uint64_t>(ullEnd, m_ulBandPixels);
    if (!m_pBandMerged || ullEnd <= m_ullBandDone)
        return;
    // Each image line is counted as it is merged.
    if (m_bStatistics)
        m_BandStatistics.Advance(ullEnd, [this](uint64_t ullFirst, uint64_t ullCount, uint32_t* pCounts) {
            MergeRange(ullFirst, ullCount, pCounts);
        });
    else
        MergeRange(m_ullBandDone, ullEnd - m_ullBandDone, nullptr);
    m_ullBandDone = ullEnd;
}

int CCustomMergeAlgo::EndBands()
{
    if (!m_pBandMerged)
        return -1;
    MergeBandsTo(m_ulBandPixels);
    if (m_bStatistics)
        m_BandStatistics.Finish([](uint64_t, uint64_t, uint32_t*) {});
    CompleteMerge(m_pBandMerged, m_ulBandPixels);
    m_pBandMerged = nullptr;
    return 0;
}

int CCustomMergeAlgo::MergeWhole(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                                 unsigned long ulPixels)
{
    const int iResult = BeginBands(pLow, pHigh, pMerged, ulPixels);
    return iResult != 0 ? iResult : EndBands();
}

void CCustomMergeAlgo::GetMergedStats(image_plane_stats_t& stats) const
{
    m_MergedStatistics.CopyTo(stats);
}
