/*
 * Unpacks GSENSE4040 frames as line pairs in HDR mode and as a single-gain image otherwise, and
 * leaves merging to the shared MergeGains.
 */
#include "algo/CFrameGSense4040.h"

int CFrameGSense4040::Merge(unpacked_images_t* pImages)
{
    return MergeGains(pImages, false);
}

int CFrameGSense4040::Unpack(unpacked_images_t* pImages)
{
    int iResult = BeginUnpack(pImages, false);
    const bool bHdr = m_pMetaData && m_pMetaData->m_bHDRMode;
    if (iResult == 0)
        iResult = bHdr ? UnpackLinePairs(false) : UnpackSingle();
    return EndUnpack(iResult, bHdr ? EBias::LowAndHigh : EBias::None, false, m_bStatistics, m_bStatistics);
}
