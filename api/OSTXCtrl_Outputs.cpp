// Control entry points of the camera's outputs: shutter, illumination and LED.
#include "api/CEntryPoint.h"
#include "api/CShutterOpenRule.h"
#include "api/ControlSteps.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;
using ctrlsteps::CameraStep;

// Each call becomes a lambda run inside CEP::Run, and a second lambda, handed to CameraStep,
// GetFlag or WithCamera, does the device work and supplies the result. A negative result means
// failure. The on/off outputs and the shutter override go through SetField and GetField on one
// register field. The two illumination delays share a register and travel in a single access,
// while the LED duration is left to the device class. Opening the shutter is the one request that
// also has to pass an interval rule.
constexpr const wchar_t* s_szEnteredOpen = L"%s: ENTERED: bOpen=%s\n";

}  // namespace

extern "C" {

int32_t OSTXCtrl_SetShutterOpen(int32_t iHandle, bool bOpen)
{
    // Taken outside the lambdas: inside one, __func__ names the lambda's own call operator, and
    // the log would lose the name of the entry point.
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredOpen, CEP::TrueFalse(bOpen));
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            uint32_t uiElapsedMS = 0;
            // The && skips the rule for a close, so closing is never delayed by the minimum
            // interval. Asking inside the device lambda means that a call which never gets as far
            // as a device does not count as an attempt.
            if (bOpen && !CShutterOpenRule::Attempt(uiElapsedMS)) {
                OSTXDebug_Write(OSTX_LOG_ERROR, L"%s: Shutter Open interval %u ms too short. Min is %u ms.\n", pName,
                                uiElapsedMS, CShutterOpenRule::s_uiMinIntervalMS);
                // Leaves before SetField, so a refused open does not touch the register.
                return -1;
            }
            return CEP::SetField(device, FpgaReg::kShutterOpen, bOpen);
        });
    });
}

int32_t OSTXCtrl_GetShutterOpen(int32_t iHandle, bool* pOpen)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        // pOpen is used twice: the lambda stores the value read through it, and GetFlag reports it
        // in the LEAVING line. The placeholders must stay in the order name, handle, flag, result.
        return ctrlsteps::GetFlag(
            pName, iHandle, pOpen, L"%s: LEAVING: iHandle= 0x%x, *pOpen= %s, iResult= %d\n",
            [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kShutterOpen, pOpen); });
    });
}

// Writes a field of its own and does not go through CShutterOpenRule. The ENTERED text is shared
// with OSTXCtrl_SetShutterOpen.
int32_t OSTXCtrl_SetShutterOverride(int32_t iHandle, bool bOpen)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredOpen, CEP::TrueFalse(bOpen));
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return CEP::SetField(device, FpgaReg::kShutterOverride, bOpen);
        });
    });
}

int32_t OSTXCtrl_GetShutterOverride(int32_t iHandle, bool* pOverride)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return ctrlsteps::GetFlag(
            pName, iHandle, pOverride, L"%s: LEAVING: iHandle= 0x%x, *pOverride= %s, iResult= %d\n",
            [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kShutterOverride, pOverride); });
    });
}

int32_t OSTXCtrl_SetIlluminationOn(int32_t iHandle, bool bOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, CEP::s_szEnteredOn, CEP::TrueFalse(bOn));
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return CEP::SetField(device, FpgaReg::kIlluminationOn, bOn); });
    });
}

int32_t OSTXCtrl_GetIlluminationOn(int32_t iHandle, bool* pOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return ctrlsteps::GetFlag(pName, iHandle, pOn, CEP::s_szLeavingHandleOn, [&](CKROCamDevice& device) {
            return CEP::GetField(device, FpgaReg::kIlluminationOn, pOn);
        });
    });
}

// Packs both delays into one word and writes the register once, so the camera never runs with one
// new and one old delay. The word starts at 0 and is written whole, so bits outside the two fields
// go out as 0.
int32_t OSTXCtrl_SetIlluminationDelay(int32_t iHandle, uint32_t uiOnDelay, uint32_t uiOffDelay)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        using namespace FpgaReg;
        // Only the low 16 bits are logged: 0x12345 shows as 0x2345, and the call then ends with
        // -1.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiOnDelay= 0x%x, uiOffDelay= 0x%x\n", iHandle,
                   uiOnDelay & 0xFFFF, uiOffDelay & 0xFFFF);
        // A delay the camera cannot count is refused, not cut to 16 bits.
        uint32_t uiDelays = 0;
        // Runs before the camera step, so a refused delay causes no device access. If the first
        // Put fails the second is not tried, and the partly filled word is dropped.
        if (!kIlluminationOnDelay.Put(uiOnDelay, uiDelays) || !kIlluminationOffDelay.Put(uiOffDelay, uiDelays))
            return -1;
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // The register number comes from the on-delay field alone. This holds only while both
            // fields lie in the same register, which the getter relies on as well.
            return device.WriteFpgaReg(kIlluminationOnDelay.uiReg, uiDelays);
        });
    });
}

int32_t OSTXCtrl_GetIlluminationDelay(int32_t iHandle, uint32_t* pOnDelay, uint32_t* pOffDelay)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pOnDelay, pOffDelay))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // Both delays from one read of the register.
            uint32_t uiDelays = 0;
            const int32_t iRead = device.ReadFpgaReg(FpgaReg::kIlluminationOnDelay.uiReg, &uiDelays);
            // Both outputs are assigned together and only after a good read, so a failure never
            // leaves one new and one old value.
            if (iRead >= 0) {
                *pOnDelay = FpgaReg::kIlluminationOnDelay.Get(uiDelays);
                *pOffDelay = FpgaReg::kIlluminationOffDelay.Get(uiDelays);
            }
            return iRead;
        });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, *pOnDelay= 0x%x,, *pOffDelay= 0x%x, iResult= %d\n", iHandle,
                   *pOnDelay, *pOffDelay, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_SetLED(int32_t iHandle, bool bOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, CEP::s_szEnteredOn, CEP::TrueFalse(bOn));
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return CEP::SetField(device, FpgaReg::kLedOn, bOn); });
    });
}

int32_t OSTXCtrl_GetLED(int32_t iHandle, bool* pOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return ctrlsteps::GetFlag(pName, iHandle, pOn, CEP::s_szLeavingHandleOn,
                                  [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kLedOn, pOn); });
    });
}

int32_t OSTXCtrl_SetLEDDuration(int32_t iHandle, uint32_t uiDuration)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: uiDuration= 0x%x\n", uiDuration);
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) { return device.SetLEDDuration(uiDuration); });
    });
}

int32_t OSTXCtrl_GetLEDDuration(int32_t iHandle, uint32_t* pDurationUsec)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pDurationUsec))
            return -1;
        *pDurationUsec = 0;
        CEP::Entered(pName, iHandle);
        // The output was set to 0 before the lookup, so 0 is what the caller and the LEAVING line
        // see when no device fills it in. GetLEDDuration takes a reference, which is why the null
        // check has to come first.
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.GetLEDDuration(*pDurationUsec);
        });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x,*pDurationUsec= 0x%x, iResult= %d\n", iHandle, *pDurationUsec,
                   iResult);
        return iResult;
    });
}

}  // extern "C"
