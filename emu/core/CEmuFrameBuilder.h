// Builds what a frame carries: the packed pixels of the scene in the frame's layout,
// and the metadata record of each frame.
#pragma once

#include "emu/core/CEmuFrame.h"
#include "emu/core/CEmuTestPattern.h"
#include "emu/core/CEmuTraits.h"

#include <memory>
#include <vector>

namespace ostxemu {

// Camera state the metadata record reports besides the geometry.
struct CEmuFrameState {
    const FpgaRegisters* pFpga = nullptr;  // as they were when the capture started
    const std::vector<uint8_t>* p8051 = nullptr;
    uint64_t uStartNs = 0;     // camera time the exposure started
    uint64_t uExposureNs = 0;  // as applied to this frame
    uint32_t uSensorTemp = 0;  // register 127 low half, as last sampled
    uint32_t uGainIndex = 0;   // last low-channel gain index report
    uint32_t uGpsWord = 0;
    uint32_t uLatitude = 0, uLongitude = 0;
    uint8_t uImxGain = 0;  // IMX183 sensor register 0x11
};

// What the camera does to the scene before it packs it.
struct CEmuSceneOptions {
    EEmuPattern ePattern = EEmuPattern::None;  // a test image instead of the scene
    bool bBlackReference = false;              // reference columns read the black levels
    uint16_t uBlackLow = 0, uBlackHigh = 0;
    bool operator==(const CEmuSceneOptions&) const = default;
};

class CEmuFrameBuilder {
public:
    static constexpr uint32_t THUMBNAIL_SIDE = 512;
    static constexpr uint32_t THUMBNAIL_BYTES = THUMBNAIL_SIDE * THUMBNAIL_SIDE * 3 / 2;  // 12-bit samples

    // Packs the scene (built-in when the planes are empty) in the geometry's layout.
    static std::shared_ptr<CEmuFramePack> Pack(const CEmuTraits& traits, const CEmuGeometry& geometry,
                                               const std::vector<uint16_t>& vecLow,
                                               const std::vector<uint16_t>& vecHigh, const CEmuSceneOptions& options);
    // 512 x 512 samples of the pack's image at 12 bits, MSB-first pairs, no record; the
    // samples are the pack's low plane.
    static std::shared_ptr<CEmuFramePack> Thumbnail(const CEmuFramePack& pack);
    static std::vector<uint8_t> Metadata(const CEmuTraits& traits, const CEmuFramePack& pack,
                                         const CEmuFrameState& state, uint32_t uFrameNumber);

private:
    static SSynthFrameDesc Layout(const CEmuTraits& traits, CEmuGeometry& geometry);
};

}  // namespace ostxemu
