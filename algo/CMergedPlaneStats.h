#pragma once

#include "CFrameMetaData.h"
#include "CFrameStatistics.h"

#include <cstdint>

// Statistics of a merged plane: only the image pixels count, each at its
// (column, row) position in the whole binned frame.
class CMergedPlaneStats
{
public:
    // Resets statistics, adds the image pixels of the first ullPixels frame
    // pixels at pPlane and computes the results.
    static void Gather(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels,
                       CFrameStatistics& statistics);
};
