/*
 * Unpacks and merges GSENSE2020 frames. Unpack works between BeginUnpack and EndUnpack and takes
 * one of three paths: line pairs for HDR, the multiple-sample path, or plain single gain.
 */
#include "algo/CFrameGSense2020.h"

#include "algo/CPackedPixels.h"

int CFrameGSense2020::Merge(unpacked_images_t* pImages)
{
    return MergeGains(pImages, false);
}

int CFrameGSense2020::Unpack(unpacked_images_t* pImages)
{
    int iResult = BeginUnpack(pImages, false);
    // Tested for null because EndUnpack needs bHdr even after BeginUnpack has failed.
    const bool bHdr = m_pMetaData && m_pMetaData->m_bHDRMode;
    if (iResult == 0) {
        if (bHdr)
            iResult = UnpackLinePairs(false);
        else if (m_pMetaData->m_bCorrelatedMultipleSample)
            iResult = DoUnpackCMS();
        else
            iResult = UnpackSingle();
    }
    return EndUnpack(iResult, bHdr ? EBias::LowAndHigh : EBias::None, false, m_bStatistics, m_bStatistics);
}

int CFrameGSense2020::DoUnpackCMS()
{
    if (m_pMetaData->m_uiDataPixelBitDepth == 16)
        return UnpackSingle();
    return DoUnpackSingle13to16();
}

int CFrameGSense2020::DoUnpackSingle13to16()
{
    SGeometry g;
    if (!GetGeometry(true, g))
        return -1;
    const uint64_t ullPixels = g.FramePixels();
    const uint8_t* pPacked = PackedData(CPackedPixels::Bytes13(ullPixels));
    // Only the low plane is filled, hence the zero for the high plane here and in NoteWritten.
    if (!pPacked || !PlanesHold(ullPixels, 0))
        return -1;
    CPackedPixels::Unpack13(pPacked, m_ResolvedImages.pLowImage, ullPixels);
    NoteWritten(ullPixels, 0);
    return 0;
}
