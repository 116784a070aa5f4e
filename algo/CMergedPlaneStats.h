#pragma once

#include "algo/CFrameMetaData.h"
#include "algo/CFrameStatistics.h"

#include <algorithm>
#include <cstdint>

// Statistics of a merged plane: only the image pixels count, each at its
// (column, row) position in the whole binned frame.
class CMergedPlaneStats {
public:
    // Resets statistics, adds the image pixels of the first ullPixels frame
    // pixels at pPlane and computes the results.
    static void Gather(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels,
                       CFrameStatistics& statistics)
    {
        ProduceAndGather(meta, pPlane, ullPixels, statistics, [](uint64_t, uint64_t) {});
    }

    // The same while the plane is being made: produce(first, count) writes
    // pixels [first, first + count) of the plane, called in order for all
    // ullPixels pixels; each image line is counted as soon as it is written,
    // while it is still in cache.
    template <class Produce>
    static void ProduceAndGather(const CFrameMetaData& meta, const uint16_t* pPlane, uint64_t ullPixels,
                                 CFrameStatistics& statistics, Produce&& produce)
    {
        statistics.Reset();
        SImageLines lines;
        uint64_t ullDone = 0;
        if (GetImageLines(meta, lines)) {
            for (uint64_t y = 0; y < lines.ullHeight; ++y) {
                const uint64_t ullRow = lines.ullPreRows + y;
                const uint64_t ullStart = ullRow * lines.ullFrameWidth + lines.ullPrePixels;
                if (ullStart >= ullPixels)
                    break;
                const uint64_t ullCount = std::min(lines.ullWidth, ullPixels - ullStart);
                produce(ullDone, ullStart + ullCount - ullDone);
                ullDone = ullStart + ullCount;
                statistics.AddRow(pPlane + ullStart, ullCount, uint32_t(lines.ullPrePixels), uint32_t(ullRow));
            }
        }
        if (ullDone < ullPixels)
            produce(ullDone, ullPixels - ullDone);
        statistics.Compute();
    }

private:
    struct SImageLines {
        uint64_t ullFrameWidth = 0, ullWidth = 0, ullHeight = 0, ullPrePixels = 0, ullPreRows = 0;
    };
    // False when the binned geometry is unusable: no line is counted then.
    static bool GetImageLines(const CFrameMetaData& meta, SImageLines& lines);
};
