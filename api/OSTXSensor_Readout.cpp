// Sensor entry points of the read-out: quadrants, samples per pixel, scan
// direction and training.
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// Reads and writes the read-out settings of the sensor. The read-out configuration goes through
// device methods, while samples per pixel, scan direction and training are fields of FPGA
// registers. Single fields use CEP::GetField and CEP::SetField; the two scan directions are
// handled together in one register access. Getters test and clear the caller's outputs before the
// camera step, so the values they trace afterwards are set even when the step fails.
constexpr const wchar_t* s_szLeavingResultSpace = L"%s: LEAVING: iResult= %d \n";

// Only the GSENSE6060 samples a pixel more than once; the others have
// nothing to read or set.
bool HasPixelSamples(const CKROCamDevice& device)
{
    // Both samples-per-pixel entry points ask this inside their camera step, because the answer
    // needs the device object. On a false they return 0 without touching a register.
    return device.GetDeviceType() == OSTXDEV_GSENSE6060;
}

}  // namespace

extern "C" {

int32_t OSTXSensor_GetReadoutConfiguration(int32_t iHandle, OSTXSENSREADCFG* pReadCfg)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pReadCfg))
            return -1;
        // Has to follow the pointer test and precede the camera step: a failed read then leaves a
        // cleared configuration instead of the caller's old one.
        CEP::Clear(pReadCfg);
        CEP::Entered(pName, iHandle);
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.GetSensorReadoutConfiguration(pReadCfg); });
        // Runs after failed steps too; the dereference holds because the pointer was tested above.
        CEP::Trace(pName, L"%s: LEAVING: *pReadCfg=0x%x, iResult= %d \n", static_cast<uint32_t>(*pReadCfg), iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetReadoutConfiguration(int32_t iHandle, OSTXSENSREADCFG eReadCfg)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iReadCfg = RawValue(eReadCfg);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x eReadCfg= 0x%x\n", iHandle, iReadCfg);
        // A number beyond the four quadrant bits goes on as the empty set,
        // which a camera with quadrants refuses and the others take.
        const OSTXSENSREADCFG eValid = iReadCfg >= 0 && iReadCfg <= OSTX_SENS_READ_ALL_QUADRANTS
                                           ? static_cast<OSTXSENSREADCFG>(iReadCfg)
                                           : OSTXSENSREADCFG{};
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.SetSensorReadoutConfiguration(eValid); });
        CEP::Trace(pName, s_szLeavingResultSpace, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_GetSamplesPerPixel(int32_t iHandle, OSTXPIXELSAMPLES* pSamplesPerPixel)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pSamplesPerPixel))
            return -1;
        CEP::Clear(pSamplesPerPixel);
        CEP::Entered(pName, iHandle);
        // On a camera without the field the caller gets result 0 and the cleared value, so 0 alone
        // does not show that a register was read.
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            return HasPixelSamples(device) ? CEP::GetField(device, FpgaReg::kSamplesPerPixel, pSamplesPerPixel) : 0;
        });
        CEP::Trace(pName, L"%s: LEAVING: *pSamplesPerPixel=0x%x, iResult= %d \n",
                   static_cast<uint32_t>(*pSamplesPerPixel), iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetSamplesPerPixel(int32_t iHandle, OSTXPIXELSAMPLES eSamplesPerPixel)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // The range is tested on the plain integer and before the camera is looked up. A value of
        // 3 therefore gives -1 on each camera type, including those where a valid value would be
        // ignored.
        const int32_t iSamples = RawValue(eSamplesPerPixel);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x eSamplesPerPixel= 0x%x\n", iHandle, iSamples);
        // The field holds 3 as well, which is no sample count.
        if (iSamples < OSTX_PIXEL_SAMPLES_0 || iSamples > OSTX_PIXEL_SAMPLES_2)
            return -1;
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            // A value from 0 to 2 on another camera type is accepted with result 0, though nothing
            // is written.
            return HasPixelSamples(device) ? CEP::SetField(device, FpgaReg::kSamplesPerPixel, iSamples) : 0;
        });
        CEP::Trace(pName, s_szLeavingResultSpace, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_GetScanDirection(int32_t iHandle, bool* pHInverted, bool* pVInverted)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pHInverted, pVInverted))
            return -1;
        CEP::Clear(pHInverted, pVInverted);
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            // Both directions come from one read of the register.
            uint32_t uiScan = 0;
            // Only the horizontal field names the register, and the vertical bit is taken from the
            // same word. This holds as long as both fields lie in one register; moving one of them
            // needs a second read.
            const int32_t iRead = device.ReadFpgaReg(FpgaReg::kScanHorizontalInverted.uiReg, &uiScan);
            // The vertical bit means "normal", the opposite of what the caller asks for, hence the
            // negation: a clear bit is reported as inverted. After a failed read uiScan means
            // nothing, so both outputs keep their cleared values.
            if (iRead >= 0) {
                *pHInverted = FpgaReg::kScanHorizontalInverted.IsSet(uiScan);
                *pVInverted = !FpgaReg::kScanVerticalNormal.IsSet(uiScan);
            }
            return iRead;
        });
        CEP::Trace(pName, L"%s: LEAVING: *pHInverted= 0x%x, *pVInverted=0x%x, iResult= %d \n",
                   static_cast<uint32_t>(*pHInverted), static_cast<uint32_t>(*pVInverted), iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetScanDirection(int32_t iHandle, bool bHInverted, bool bVInverted)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, bHInverted= %s, bVInverted= %s\n", iHandle,
                   CEP::TrueFalseUpper(bHInverted), CEP::TrueFalseUpper(bVInverted));
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            using FpgaReg::kScanHorizontalInverted, FpgaReg::kScanVerticalNormal;
            // The vertical flag is negated to match the bit's meaning, as in the getter.
            // Horizontal inverted with vertical not inverted sets both bits; horizontal not
            // inverted with vertical inverted clears both.
            const uint32_t uiValue = kScanHorizontalInverted.Place(bHInverted) | kScanVerticalNormal.Place(!bVInverted);
            // The mask names both fields, so a zero in uiValue clears its bit, while bits outside
            // the mask belong to other settings and must not be added to it. One call changes both
            // directions together.
            return device.RMWFpgaReg(kScanHorizontalInverted.uiReg, uiValue,
                                     kScanHorizontalInverted.Mask() | kScanVerticalNormal.Mask());
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_GetTrainingEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pEnable))
            return -1;
        // Cleared first so that the trace below has a defined value to print when the register
        // cannot be read.
        CEP::Clear(pEnable);
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CameraStep(
            iHandle, [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kTrainingEnable, pEnable); });
        CEP::Trace(pName, CEP::s_szLeavingHandleEnable, iHandle, CEP::TrueFalse(*pEnable), iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetTrainingEnable(int32_t iHandle, bool bOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Logs the requested state only; the handle appears with the result in the leaving trace.
        CEP::Trace(pName, CEP::s_szEnteredOn, CEP::TrueFalse(bOn));
        const int32_t iResult = CameraStep(
            iHandle, [&](CKROCamDevice& device) { return CEP::SetField(device, FpgaReg::kTrainingEnable, bOn); });
        CEP::Trace(pName, CEP::s_szLeavingHandleResult, iHandle, iResult);
        return iResult;
    });
}

}  // extern "C"
