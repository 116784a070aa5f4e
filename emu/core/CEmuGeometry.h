// Frame geometry as the camera decodes it from its registers, and the byte size of
// the frame it sends.
#pragma once

#include "emu/core/CEmuTraits.h"

#include <array>
#include <cstdint>
#include <string>

namespace ostxemu {

using FpgaRegisters = std::array<uint32_t, 256>;

struct CEmuGeometry {
    uint32_t uX = 0, uY = 0, uW = 0, uH = 0;  // image window, unbinned
    uint32_t uRefPre = 0, uRefPost = 0;       // reference rows
    uint32_t uDummyPre = 0, uDummyPost = 0;   // dummy (reference) pixels per row
    uint32_t uBinX = 1, uBinY = 1;
    uint32_t uPixelBits = 12;
    bool bHdr = false, bHighGainOnly = false, bCms = false;
    bool bDualGain = false;        // the frame carries a low and a high image
    uint32_t uMirexQuadrants = 0;  // Mirex: register 175
    uint32_t uMirexNX = 0, uMirexNY = 0;
    uint32_t uMirexReadRows = 0;  // Mirex: sensor rows one quadrant read clocks out
    uint64_t uRowNs = 0;          // time of one row
    uint32_t uMetadataSize = 0;
    uint64_t uPixelBytes = 0;
    uint64_t uFrameBytes = 0;   // metadata + pixels
    uint64_t uPaddedBytes = 0;  // padded to the transfer block
    bool bValid = false;        // false: the camera produces no frame
    std::string strWarning;     // inconsistency the SDK will not see coming

    static CEmuGeometry Compute(const CEmuTraits& traits, const FpgaRegisters& regs, uint32_t uBlock);
    // Rows the sensor reads out, one row time each.
    uint32_t OutputRows() const;
    uint64_t ReadoutNs() const { return uint64_t(OutputRows()) * uRowNs; }
    // Same frame layout, so that packed pixels can be reused.
    bool SameLayout(const CEmuGeometry& other) const;
    // Transfer block of the image stream, the same rule the SDK applies at open.
    static uint32_t TransferBlock(const CEmuProfile& profile, uint32_t uFpgaVersion);
};

}  // namespace ostxemu
