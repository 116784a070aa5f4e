// The newer adapter's hardware merge of a camera frame: each gain image is
// corrected per pixel with the reference frames in reference memory (an
// additive value with 3 fraction bits, signed, and a multiplicative one with
// 10, unsigned), and the merged image is the corrected high-gain pixel unless
// it is near saturation or far below the corrected low-gain one. The output
// frame is the camera's metadata record (16 bits a pixel, no HDR) followed by
// rows of 16-bit pixels, each row as long as the host's aligned line.
#pragma once

#include "emu/adapter/CEmuReferenceMemory.h"
#include "emu/core/CEmuFrame.h"

#include <cstdint>
#include <vector>

namespace ostxemu {

class CEmuHardwareMerge {
public:
    // Merge control register bits.
    static constexpr uint32_t CONTROL_OFF = 0x01, CONTROL_LOW = 0x08, CONTROL_HIGH = 0x10, CONTROL_DUAL = 0x20;
    static constexpr uint32_t CONTROL_TIFF = 0x80;

    CEmuHardwareMerge(uint32_t uControl, uint32_t uThresholds, uint32_t uStartPixel,
                      const CEmuReferenceMemory& reference);

    // Whether frames are merged at all with this control word; otherwise they pass through.
    static bool Active(uint32_t uControl);
    // Pixels of one output row for a frame row of uPixels of uBits: the host's
    // aligned line (a multiple of 8 pixels and of 16 bytes at uBits a pixel).
    static uint32_t AlignedPixels(uint32_t uPixels, uint32_t uBits);

    // The merged frame, padded to 16 bytes.
    std::vector<uint8_t> Merge(const CEmuFrame& frame) const;
    // One pixel: (value + add) clamped to 0..4095.875, times mult, rounded
    // half up and limited to 16 bits.
    static uint16_t Correct(uint16_t uValue, uint32_t uReferenceWord);

private:
    uint16_t MergedPixel(uint16_t uLow, uint16_t uHigh, uint64_t uIndex) const;
    uint32_t Reference(uint64_t uIndex, bool bHigh) const;

    uint32_t m_uControl;
    uint16_t m_uHighThreshold;        // register bits 0 to 15, as the host writes them
    uint16_t m_uDifferenceThreshold;  // bits 16 to 31
    uint32_t m_uStartPixel;
    const CEmuReferenceMemory& m_reference;
};

}  // namespace ostxemu
