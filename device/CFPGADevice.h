// Black level value encodings of the camera FPGA, per sensor. The GSENSE2020
// and GSENSE4040 keep the fine part of the value with a fixed set bit and
// carry the rest, times 4, above it; each pair is an exact round trip for
// every 14-bit value.
#pragma once

#include <cstdint>

class CFPGADevice {
public:
    // GSENSE400: the low 8 bits go to bits 31..24 of one register, the high
    // 6 bits to bits 5..0 of another.
    static void BlackLevelValueToRegister400(uint32_t uiValue, uint32_t& ruiLow, uint32_t& ruiHigh);
    static void BlackLevelRegisterToValue400(uint32_t uiLow, uint32_t uiHigh, uint32_t& ruiValue);
    static uint32_t BlackLevelValueToRegister2020(uint32_t uiValue);
    static uint32_t BlackLevelRegisterToValue2020(uint32_t uiRegister);
    static uint32_t BlackLevelValueToRegister4040(uint32_t uiValue);
    static uint32_t BlackLevelRegisterToValue4040(uint32_t uiRegister);
    static uint32_t BlackLevelValueToRegister6060(uint32_t uiValue);
    static uint32_t BlackLevelRegisterToValue6060(uint32_t uiRegister);
};
