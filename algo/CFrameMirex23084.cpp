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
    if (iResult == 0)
        iResult = IsFourQuadrantRead() ? DoUnpackFourQuadrantRead() : DoUnpackSingleQuadrantRead();
    // Both reads add every row to the low statistics, whatever the flag says.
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

    // Rows are completed top to bottom, each counted as soon as it is
    // written: the upper halves of the chunks in order, then their lower
    // halves backwards. Each half holds a left part and a mirrored right part.
    auto rowWords = [&](uint64_t y) -> const uint8_t* {
        if (y < ullChunks)
            return pPacked + y * 8 * ullHalf;
        if (y >= ullHeight - ullChunks && y < ullHeight)
            return pPacked + (ullHeight - 1 - y) * 8 * ullHalf + 4 * ullHalf;
        return nullptr;  // the middle row of an odd frame
    };
    uint16_t* pPlane = m_ResolvedImages.pLowImage;
    for (uint64_t y = 0; y < ullHeight; ++y) {
        uint16_t* pRow = pPlane + y * ullWidth;
        CPackedPixels::SExtremes extremes;
        const uint8_t* pWords = rowWords(y);
        if (pWords) {
            CPackedPixels::CopyBigEndian16(pWords, pRow, ullHalf, extremes);
            CPackedPixels::CopyBigEndian16Reversed(pWords + 2 * ullHalf, pRow + ullWidth - 1, ullHalf, extremes);
        }
        // The copies' extremes miss the middle column of an odd width (all of
        // a row one pixel wide): such a row is searched instead.
        const bool bWholeRow = pWords && ullWidth % 2 == 0;
        const uint8_t* pNext = rowWords(y + 1);
        CountWhileFetching(m_LowStatistics, pRow, ullWidth, 0, uint32_t(y), pNext, pNext ? 4 * ullHalf : 0,
                           bWholeRow ? &extremes : nullptr);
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
    // Output rows in order, each counted as soon as it is written.
    auto rowWords = [&](uint64_t y) { return pPacked + 2 * (bMirrorRows ? ullHeight - 1 - y : y) * ullWidth; };
    uint16_t* pPlane = m_ResolvedImages.pLowImage;
    for (uint64_t y = 0; y < ullHeight; ++y) {
        uint16_t* pOut = pPlane + y * ullWidth;
        CPackedPixels::SExtremes extremes;
        if (bMirrorColumns)
            CPackedPixels::CopyBigEndian16Reversed(rowWords(y), pOut + ullWidth - 1, ullWidth, extremes);
        else
            CPackedPixels::CopyBigEndian16(rowWords(y), pOut, ullWidth, extremes);
        const bool bLast = y + 1 == ullHeight;
        CountWhileFetching(m_LowStatistics, pOut, ullWidth, 0, uint32_t(y), bLast ? nullptr : rowWords(y + 1),
                           bLast ? 0 : 2 * ullWidth, &extremes);
    }
    NoteWritten(ullWidth * ullHeight, 0);
    return 0;
}
