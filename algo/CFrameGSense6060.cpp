/*
 * Unpacks GSENSE6060 frames, choosing the layout by bit depth, and leaves merging to the shared
 * MergeGains.
 */
#include "algo/CFrameGSense6060.h"

int CFrameGSense6060::Merge(unpacked_images_t* pImages)
{
    return MergeGains(pImages, true);
}

int CFrameGSense6060::Unpack(unpacked_images_t* pImages)
{
    int iResult = BeginUnpack(pImages, false);
    const bool bPairs = m_pMetaData && m_pMetaData->m_uiDataPixelBitDepth == 12;
    if (iResult == 0) {
        // 12-bit data always comes as line pairs, whatever the HDR flag says.
        SGeometry g;
        // Without line pairs the data must be 16-bit with the HDR flag clear; other depths, 16-bit
        // HDR and unusable geometry end as -1.
        if (bPairs)
            iResult = UnpackLinePairs(true);
        else if (m_pMetaData->m_uiDataPixelBitDepth == 16 && !m_pMetaData->m_bHDRMode && GetGeometry(true, g))
            iResult = Copy16(g.FramePixels());
        else
            iResult = -1;
    }
    return EndUnpack(iResult, bPairs ? EBias::LowAndHigh : EBias::None, false, m_bStatistics, m_bStatistics);
}
