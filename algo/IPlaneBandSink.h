#pragma once

#include <cstdint>

// Takes the low and high planes of a frame band by band while they are
// unpacked, in place of the planes written whole: a consumer that only sums
// or scans them reads each band while it is still in the cache.
class IPlaneBandSink {
public:
    virtual ~IPlaneBandSink() = default;

    // Asked once per frame, after the layout has checked its source and
    // planes and before the first band, with the planes' pixel counts;
    // false has the planes written whole instead.
    virtual bool BeginBands(uint64_t ullLowPixels, uint64_t ullHighPixels) = 0;
    // Pixels [ullFirst, ullFirst + ullCount) of both planes; bands come in
    // order and cover the pixels the layout writes. The buffers are valid
    // only during the call.
    virtual void AddBand(const uint16_t* pLow, const uint16_t* pHigh, uint64_t ullFirst, uint64_t ullCount) = 0;
};
