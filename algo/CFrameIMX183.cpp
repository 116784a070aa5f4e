/*
 * Copies 16-bit IMX183 pixels, sized by ImagePixels rather than the whole frame, and fails with -1
 * for any other bit depth.
 */
#include "algo/CFrameIMX183.h"

int CFrameIMX183::Merge(unpacked_images_t* pImages)
{
    return MergeGains(pImages, true);
}

int CFrameIMX183::Unpack(unpacked_images_t* pImages)
{
    int iResult = BeginUnpack(pImages, false);
    if (iResult == 0) {
        SGeometry g;
        if (m_pMetaData->m_uiDataPixelBitDepth == 16 && GetGeometry(true, g))
            iResult = Copy16(g.ImagePixels());
        else
            iResult = -1;
    }
    return EndUnpack(iResult, EBias::LowAndHigh, false, m_bStatistics, m_bStatistics);
}
