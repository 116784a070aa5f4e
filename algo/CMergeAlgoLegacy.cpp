#include "algo/CMergeAlgoLegacy.h"

#include "algo/CMergedPlaneStats.h"
#include "common/CLog.h"

CMergeAlgoLegacy::CMergeAlgoLegacy()
{
    m_pLog = CLog::getInstance();
    // With null camera settings, Initialize derives the merge line of each pair from the gain
    // tables alone.
    gain_type_info_t typeInfo{0, false};
    m_OwnSettings.Initialize(typeInfo, nullptr);
}

CMergeAlgoLegacy::~CMergeAlgoLegacy() = default;

int CMergeAlgoLegacy::MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                                  unsigned long ulPixels)
{
    return MergeWhole(pLow, pHigh, pMerged, ulPixels);
}

int CMergeAlgoLegacy::PrepareMerge(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged,
                                   unsigned long ulPixels, uint16_t*& pOut)
{
    if (!pLow || !pHigh || !pMerged)
        return -1;
    unsigned int uiHeader = 0, uiTrailer = 0;
    GetMergeHeaderSize(m_eMergeFormat, ulPixels, 16, uiHeader, uiTrailer);
    CMergeSettings* pSettings = m_pMergeSettings ? m_pMergeSettings : &m_OwnSettings;
    const CMergeMappingArray* pArray =
        pSettings->GenerateMergeMappingArrays(m_MetaData.m_uiSensorPixelBitDepth, m_MetaData.m_uiLDRGain,
                                              m_MetaData.m_uiHDRGain, m_MetaData.m_iSensorColdTemp / 10.0);
    if (!pArray) {
        m_pLog->log(CLOG_ERROR, L"%s: No Mapping array- unable to merge!\n", "MergeFrames");
        return -1;
    }
    const bool bTiff = m_eMergeFormat == OSTX_IMAGE_FORMAT_TIFF;
    pOut = bTiff ? reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pMerged) + uiHeader) : pMerged;
    m_pArray = pArray;
    m_pLow = pLow;
    m_pHigh = pHigh;
    m_pOut = pOut;
    if (m_bStatistics)
        LogGeometry();
    return 0;
}

void CMergeAlgoLegacy::MergeRange(uint64_t ullFirst, uint64_t ullCount, uint32_t* pCounts)
{
    m_pArray->MapAndCount(CPackedPixels::BestIsa(), m_pLow + ullFirst, m_pHigh + ullFirst, m_pOut + ullFirst, ullCount,
                          pCounts);
}

void CMergeAlgoLegacy::CompleteMerge(uint16_t* pMerged, unsigned long ulPixels)
{
    if (m_eMergeFormat != OSTX_IMAGE_FORMAT_TIFF)
        return;
    unsigned int uiHeader = 0, uiTrailer = 0;
    GetMergeHeaderSize(m_eMergeFormat, ulPixels, 16, uiHeader, uiTrailer);
    CFrameMetaData meta = m_MetaData;
    meta.SetBitsPerPixel(16);
    meta.SetHDRFrame(false);
    meta.SetPixelEndianFormat(true);
    m_Tiff.WriteHeader(reinterpret_cast<uint8_t*>(pMerged), uiHeader, meta, false);
}

uint64_t CMergeAlgoLegacy::MergedPixelsOffset(unsigned long ulPixels)
{
    return m_eMergeFormat == OSTX_IMAGE_FORMAT_TIFF ? CCustomMergeAlgo::MergedPixelsOffset(ulPixels) : 0;
}

void CMergeAlgoLegacy::LogGeometry()
{
    unsigned int uiFrameW = 0, uiFrameH = 0, uiW = 0, uiH = 0, uiPre = 0, uiPost = 0, uiPreRows = 0, uiPostRows = 0;
    m_MetaData.GetFrameDimensionsBinned(uiFrameW, uiFrameH);
    m_MetaData.GetImageDimensionsBinned(uiW, uiH);
    m_MetaData.GetRefPixelsBinned(uiPre, uiPost);
    m_MetaData.GetRefRowsBinned(uiPreRows, uiPostRows);
    const char* pName = "DoMergeWithStats";
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiTotalFrameWidth= %d, uiTotalFrameHeight= %d\n", pName, uiFrameW, uiFrameH);
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiImageWidth= %d, uiImageHeight= %d\n", pName, uiW, uiH);
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiPreRefPixels= %d, uiPostRefPixels= %d\n", pName, uiPre, uiPost);
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiPreRefRows= %d, uiPostRefRows= %d\n", pName, uiPreRows, uiPostRows);
}

void CMergeAlgoLegacy::DoMergeWithStats(const CMergeMappingArray* pArray, const unsigned short* pLow,
                                        const unsigned short* pHigh, unsigned short* pMerged, unsigned long ulPixels)
{
    LogGeometry();
    // Each image line is counted right after it is mapped, from the cache.
    CMergedPlaneStats::ProduceAndGather(m_MetaData, pMerged, ulPixels, m_MergedStatistics,
                                        [&](uint64_t ullFirst, uint64_t ullCount, uint32_t* pCounts) {
                                            if (pArray)
                                                pArray->MapAndCount(CPackedPixels::BestIsa(), pLow + ullFirst,
                                                                    pHigh + ullFirst, pMerged + ullFirst, ullCount,
                                                                    pCounts);
                                            else if (pCounts)
                                                CFrameStatistics::CountValues(pMerged + ullFirst, ullCount, pCounts);
                                        });
}
