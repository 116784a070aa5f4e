// Control entry points of the frames' way out of the camera: burst mode, the
// camera and host buffer bypass, electrically black pixels.
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "api/ControlSteps.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;
using ctrlsteps::CameraStep;

// The camera's bit says burst mode is off.
constexpr bool BurstFromDisable(uint32_t uiDisable)
{
    // Serves as the converter for GetField: 0 in the field gives true, 1 gives false. It must stay
    // the exact inverse of the negation in OSTXCtrl_SetBurstModeEnable.
    return uiDisable == 0;
}

}  // namespace

extern "C" {

int32_t OSTXCtrl_SetBurstModeEnable(int32_t iHandle, bool bEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // The field disables, the parameter enables, hence the negation: bEnable = true writes
            // 0, bEnable = false writes 1.
            return CEP::SetField(device, FpgaReg::kBurstModeDisable, !bEnable);
        });
        CEP::Trace(pName, L"%s: LEAVING: iResult= %d, bEnable= %s\n", iResult, CEP::TrueFalse(bEnable));
        return iResult;
    });
}

// Reads the same field as the setter and turns it round through BurstFromDisable, so a value set
// with true reads back as true. The output is preset to true, which is also what a cleared field
// means; after a failure the caller has to go by the result, not by the flag.
int32_t OSTXCtrl_GetBurstModeEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pEnable))
            return -1;
        *pEnable = true;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return CEP::GetField(device, FpgaReg::kBurstModeDisable, pEnable, BurstFromDisable);
        });
        CEP::Trace(pName, L"%s: LEAVING: iResult= %d, pEnable= %s\n", iResult, CEP::TrueFalse(*pEnable));
        return iResult;
    });
}

int32_t OSTXCtrl_SetCameraBufferBypass(int32_t iHandle, bool bCameraBypassEnable, bool bHostBypassEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, bCameraBypassEnable= %s, bHostBypassEnable= %s\n", iHandle,
                   CEP::TrueFalse(bCameraBypassEnable), CEP::TrueFalse(bHostBypassEnable));
        // The device takes both bypass flags in one call. A caller that wants to change just one
        // must pass the present value of the other, which OSTXCtrl_GetCameraBufferBypass delivers.
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return device.SetDDRBypass(bCameraBypassEnable, bHostBypassEnable);
        });
    });
}

int32_t OSTXCtrl_GetCameraBufferBypass(int32_t iHandle, bool* pCameraBypassEnable, bool* pHostBypassEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Logs the addresses only and dereferences nothing, so it can stand before the null check
        // and a refused call still appears in the log.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pCameraBypassEnable= 0x%p, pHostBypassEnable= 0x%p\n", iHandle,
                   static_cast<void*>(pCameraBypassEnable), static_cast<void*>(pHostBypassEnable));
        // Has to precede the device call and the LEAVING line, since both use the two pointers.
        if (!CEP::Given(pCameraBypassEnable, pHostBypassEnable))
            return -1;
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.GetDDRBypass(pCameraBypassEnable, pHostBypassEnable);
        });
        // Neither flag is preset here, so after a failure each may still hold whatever the
        // caller's memory contained. They are therefore read through CallerFlag and not as a plain
        // bool, whose value is undefined if it was never set.
        CEP::Trace(pName,
                   L"%s: LEAVING: iHandle= 0x%x, *pCameraBypassEnable= %s, *pHostBypassEnable= %s, iResult= %d\n",
                   iHandle, CEP::TrueFalse(CallerFlag(pCameraBypassEnable)),
                   CEP::TrueFalse(CallerFlag(pHostBypassEnable)), iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_SetElectricallyBlackPixelEnable(int32_t iHandle, bool bEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, CEP::s_szEnteredHandleEnable, iHandle, CEP::TrueFalse(bEnable));
        // Uses the device's own method where the burst switch writes a register field directly;
        // anything else the device does along with the change belongs there.
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return device.SetElectricallyBlackPixelEnable(bEnable); });
    });
}

int32_t OSTXCtrl_GetElectricallyBlackPixelEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pEnable= 0x%p\n", iHandle, static_cast<void*>(pEnable));
        if (!CEP::Given(pEnable))
            return -1;
        // The device gets the caller's pointer itself, with no local copy between. What it stores
        // is at once the output and the value logged below.
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.GetElectricallyBlackPixelEnable(pEnable);
        });
        // Left as the caller had it when no camera answered.
        CEP::Trace(pName, CEP::s_szLeavingHandleEnable, iHandle, CEP::TrueFalse(CallerFlag(pEnable)), iResult);
        return iResult;
    });
}

}  // extern "C"
