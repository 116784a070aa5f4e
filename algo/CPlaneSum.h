#pragma once

#include <cstdint>
#include <memory>

// Per-pixel sums of a run of 16-bit planes, exact below 2^32. New planes are
// added into 16-bit sums, half the memory traffic of 32-bit ones; each block
// of pixels knows the largest sum it may hold and moves its 16-bit sums into
// 32-bit ones before a plane could make them wrap (every 16 planes of 12-bit
// values). Sums read the same whatever the schedule of those moves.
class CPlaneSum {
public:
    static constexpr uint32_t s_uiBlock = 2048;

    // Zeroed sums of ullPixels pixels; false when the memory is not there
    // (the sums are then empty).
    bool Allocate(uint64_t ullPixels);
    void Free();
    bool IsAllocated() const { return m_pWide != nullptr; }
    void Clear();

    // Adds the first ullCount (at most the pixel count) values of a plane.
    void Add(const uint16_t* pPlane, uint64_t ullCount);
    // The same for a plane that comes in ranges: BeginPlane, then AddRange
    // for consecutive ranges from pixel 0 on, pValues holding the range's
    // ullCount values; what lies past the pixel count is ignored.
    void BeginPlane();
    void AddRange(const uint16_t* pValues, uint64_t ullFirst, uint64_t ullCount);
    uint32_t Get(uint64_t i) const { return m_pWide[i] + m_pNarrow[i]; }

private:
    uint64_t m_ullPixels = 0;
    std::unique_ptr<uint16_t[]> m_pNarrow;
    std::unique_ptr<uint32_t[]> m_pWide;
    // Per block: the sum of the largest value of every plane in its 16-bit sums.
    std::unique_ptr<uint32_t[]> m_pNarrowBound;
    // The block the last range of the current plane ended in, and the
    // largest of that plane's values in its 16-bit sums: a block split
    // between two ranges counts the plane's largest value once.
    uint64_t m_ullOpenBlock = UINT64_MAX;
    uint32_t m_uiOpenMax = 0;
};
