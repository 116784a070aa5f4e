#include "device/CFPGADevice.h"

namespace {

// The fine/coarse encoding of the GSENSE2020 and GSENSE4040: uiFineBits low
// bits of the value kept with the bit above them set, the rest carried times 4
// above; unsigned arithmetic wraps, the masks cut to 16 bits.
struct SFineCoarse {
    uint32_t uiFineMask;
    uint32_t uiFineMarker;
    uint32_t uiCoarseMask;
    uint32_t uiDecodeCoarseMask;
    uint32_t uiDecodeFineMask;

    uint32_t Encode(uint32_t uiValue) const
    {
        const uint32_t uiFine = (uiValue & uiFineMask) | uiFineMarker;
        return ((uiValue - uiFine) * 4 & uiCoarseMask) | uiFine;
    }
    uint32_t Decode(uint32_t uiRegister) const
    {
        return (((uiRegister >> 2) & uiDecodeCoarseMask) + (uiRegister & uiDecodeFineMask)) & 0x3FFF;
    }
};

constexpr SFineCoarse k2020 = {0x1F, 0x20, 0xFF80, 0x3FE0, 0x7F};
constexpr SFineCoarse k4040 = {0x3F, 0x80, 0xFF00, 0x3FC0, 0xFF};

}  // namespace

void CFPGADevice::BlackLevelValueToRegister400(uint32_t uiValue, uint32_t& ruiLow, uint32_t& ruiHigh)
{
    ruiLow = uiValue << 24;
    ruiHigh = (uiValue >> 8) & 0x3F;
}

void CFPGADevice::BlackLevelRegisterToValue400(uint32_t uiLow, uint32_t uiHigh, uint32_t& ruiValue)
{
    ruiValue = ((uiHigh << 8) & 0x3F00) | (uiLow >> 24);
}

uint32_t CFPGADevice::BlackLevelValueToRegister2020(uint32_t uiValue)
{
    return k2020.Encode(uiValue);
}

uint32_t CFPGADevice::BlackLevelRegisterToValue2020(uint32_t uiRegister)
{
    return k2020.Decode(uiRegister);
}

uint32_t CFPGADevice::BlackLevelValueToRegister4040(uint32_t uiValue)
{
    return k4040.Encode(uiValue);
}

uint32_t CFPGADevice::BlackLevelRegisterToValue4040(uint32_t uiRegister)
{
    return k4040.Decode(uiRegister);
}

uint32_t CFPGADevice::BlackLevelValueToRegister6060(uint32_t uiValue)
{
    return uiValue;
}

uint32_t CFPGADevice::BlackLevelRegisterToValue6060(uint32_t uiRegister)
{
    return uiRegister;
}
