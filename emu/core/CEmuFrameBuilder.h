// Builds what a frame carries: the packed pixels of the scene in the frame's layout,
// and the metadata record of each frame.
#pragma once

#include "emu/core/CEmuFrame.h"
#include "emu/core/CEmuTraits.h"

#include <memory>
#include <vector>

namespace ostxemu {

// Camera state the metadata record reports besides the geometry.
struct CEmuFrameState {
    const FpgaRegisters* pFpga = nullptr;
    const std::vector<uint8_t>* p8051 = nullptr;
    uint32_t uAppliedExposure = 0;  // row units
    uint32_t uGainIndex = 0;        // last low-channel gain index report
    uint32_t uGpsWord = 0;
    uint32_t uLatitude = 0, uLongitude = 0;
    uint8_t uImxGain = 0;       // IMX183 sensor register 0x11
    uint32_t uFtmExposure = 0;  // FTM register 6, clamped to 5..65535
};

class CEmuFrameBuilder {
public:
    // Packs the scene (built-in when the planes are empty) in the geometry's layout.
    static std::shared_ptr<CEmuFramePack> Pack(const CEmuTraits& traits, const CEmuGeometry& geometry,
                                               const std::vector<uint16_t>& vecLow,
                                               const std::vector<uint16_t>& vecHigh);
    static std::vector<uint8_t> Metadata(const CEmuTraits& traits, const CEmuFramePack& pack,
                                         const CEmuFrameState& state, uint32_t uFrameNumber);

private:
    static SSynthFrameDesc Layout(const CEmuTraits& traits, CEmuGeometry& geometry);
};

}  // namespace ostxemu
