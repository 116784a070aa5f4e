/*
 * Unpacks GSENSE400 frames into a low and a high gain plane and merges them. Unpack brackets the
 * work with BeginUnpack and EndUnpack; HDR data goes through DoUnpackHDR, while single-gain data
 * fills the low plane alone, so bias and statistics for the high plane are asked for only with
 * HDR.
 */
#include "algo/CFrameGSense400.h"

#include <cstring>

#include "algo/CPackedPixels.h"
#include "common/CLog.h"

int CFrameGSense400::Merge(unpacked_images_t* pImages)
{
    return MergeGains(pImages, true);
}

int CFrameGSense400::Unpack(unpacked_images_t* pImages)
{
    int iResult = BeginUnpack(pImages, true);
    const bool bHdr = m_pMetaData && m_pMetaData->m_bHDRMode;
    if (iResult == 0) {
        unsigned int uiWidth = 0, uiHeight = 0;
        m_pMetaData->GetFrameDimensions(uiWidth, uiHeight);
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiPixelSize= %d\n", __func__, int(m_pMetaData->m_uiDataPixelBitDepth));
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiFrameWidth= %d, uiFrameHeight= %d\n", __func__, int(uiWidth),
                    int(uiHeight));
        iResult = bHdr ? DoUnpackHDR() : UnpackImage12to16(m_ResolvedImages.pLowImage, m_ResolvedImages.uiLowImageSize);
    }
    return EndUnpack(iResult, bHdr ? EBias::LowAndHigh : EBias::Low, bHdr, m_bStatistics, m_bStatistics && bHdr);
}

int CFrameGSense400::DoUnpackHDR()
{
    SGeometry g;
    if (!GetGeometry(false, g))
        return -1;
    // Each row: low line, high line, then reference pixels shared by both.
    const uint64_t ullShared = g.ullPostRefPixels;
    const uint64_t ullWidth = g.ullImageWidth;
    const uint64_t ullRows = g.RefRows() + g.ullImageHeight;
    const uint64_t ullLine = ullWidth + ullShared;
    // Reference pixels are stored once per row but land in both planes, so the packed size counts
    // them once while each plane needs ullLine pixels per row: 2048 image and 24 shared pixels
    // give 2072.
    const uint64_t ullBytes = ullRows * (2 * CPackedPixels::Bytes12(ullWidth) + CPackedPixels::Bytes12(ullShared));
    const uint8_t* pPacked = PackedData(ullBytes);
    if (!pPacked || !PlanesHold(ullRows * ullLine, ullRows * ullLine))
        return -1;
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiTotalFrameWidth= %d, uiTotalFrameHeight= %d\n", __func__, int(g.ullFrameWidth),
                int(g.ullFrameHeight));
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiImageWidth= %d, uiImageHeight= %d\n", __func__, int(g.ullImageWidth),
                int(g.ullImageHeight));

    uint16_t* pLow = m_ResolvedImages.pLowImage;
    uint16_t* pHigh = m_ResolvedImages.pHighImage;
    for (uint64_t ullRow = 0; ullRow < ullRows; ++ullRow, pLow += ullLine, pHigh += ullLine) {
        // Wraps to a huge value in the leading reference rows; bCount tests ullRow first, so no
        // statistics are taken there.
        const uint64_t ullImageRow = ullRow - g.ullPreRefRows;
        const bool bCount = m_bStatistics && ullRow >= g.ullPreRefRows && ullImageRow < g.ullImageHeight;
        UnpackImageRun12(pPacked, pLow, ullWidth, bCount ? &m_LowStatistics : nullptr, uint32_t(2 * ullImageRow));
        UnpackImageRun12(pPacked, pHigh, ullWidth, bCount ? &m_HighStatistics : nullptr, uint32_t(2 * ullImageRow + 1));
        UnpackRun12(pPacked, pLow + ullWidth, ullShared);
        std::memcpy(pHigh + ullWidth, pLow + ullWidth, ullShared * sizeof(uint16_t));
    }
    NoteWritten(ullRows * ullLine, ullRows * ullLine);
    return 0;
}
