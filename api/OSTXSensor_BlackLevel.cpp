// Sensor entry points of the black level and the black sun adjustment. Where
// the values sit depends on the sensor, and on the GSENSE sensors with two
// gain channels also on the channel; the plain forms read the low channel.
#include <optional>

#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "api/CameraStep.h"
#include "device/CFPGADevice.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

constexpr const wchar_t* s_szEnteredChannel = L"%s: ENTERED: iHandle= 0x%x, eChan= %d\n";
constexpr const wchar_t* s_szEnteredValue = L"%s: ENTERED: iHandle= 0x%x, uiAdjustValue= 0x%x\n";
constexpr const wchar_t* s_szEnteredChannelValue = L"%s: ENTERED: iHandle= 0x%x, eChan= %d, uiAdjustValue= 0x%x\n";
constexpr const wchar_t* s_szLeavingValue = L"%s: LEAVING: *pAdjustValue= 0x%x, iResult= %d\n";

// The black level words of the sensors that keep one per gain channel, and
// their decodings: the plain read and the channel reads of each sensor.
struct SBlackLevelDecoding {
    uint32_t uiDeviceType;
    uint32_t (*pPlain)(uint32_t);
    uint32_t (*pChannel)(uint32_t);
};
constexpr SBlackLevelDecoding s_blackLevelDecodings[] = {
    // The GSENSE2020's channel reads decode as the GSENSE4040's.
    {OSTXDEV_GSENSE2020, CFPGADevice::BlackLevelRegisterToValue2020, CFPGADevice::BlackLevelRegisterToValue4040},
    {OSTXDEV_GSENSE4040, CFPGADevice::BlackLevelRegisterToValue4040, CFPGADevice::BlackLevelRegisterToValue4040},
    {OSTXDEV_GSENSE6060, CFPGADevice::BlackLevelRegisterToValue6060, CFPGADevice::BlackLevelRegisterToValue6060},
};

// The channel as the caller's number, which may name no channel.
bool IsChannel(int32_t iChan)
{
    return iChan == OSTX_BLACK_ADJUST_CHAN_LOW || iChan == OSTX_BLACK_ADJUST_CHAN_HIGH;
}

// The field of a channel, or none for a number that names no channel.
std::optional<SRegField> ChannelField(int32_t iChan, const SRegField& low, const SRegField& high)
{
    switch (iChan) {
    case OSTX_BLACK_ADJUST_CHAN_LOW: return low;
    case OSTX_BLACK_ADJUST_CHAN_HIGH: return high;
    default: return std::nullopt;
    }
}

// The GSENSE400 keeps one value for both channels, over two registers.
int32_t GetBlackLevel400(CKROCamDevice& device, uint32_t* pValue)
{
    uint32_t uiLow = 0, uiHigh = 0;
    int32_t iResult = device.ReadFpgaReg(FpgaReg::kBlackLevel400Low.uiReg, &uiLow);
    if (iResult >= 0)
        iResult = device.ReadFpgaReg(FpgaReg::kBlackLevel400High.uiReg, &uiHigh);
    if (iResult >= 0)
        CFPGADevice::BlackLevelRegisterToValue400(uiLow, uiHigh, *pValue);
    return iResult;
}

// The black level of a channel; bPlain: as the plain read decodes it.
int32_t GetBlackLevel(CKROCamDevice& device, int32_t iChan, bool bPlain, uint32_t* pValue)
{
    const uint32_t uiType = device.GetDeviceType();
    if (uiType == OSTXDEV_GSENSE400)
        return GetBlackLevel400(device, pValue);
    for (const SBlackLevelDecoding& decoding : s_blackLevelDecodings) {
        if (decoding.uiDeviceType != uiType)
            continue;
        const std::optional<SRegField> field =
            ChannelField(iChan, FpgaReg::kBlackLevelLowGain, FpgaReg::kBlackLevelHighGain);
        if (!field)
            return -1;
        return CEP::GetField(device, *field, pValue, bPlain ? decoding.pPlain : decoding.pChannel);
    }
    return -1;
}

// The black sun field of a channel on this camera; none where the camera has
// no such field. The GSENSE400 has one for both channels, the GSENSE2020 one
// that only the plain read reaches.
std::optional<SRegField> BlackSunField(const CKROCamDevice& device, int32_t iChan, bool bPlain)
{
    switch (device.GetDeviceType()) {
    case OSTXDEV_GSENSE400: return FpgaReg::kBlackSun;
    case OSTXDEV_GSENSE4040: return ChannelField(iChan, FpgaReg::kBlackSunCoarse, FpgaReg::kBlackSunCoarse2);
    case OSTXDEV_GSENSE2020: return bPlain ? std::optional(FpgaReg::kBlackSunCoarse) : std::nullopt;
    default: return std::nullopt;
    }
}

int32_t GetBlackSun(CKROCamDevice& device, int32_t iChan, bool bPlain, uint32_t* pValue)
{
    const std::optional<SRegField> field = BlackSunField(device, iChan, bPlain);
    return field ? CEP::GetField(device, *field, pValue) : -1;
}

// Bits above the field's are dropped, as the camera's 6-bit value has no
// room for them. What the channel reads do not reach cannot be set.
int32_t SetBlackSun(CKROCamDevice& device, int32_t iChan, uint32_t uiValue)
{
    const std::optional<SRegField> field = BlackSunField(device, iChan, false);
    return field ? CEP::SetField(device, *field, uiValue & field->Max()) : -1;
}

// The shape of the four getters: the value, then the result, in the LEAVING line.
template <class TGet>
int32_t GetAdjust(const char* pName, int32_t iHandle, uint32_t* pValue, TGet&& get)
{
    const int32_t iResult = CameraStep(iHandle, static_cast<TGet&&>(get));
    CEP::Trace(pName, s_szLeavingValue, *pValue, iResult);
    return iResult;
}

template <class TSet>
int32_t SetAdjust(const char* pName, int32_t iHandle, TSet&& set)
{
    const int32_t iResult = CameraStep(iHandle, static_cast<TSet&&>(set));
    CEP::Leaving(pName, iResult);
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXSensor_GetBlackLevelAdjust(int32_t iHandle, uint32_t* pAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pAdjustValue))
            return -1;
        CEP::Entered(pName, iHandle);
        return GetAdjust(pName, iHandle, pAdjustValue, [&](CKROCamDevice& device) {
            return GetBlackLevel(device, OSTX_BLACK_ADJUST_CHAN_LOW, true, pAdjustValue);
        });
    });
}

int32_t OSTXSensor_GetBlackLevelAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pAdjustValue))
            return -1;
        const int32_t iChan = RawValue(eChan);
        CEP::Trace(pName, s_szEnteredChannel, iHandle, iChan);
        return GetAdjust(pName, iHandle, pAdjustValue,
                         [&](CKROCamDevice& device) { return GetBlackLevel(device, iChan, false, pAdjustValue); });
    });
}

int32_t OSTXSensor_SetBlackLevelAdjust(int32_t iHandle, uint32_t uiAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredValue, iHandle, uiAdjustValue);
        return SetAdjust(pName, iHandle, [&](CKROCamDevice& device) {
            return device.SetBlackLevelAdjust(OSTX_BLACK_ADJUST_CHAN_LOW, uiAdjustValue);
        });
    });
}

int32_t OSTXSensor_SetBlackLevelAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iChan = RawValue(eChan);
        CEP::Trace(pName, s_szEnteredChannelValue, iHandle, iChan, uiAdjustValue);
        // A number that names no channel is not handed on as one.
        return SetAdjust(pName, iHandle, [&](CKROCamDevice& device) {
            return IsChannel(iChan) ? device.SetBlackLevelAdjust(eChan, uiAdjustValue) : -1;
        });
    });
}

int32_t OSTXSensor_GetBlackSunAdjust(int32_t iHandle, uint32_t* pAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pAdjustValue))
            return -1;
        CEP::Entered(pName, iHandle);
        return GetAdjust(pName, iHandle, pAdjustValue, [&](CKROCamDevice& device) {
            const int32_t iResult = GetBlackSun(device, OSTX_BLACK_ADJUST_CHAN_LOW, true, pAdjustValue);
            // A camera without the adjustment reports 0 with its failure.
            if (!BlackSunField(device, OSTX_BLACK_ADJUST_CHAN_LOW, true))
                *pAdjustValue = 0;
            return iResult;
        });
    });
}

int32_t OSTXSensor_GetBlackSunAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pAdjustValue))
            return -1;
        const int32_t iChan = RawValue(eChan);
        CEP::Trace(pName, s_szEnteredChannel, iHandle, iChan);
        return GetAdjust(pName, iHandle, pAdjustValue,
                         [&](CKROCamDevice& device) { return GetBlackSun(device, iChan, false, pAdjustValue); });
    });
}

int32_t OSTXSensor_SetBlackSunAdjust(int32_t iHandle, uint32_t uiAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredValue, iHandle, uiAdjustValue);
        return SetAdjust(pName, iHandle, [&](CKROCamDevice& device) {
            return SetBlackSun(device, OSTX_BLACK_ADJUST_CHAN_LOW, uiAdjustValue);
        });
    });
}

int32_t OSTXSensor_SetBlackSunAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iChan = RawValue(eChan);
        CEP::Trace(pName, s_szEnteredChannelValue, iHandle, iChan, uiAdjustValue);
        return SetAdjust(pName, iHandle,
                         [&](CKROCamDevice& device) { return SetBlackSun(device, iChan, uiAdjustValue); });
    });
}

}  // extern "C"
