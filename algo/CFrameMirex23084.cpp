#include "algo/CFrameMirex23084.h"

#include "algo/CPackedPixels.h"

int CFrameMirex23084::Merge(unpacked_images_t* pImages)
{
    // A CCD frame has no second gain to merge.
    if (!m_pMetaData)
        return -1;
    if (!pImages)
        return 0;
    if (AllocateUserMergeBuffers(pImages) != 0)
        return -1;
    return Unpack(pImages);
}

int CFrameMirex23084::Unpack(unpacked_images_t* pImages)
{
    int iResult = BeginUnpack(pImages, false);
    if (iResult == 0) {
        if (IsFourQuadrantRead())
            iResult = DoUnpackFourQuadrantRead();
        else
            iResult = DoUnpackSingleQuadrantRead();
    }
    SGeometry g;
    if (iResult == 0 && GetGeometry(false, g)) {
        // The whole plane feeds the low statistics, whatever the flag says.
        for (uint64_t y = 0; y < g.ullFrameHeight; ++y)
            m_LowStatistics.AddRow(m_ResolvedImages.pLowImage + y * g.ullFrameWidth, g.ullFrameWidth, 0, uint32_t(y));
    }
    return EndUnpack(iResult, EBias::Low, true, true, false);
}

bool CFrameMirex23084::IsFourQuadrantRead() const
{
    const CFrameMetaData& meta = *m_pMetaData;
    return meta.m_bSensorReadQuadrantUL && meta.m_bSensorReadQuadrantUR && meta.m_bSensorReadQuadrantLL &&
           meta.m_bSensorReadQuadrantLR;
}

uint64_t CFrameMirex23084::FourQuadrantBytes(const SGeometry& geometry)
{
    return 8 * (geometry.ullFrameWidth / 2) * (geometry.ullFrameHeight / 2);
}

uint64_t CFrameMirex23084::MinimumPackedBytes(uint64_t ullImagePixels) const
{
    SGeometry g;
    if (!IsFourQuadrantRead() || !GetGeometry(false, g))
        return 2 * ullImagePixels;
    return FourQuadrantBytes(g);
}

int CFrameMirex23084::DoUnpackFourQuadrantRead()
{
    SGeometry g;
    if (!GetGeometry(false, g))
        return -1;
    const uint64_t ullWidth = g.ullFrameWidth;
    const uint64_t ullHeight = g.ullFrameHeight;
    const uint64_t ullHalf = ullWidth / 2;
    const uint64_t ullChunks = ullHeight / 2;
    const uint8_t* pPacked = PackedData(FourQuadrantBytes(g));
    if (!pPacked || !PlanesHold(ullWidth * ullHeight, 0))
        return -1;
    // An odd width or height leaves the middle column or row unwritten.
    if (ullWidth % 2 || ullHeight % 2)
        ClearCallerPlanes();

    uint16_t* pPlane = m_ResolvedImages.pLowImage;
    for (uint64_t k = 0; k < ullChunks; ++k) {
        const uint8_t* pChunk = pPacked + k * 8 * ullHalf;
        uint16_t* pTop = pPlane + k * ullWidth;
        uint16_t* pBottom = pPlane + (ullHeight - 1 - k) * ullWidth;
        CPackedPixels::CopyBigEndian16(pChunk, pTop, ullHalf);
        CPackedPixels::CopyBigEndian16Reversed(pChunk + 2 * ullHalf, pTop + ullWidth - 1, ullHalf);
        CPackedPixels::CopyBigEndian16(pChunk + 4 * ullHalf, pBottom, ullHalf);
        CPackedPixels::CopyBigEndian16Reversed(pChunk + 6 * ullHalf, pBottom + ullWidth - 1, ullHalf);
    }
    NoteWritten(ullWidth * ullHeight, 0);
    return 0;
}

int CFrameMirex23084::DoUnpackSingleQuadrantRead()
{
    const CFrameMetaData& meta = *m_pMetaData;
    // The first corner set, in the order UL, UR, LL, LR, decides.
    bool bMirrorColumns = false;
    bool bMirrorRows = false;
    if (meta.m_bSensorReadQuadrantUL) {
    } else if (meta.m_bSensorReadQuadrantUR) {
        bMirrorColumns = true;
    } else if (meta.m_bSensorReadQuadrantLL) {
        bMirrorRows = true;
    } else if (meta.m_bSensorReadQuadrantLR) {
        bMirrorColumns = true;
        bMirrorRows = true;
    } else {
        return -1;
    }
    SGeometry g;
    if (!GetGeometry(false, g))
        return -1;
    const uint64_t ullWidth = g.ullFrameWidth;
    const uint64_t ullHeight = g.ullFrameHeight;
    const uint8_t* pPacked = PackedData(2 * ullWidth * ullHeight);
    if (!pPacked || !PlanesHold(ullWidth * ullHeight, 0))
        return -1;
    uint16_t* pPlane = m_ResolvedImages.pLowImage;
    for (uint64_t y = 0; y < ullHeight; ++y) {
        const uint8_t* pRow = pPacked + 2 * y * ullWidth;
        uint16_t* pOut = pPlane + (bMirrorRows ? ullHeight - 1 - y : y) * ullWidth;
        if (bMirrorColumns)
            CPackedPixels::CopyBigEndian16Reversed(pRow, pOut + ullWidth - 1, ullWidth);
        else
            CPackedPixels::CopyBigEndian16(pRow, pOut, ullWidth);
    }
    NoteWritten(ullWidth * ullHeight, 0);
    return 0;
}
