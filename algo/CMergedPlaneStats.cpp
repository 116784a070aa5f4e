#include "CMergedPlaneStats.h"

#include <algorithm>

void CMergedPlaneStats::Gather(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels,
                               CFrameStatistics& statistics)
{
    statistics.Reset();
    unsigned int uiFrameW = 0, uiFrameH = 0, uiW = 0, uiH = 0;
    unsigned int uiPrePixels = 0, uiPostPixels = 0, uiPreRows = 0, uiPostRows = 0;
    if (meta.GetFrameDimensionsBinned(uiFrameW, uiFrameH) != 0 ||
        meta.GetImageDimensionsBinned(uiW, uiH) != 0 || meta.GetRefPixelsBinned(uiPrePixels, uiPostPixels) != 0 ||
        meta.GetRefRowsBinned(uiPreRows, uiPostRows) != 0 || uiFrameW == 0) {
        statistics.Compute();
        return;
    }
    for (uint64_t y = 0; y < uiH; ++y) {
        const uint64_t ullRow = uiPreRows + y;
        const uint64_t ullStart = ullRow * uiFrameW + uiPrePixels;
        if (ullStart >= ullPixels)
            break;
        const uint64_t ullCount = std::min<uint64_t>(uiW, ullPixels - ullStart);
        statistics.AddRow(pPlane + ullStart, ullCount, uiPrePixels, uint32_t(ullRow));
    }
    statistics.Compute();
}
