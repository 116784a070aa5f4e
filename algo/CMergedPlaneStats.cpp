/*
 * Collects the binned frame geometry from which ProduceAndGather locates each image line in the
 * merged plane.
 */
#include "algo/CMergedPlaneStats.h"

bool CMergedPlaneStats::GetImageLines(const CFrameMetaData& meta, SImageLines& lines)
{
    unsigned int uiFrameW = 0, uiFrameH = 0, uiW = 0, uiH = 0;
    unsigned int uiPrePixels = 0, uiPostPixels = 0, uiPreRows = 0, uiPostRows = 0;
    // A zero frame width would make each line start at the same pixel. On failure lines stays
    // unchanged.
    if (meta.GetFrameDimensionsBinned(uiFrameW, uiFrameH) != 0 || meta.GetImageDimensionsBinned(uiW, uiH) != 0 ||
        meta.GetRefPixelsBinned(uiPrePixels, uiPostPixels) != 0 || meta.GetRefRowsBinned(uiPreRows, uiPostRows) != 0 ||
        uiFrameW == 0)
        return false;
    lines.ullFrameWidth = uiFrameW;
    lines.ullWidth = uiW;
    lines.ullHeight = uiH;
    lines.ullPrePixels = uiPrePixels;
    lines.ullPreRows = uiPreRows;
    return true;
}
