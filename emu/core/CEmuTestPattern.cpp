/*
 * Chooses a test image from register settings and draws it into the pixel planes. Select turns the
 * registers into a pattern, and Fill computes each pixel from its coordinates alone, so no state
 * is kept between frames. A result of None means no test image is selected; Fill given None would
 * draw black.
 */
#include "emu/core/CEmuTestPattern.h"

#include <algorithm>
#include <iterator>

namespace ostxemu {

namespace {

constexpr uint32_t TEST_IMAGE = 1u << 1, PATTERN_0 = 1u << 2;
constexpr uint8_t SENSOR_TEST_ENABLE = 0x11;

const struct {
    uint8_t uCode;  // sensor register 0x3C
    EEmuPattern ePattern;
} SENSOR_PATTERNS[] = {
    {0x0A, EEmuPattern::Black},          {0x0B, EEmuPattern::White},        {0x00, EEmuPattern::VerticalBars},
    {0x01, EEmuPattern::HorizontalBars}, {0x02, EEmuPattern::Checkerboard}, {0x03, EEmuPattern::DiagonalRamp},
};

uint32_t Value(EEmuPattern ePattern, uint32_t x, uint32_t y, uint32_t uMax)
{
    // Each factor flips every 16 pixels: x = 15 gives 0, 16 gives 1 and 32 gives 0 again.
    const uint32_t uBarX = (x / CEmuTestPattern::BAR_WIDTH) & 1, uBarY = (y / CEmuTestPattern::BAR_WIDTH) & 1;
    switch (ePattern) {
    case EEmuPattern::ColumnRamp: return x;
    case EEmuPattern::RowRamp: return y;
    case EEmuPattern::White: return uMax;
    case EEmuPattern::VerticalBars: return uBarX * uMax;
    case EEmuPattern::HorizontalBars: return uBarY * uMax;
    case EEmuPattern::Checkerboard: return (uBarX ^ uBarY) * uMax;
    case EEmuPattern::DiagonalRamp: return x + y;
    default: return 0;
    }
}

}  // namespace

EEmuPattern CEmuTestPattern::Select(uint32_t uReg12, bool bImx183, const std::array<uint8_t, 256>& aSensor)
{
    // The FPGA ramp wins over the sensor's generator when both are switched on.
    if (uReg12 & TEST_IMAGE) {
        return (uReg12 & PATTERN_0) ? EEmuPattern::ColumnRamp : EEmuPattern::RowRamp;
    }
    if (bImx183 && aSensor[0x3B] == SENSOR_TEST_ENABLE) {
        const auto it = std::find_if(std::begin(SENSOR_PATTERNS), std::end(SENSOR_PATTERNS),
                                     [&](const auto& entry) { return entry.uCode == aSensor[0x3C]; });
        // An unlisted code selects no pattern, even with the generator enabled.
        if (it != std::end(SENSOR_PATTERNS)) {
            return it->ePattern;
        }
    }
    return EEmuPattern::None;
}

void CEmuTestPattern::Fill(EEmuPattern ePattern, uint32_t uWidth, uint32_t uHeight, uint32_t uBits,
                           std::vector<uint16_t>& vecLow, std::vector<uint16_t>& vecHigh)
{
    // Depths of 16 and more are capped at what a 16-bit pixel can hold; 12 bits give 4095.
    const uint32_t uMax = uBits >= 16 ? 0xFFFF : (1u << uBits) - 1;
    vecLow.resize(size_t(uWidth) * uHeight);
    for (uint32_t y = 0; y < uHeight; ++y) {
        for (uint32_t x = 0; x < uWidth; ++x) {
            // The mask makes ramps wrap instead of saturating: at 12 bits, column 4096 is 0 again.
            vecLow[size_t(y) * uWidth + x] = uint16_t(Value(ePattern, x, y, uMax) & uMax);
        }
    }
    vecHigh = vecLow;
}

}  // namespace ostxemu
