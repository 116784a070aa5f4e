// Sensor entry points of the gain tables, the analog gain, and the HDR and
// high-gain-only modes.
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// Forwards gain and high-gain calls to the camera device. Each entry point runs its body inside
// CEP::Run and reaches the device through a CameraStep lambda, whose result it hands back to the
// caller. Output pointers are tested with CEP::Given before anything is read or written through
// them, and a failed test returns -1 without a camera step or a leaving trace.
constexpr const wchar_t* s_szLeavingComma = L"%s: LEAVING, iResult= %d\n";

}  // namespace

extern "C" {

int32_t OSTXSensor_GetGainTable(int32_t iHandle, OSTXGAINTABLE eTable, gain_value_t* pGainValues, uint32_t* pNumEntries)
{
    // Taken outside the lambda on purpose: inside it, __func__ would name the lambda's call
    // operator instead of the entry point.
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // The range test works on the plain integer, so a value outside the two table enumerators
        // is turned away before the device sees it.
        const int32_t iTable = RawValue(eTable);
        if (!CEP::Given(pGainValues, pNumEntries) || iTable < OSTX_GAIN_TABLE_LOW_CHANNEL ||
            iTable > OSTX_GAIN_TABLE_HIGH_CHANNEL)
            return -1;
        // Reads *pNumEntries, so it has to stay below the pointer test.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eTable= 0x%x, pGainValues= 0x%p, *pNumEntries= 0x%x\n", iHandle,
                   iTable, static_cast<void*>(pGainValues), *pNumEntries);
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            const int32_t iEntries = device.GetGainSettingsNum(eTable);
            // On entry *pNumEntries is the room in the caller's array. With 20 settings and room
            // for 10 the call returns -1, copies nothing and leaves the 10 in place.
            if (iEntries < 0 || *pNumEntries < static_cast<uint32_t>(iEntries))
                return -1;
            const int32_t iCopied = device.GetGainTable(eTable, pGainValues, *pNumEntries);
            // The count is replaced only after a successful copy, and with the number of settings;
            // the return value is whatever GetGainTable gave.
            if (iCopied >= 0)
                *pNumEntries = static_cast<uint32_t>(iEntries);
            return iCopied;
        });
        CEP::Trace(pName, L"%s: LEAVING: iResult= %d \n", iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetAnalogGain(int32_t iHandle, int32_t iGainValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, iGainValue= 0x%x\n", iHandle, iGainValue);
        // The gain goes to the device as the caller gave it; no range is tested here.
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.SetAnalogGain(iGainValue); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_GetHDREnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pEnable= %p\n", iHandle, static_cast<void*>(pEnable));
        if (!CEP::Given(pEnable))
            return -1;
        // Cleared ahead of the camera step, so that a failed step does not leave the caller's old
        // value in place; the leaving trace reads it in either case.
        CEP::Clear(pEnable);
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.GetHDREnable(pEnable); });
        CEP::Trace(pName, L"%s: LEAVING, *pEnable= %d, iResult= %d\n", static_cast<int>(*pEnable), iResult);
        return iResult;
    });
}

int32_t OSTXSensor_GetHighGainOnlyEnable(int32_t iHandle, bool* pHighGainOnly)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Prints the pointer itself and not what it points to, which is why it may come before the
        // pointer test.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pHighGainOnly= %p\n", iHandle,
                   static_cast<void*>(pHighGainOnly));
        if (!CEP::Given(pHighGainOnly))
            return -1;
        CEP::Clear(pHighGainOnly);
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.GetHighGainOnlyMode(pHighGainOnly); });
        CEP::Trace(pName, s_szLeavingComma, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetHighGainOnlyEnable(int32_t iHandle, bool bHighGainOnly)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pHighGainOnly= %s\n", iHandle,
                   CEP::TrueFalseUpper(bHighGainOnly));
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.SetHighGainOnlyMode(bHighGainOnly); });
        CEP::Trace(pName, s_szLeavingComma, iResult);
        return iResult;
    });
}

}  // extern "C"
