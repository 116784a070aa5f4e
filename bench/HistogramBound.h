// What bounds statistics: one counter increment per counted pixel, four
// pixels read before their counters are written, as the statistics do. The
// bound benchmarks count a line that stays in the first-level cache, so the
// figure is the rate of the increments alone.
#pragma once

#include <cstdint>

__attribute__((noinline)) inline void CountLine(const uint16_t* __restrict pLine, uint64_t n,
                                                uint16_t* __restrict pCounts)
{
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint16_t a = pLine[i], b = pLine[i + 1], c = pLine[i + 2], d = pLine[i + 3];
        ++pCounts[a];
        ++pCounts[b];
        ++pCounts[c];
        ++pCounts[d];
    }
    for (; i < n; ++i)
        ++pCounts[pLine[i]];
}

// Counts ullPixels pixels: the line of ullWidth pixels over and over.
inline void CountPixels(const uint16_t* pLine, uint64_t ullWidth, uint64_t ullPixels, uint16_t* pCounts)
{
    for (uint64_t ullDone = 0; ullDone < ullPixels; ullDone += ullWidth)
        CountLine(pLine, ullPixels - ullDone < ullWidth ? ullPixels - ullDone : ullWidth, pCounts);
}
