// Control entry points of exposure timing and external triggering.
#include <mutex>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// Shared by both setters, which must pass the same arguments in this order. They cast the times to
// unsigned long long because %llx requires that type, and uint64_t may be a different one.
constexpr const wchar_t* s_szEnteredSetExposure =
    L"%s: ENTERED: iHandle= 0x%x, uiExposureTime= 0x%llx, uiFrameDelay= 0x%llx, bImmediate= %s\n";

// The frame delay the camera's registers give: the part of the interval
// beyond the exposure.
uint64_t FrameDelay(uint64_t uiExposure, uint64_t uiInterval)
{
    // An interval of 10000 with an exposure of 4000 gives 6000. An interval equal to or shorter
    // than the exposure gives 0, where a plain unsigned subtraction would wrap to a huge delay.
    return uiInterval > uiExposure ? uiInterval - uiExposure : 0;
}

// Whether the camera can count this frame interval. Checked before the
// exposure is written, so that a refused interval leaves both as they were.
bool IntervalFits(CKROCamDevice& device, uint64_t uiExposure, uint64_t uiDelay)
{
    // Tests for overflow without causing it, as UINT64_MAX - uiExposure cannot wrap. The sums
    // below and in SetExposure depend on this check.
    if (uiDelay > UINT64_MAX - uiExposure)
        return false;
    // Held while the row time is read and the result worked out, and released on return, before
    // SetExposure starts writing.
    std::lock_guard<CMutexAL_dll> lock(device.GetCommandLock());
    const uint64_t uiRowTime = device.DoGetRowScanTime();
    // A row time of 0 is refused before it can be used as a divisor. Otherwise the interval is
    // counted in whole rows: an exposure of 10000 plus a delay of 5000 at a row time of 10 is
    // 1500, which must fit the register field.
    return uiRowTime != 0 && FpgaReg::kFrameInterval.Fits((uiExposure + uiDelay) / uiRowTime);
}

int32_t SetExposure(CKROCamDevice& device, uint64_t uiExposure, uint64_t uiDelay, bool bImmediate)
{
    if (!IntervalFits(device, uiExposure, uiDelay))
        return -1;
    const int32_t iResult = device.SetExposure(uiExposure, bImmediate);
    // The camera takes a whole frame interval, not a delay, so the two are added: 4000 and 6000
    // are sent as 10000. FrameDelay undoes this on reading. If the exposure fails, the interval is
    // not written.
    return iResult < 0 ? iResult : device.SetFrameInterval(uiExposure + uiDelay);
}

// Exposure and frame delay as the camera holds them; each output is written
// only when its reads succeeded. The result of the last read.
int32_t ReadExposure(CKROCamDevice& device, uint64_t* pExposure, uint64_t* pDelay, bool* pImmediate)
{
    uint64_t uiExposure = 0;
    // The exposure is read into a local because the delay needs it even when the caller did not
    // ask for it. pImmediate is handed on directly and may be null, as OSTXCtrl_SetExposureEx
    // passes it.
    int32_t iResult = device.GetExposure(&uiExposure, pImmediate);
    if (iResult < 0)
        return iResult;
    if (pExposure != nullptr)
        *pExposure = uiExposure;
    // Without a delay to report the frame interval is not read, and the exposure's result stands.
    if (pDelay == nullptr)
        return iResult;
    uint64_t uiInterval = 0;
    iResult = device.GetFrameInterval(&uiInterval);
    // If only this second read fails, *pExposure already holds the new value while *pDelay keeps
    // its old one.
    if (iResult >= 0)
        *pDelay = FrameDelay(uiExposure, uiInterval);
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXCtrl_SetExposure(int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay, bool bImmediate)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredSetExposure, iHandle, static_cast<unsigned long long>(uiExposureTime),
                   static_cast<unsigned long long>(uiFrameDelay), CEP::TrueFalseUpper(bImmediate));
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return SetExposure(device, uiExposureTime, uiFrameDelay, bImmediate);
        });
        CEP::Trace(pName, CEP::s_szLeavingHandleResult, iHandle, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_SetExposureEx(int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay, bool bImmediate,
                               uint64_t* pActualExposure, uint64_t* pActualDelay)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredSetExposure, iHandle, static_cast<unsigned long long>(uiExposureTime),
                   static_cast<unsigned long long>(uiFrameDelay), CEP::TrueFalseUpper(bImmediate));
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            const int32_t iSet = SetExposure(device, uiExposureTime, uiFrameDelay, bImmediate);
            // Both outputs are optional. With neither given, the call does the same as
            // OSTXCtrl_SetExposure and reads nothing back.
            if (pActualExposure == nullptr && pActualDelay == nullptr)
                return iSet;
            // The read-back runs even after a failed setting, which it must not hide.
            const int32_t iRead = ReadExposure(device, pActualExposure, pActualDelay, nullptr);
            // The setting's failure wins over a successful read-back. The outputs can then still
            // be filled, with the values the camera holds and not those requested.
            return iSet < 0 ? iSet : iRead;
        });
        CEP::Trace(pName, CEP::s_szLeavingHandleResult, iHandle, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_GetExposure(int32_t iHandle, uint64_t* pExposureTime, uint64_t* pFrameDelay, bool* pImmediate)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pExposureTime= 0x%p, pFrameDelay= 0x%p, pImmediate= 0x%p\n",
                   iHandle, static_cast<void*>(pExposureTime), static_cast<void*>(pFrameDelay),
                   static_cast<void*>(pImmediate));
        // All three pointers are required here, unlike the optional outputs of
        // OSTXCtrl_SetExposureEx. The leaving trace also prints *pExposureTime, whatever the
        // result.
        if (!CEP::Given(pExposureTime, pFrameDelay, pImmediate))
            return -1;
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return ReadExposure(device, pExposureTime, pFrameDelay, pImmediate);
        });
        // The trace shows only the low 32 bits, to match %x: an exposure of 0x100000001 appears as
        // 0x1. The caller's value is complete.
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, *pExposureTime= 0x%x, iResult= %d\n", iHandle,
                   static_cast<uint32_t>(*pExposureTime), iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_SetExternalTriggerEnable(int32_t iHandle, uint32_t uiFrameCount, ext_trigger_info_t* pInfo)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pInfo))
            return -1;
        // The type and flags are the caller's bytes, so they are read through RawValue and
        // CallerFlag: loading a bool that holds neither 0 nor 1 is undefined.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x,  eTriggerType= %d, bEnable= %s, bSingleFramePerTrigger= %s\n",
                   iHandle, RawValue(pInfo->eTriggerType), CEP::TrueFalse(CallerFlag(&pInfo->bEnable)),
                   CEP::TrueFalse(CallerFlag(&pInfo->bSingleFramePerTrigger)));
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // The frame count travels beside the record, not in it, and does not appear in the
            // entered trace.
            return device.SetExternalTriggerEnable(uiFrameCount, pInfo);
        });
        CEP::Trace(pName, CEP::s_szLeavingHandleResult, iHandle, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_GetExternalTriggerEnable(int32_t iHandle, ext_trigger_info_t* pInfo)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pInfo))
            return -1;
        *pInfo = ext_trigger_info_t{OSTX_TRIGGER_TYPE_2, false, false};
        // The record has already been preset to type 2 with both flags false, so a failed call
        // leaves those values with the caller and the leaving trace prints defined ones.
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.GetExternalTriggerEnable(pInfo);
        });
        // The fields can be read directly here, without CallerFlag, since the preset above
        // replaced whatever bytes the caller had in them.
        CEP::Trace(pName,
                   L"%s: LEAVING: iHandle= 0x%x, bEnable= %s, bSingleFramePerTrigger= %s, eTriggerType= %d, "
                   L"iResult= %d\n",
                   iHandle, CEP::TrueFalse(pInfo->bEnable), CEP::TrueFalse(pInfo->bSingleFramePerTrigger),
                   static_cast<int>(pInfo->eTriggerType), iResult);
        return iResult;
    });
}

}  // extern "C"
