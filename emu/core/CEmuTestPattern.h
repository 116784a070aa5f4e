// Test images that replace the scene: the FPGA's column and row ramps (register 12)
// and the six patterns of the IMX183 sensor's generator (sensor registers 0x3B, 0x3C).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ostxemu {

enum class EEmuPattern {
    None,
    ColumnRamp,  // FPGA pattern 0: the column number
    RowRamp,     // FPGA pattern 1: the row number
    Black,       // IMX183 0x3C = 0x0A
    White,       // 0x0B: full scale
    VerticalBars,
    HorizontalBars,
    Checkerboard,
    DiagonalRamp  // 0x03: column + row
};

class CEmuTestPattern {
public:
    static constexpr uint32_t BAR_WIDTH = 16;  // pixels of one bar or checker square

    // The pattern registers 12 (FPGA) and 0x3B/0x3C (IMX183 sensor) select.
    static EEmuPattern Select(uint32_t uReg12, bool bImx183, const std::array<uint8_t, 256>& aSensor);
    // Fills both planes (uWidth x uHeight, row-major) with the pattern at uBits bits.
    static void Fill(EEmuPattern ePattern, uint32_t uWidth, uint32_t uHeight, uint32_t uBits,
                     std::vector<uint16_t>& vecLow, std::vector<uint16_t>& vecHigh);
};

}  // namespace ostxemu
