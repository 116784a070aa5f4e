// How the host programmed the newer adapter to frame the camera's frames: the
// frame size (register 0xA8, padded to 16 bytes), the line word (0x60:
// metadata bytes in bits 16 to 27, line bytes in bits 0 to 15, HDR in bit 28)
// and the exact line bytes (0x70). The adapter cuts the camera's stream with
// them, so a host that programs them wrong gets frames cut in the wrong
// places; the emulator still delivers the camera's frame and records the
// mismatch, which tests can ask for.
#pragma once

#include "emu/core/CEmuGeometry.h"

#include <cstdint>
#include <string>

namespace ostxemu {

class CEmuFrameFraming {
public:
    // Register offsets in the first space.
    static constexpr uint32_t REG_LINE_WORD = 0x60, REG_LINE_BYTES = 0x70, REG_FRAME_SIZE = 0xA8;

    CEmuFrameFraming(uint32_t uLineWord, uint32_t uLineBytes, uint32_t uFrameSize);

    // Empty when the registers describe this camera frame (with the merge on,
    // the line word carries the aligned line), else what differs.
    std::string Mismatch(const CEmuGeometry& geometry, bool bMerging) const;

private:
    uint32_t m_uLineWord, m_uLineBytes, m_uFrameSize;
};

}  // namespace ostxemu
