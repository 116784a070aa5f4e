// Control entry points of the camera's temperatures: the cooler's set point,
// duty cycle and fan, the heater, and the sensor's own temperature. The
// cooler and heater are the 8051 controller's, the sensor temperature the
// FPGA's.
#include <cmath>

#include "api/CEntryPoint.h"
#include "api/ControlSteps.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;
using ctrlsteps::CameraStep;

// Controller registers as fields of their 8 bits.
constexpr SRegField s_fan = {ControllerReg::kFan, 0, 8};
constexpr SRegField s_heater = {ControllerReg::kHeaterPower, 0, 8};
// The set point is 16 bits wide but the controller's registers hold 8, so it is split over this
// register and the next one and written in two steps.
constexpr SRegField s_setPointLow = {ControllerReg::kSetPointLow, 0, 8};
constexpr SRegField s_setPointHigh = {ControllerReg::kSetPointHigh, 0, 8};
// Passed to SetField and GetField to send the access to the 8051 controller. The calls on FpgaReg
// fields below leave them out.
constexpr auto s_pControllerRead = &CKROCamDevice::Read8051Reg;
constexpr auto s_pControllerWrite = &CKROCamDevice::Write8051Reg;

// The heater's 0 to 255 and percent, each rounded to the nearest step.
constexpr uint32_t HeaterRegister(uint32_t uiPercent)
{
    // Capping at 100 comes before the multiplication, so a huge percentage cannot overflow and
    // simply means full power, 255.
    const uint32_t uiScaled = (uiPercent < 100 ? uiPercent : 100) * 255;
    // Percent 50 gives 12750 with a remainder of 50, so it rounds up to 128; 33 gives 8415 with a
    // remainder of 15, so it rounds down to 84.
    return uiScaled % 100 >= 50 ? (uiScaled + 50) / 100 : uiScaled / 100;
}
constexpr uint32_t HeaterPercent(uint32_t uiRegister)
{
    const uint32_t uiScaled = uiRegister * 100;
    // Register 128 gives 12800, which is 50 with a remainder of 50, so 50. Register 84 gives 8400,
    // which is 32 with a remainder of 240, so 33. Each whole percent from 0 to 100 thus reads back
    // as it was set.
    return uiScaled / 255 + (uiScaled % 255 >= 128 ? 1 : 0);
}

// The set point as the controller holds it: a signed 8.8 fixed-point value,
// truncated toward zero; false for one it cannot hold.
bool SetPointWord(double dblSetPoint, uint32_t& ruiWord)
{
    // 25.3 becomes 6476.8 and is cut to 6476, or 0x194C; -10.5 becomes -2688, stored as 0xF580.
    const double dblScaled = std::trunc(dblSetPoint * 256.0);
    // The test is written as a negation so that a NaN, which fails both comparisons, is refused
    // too. It must precede the cast, since converting a double outside the integer's range is
    // undefined. -128 is accepted; 128 scales to 32768 and is refused.
    if (!(dblScaled >= INT16_MIN && dblScaled <= INT16_MAX))
        return false;
    // Going through uint16_t keeps the upper 16 bits of the word zero for negative values, so that
    // shifting it right by 8 leaves just the high byte.
    ruiWord = static_cast<uint16_t>(static_cast<int16_t>(dblScaled));
    return true;
}

// Register 127's sample is sign and magnitude.
int32_t SensorTemperature(uint32_t uiSample)
{
    const auto iMagnitude = static_cast<int32_t>(FpgaReg::kSensorTemperatureMagnitude.Get(uiSample));
    // The sign bit only negates the magnitude; this is not two's complement. A magnitude of 5 with
    // the sign set gives -5, and 0 stays 0 either way.
    return FpgaReg::kSensorTemperatureSign.IsSet(uiSample) ? -iMagnitude : iMagnitude;
}

// Reads the temperatures in turn, stopping at the first that fails.
int32_t ReadTemperatures(CKROCamDevice& device, double* pAmbient, double* pBase, double* pCooler)
{
    // Pairs each register with its output, so the order of the entries is the order of reading.
    const struct {
        uint32_t uiReg;
        double* pOut;
    } reads[] = {{ControllerReg::kAmbientTemperature, pAmbient},
                 {ControllerReg::kBaseTemperature, pBase},
                 {ControllerReg::kCoolerTemperature, pCooler}};
    int32_t iResult = 0;
    for (const auto& read : reads) {
        iResult = device.Read8051Temperature(read.uiReg, read.pOut);
        // Outputs read before the failure keep their new values, and the later ones are not
        // touched.
        if (iResult < 0)
            break;
    }
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXCtrl_SetTemperatureSetPoint(int32_t iHandle, double dblSetPoint)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: dblSetPoint= %f\n", dblSetPoint);
        uint32_t uiWord = 0;
        // A value that does not fit is refused here, before any register is written.
        if (!SetPointWord(dblSetPoint, uiWord))
            return -1;
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // The high byte, then the low byte: the controller's order.
            const int32_t iResult = CEP::SetField(device, s_setPointHigh, uiWord >> 8, s_pControllerWrite);
            // The word 0x194C goes out as 0x19, then 0x4C. If the high byte fails, the low byte is
            // not sent and that failure is returned.
            return iResult < 0 ? iResult : CEP::SetField(device, s_setPointLow, uiWord & 0xFF, s_pControllerWrite);
        });
    });
}

int32_t OSTXCtrl_GetTemperatureSetPoint(int32_t iHandle, double* pSetPoint)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // The leaving trace prints *pSetPoint whatever the result, so a null pointer has to be
        // turned away first.
        if (!CEP::Given(pSetPoint))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.Read8051Temperature(ControllerReg::kSetPointLow, pSetPoint);
        });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, *pSetPoint= %f, iResult= %d\n", iHandle, *pSetPoint, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_GetTemperatures(int32_t iHandle, double* pAmbientTemp, double* pBaseTemp, double* pCoolerTemp)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // All three outputs are required; a caller cannot leave out a temperature it does not
        // need.
        if (!CEP::Given(pAmbientTemp, pBaseTemp, pCoolerTemp))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return ReadTemperatures(device, pAmbientTemp, pBaseTemp, pCoolerTemp);
        });
        CEP::Trace(pName,
                   L"%s: LEAVING: iHandle= 0x%x, *pAmbientTemp= %f, *pBaseTemp= %f, *pCoolerTemp= %f, iResult= %d\n",
                   iHandle, *pAmbientTemp, *pBaseTemp, *pCoolerTemp, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_GetCoolerDutyCycle(int32_t iHandle, uint32_t* pDutyCycle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pDutyCycle))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            double dblPercent = 0;
            // This iResult is the lambda's own and hides the outer one, which is still being
            // initialised from the lambda's return value.
            const int32_t iResult = device.Read8051Word16(ControllerReg::kCoolerDutyCycle, &dblPercent);
            // Adding 0.5 before the cut rounds to the nearest whole percent: 42.4 gives 42 and
            // 42.5 gives 43. The step through int32_t matters for negative values, because
            // converting a negative double straight to an unsigned type is undefined.
            if (iResult >= 0)
                *pDutyCycle = static_cast<uint32_t>(static_cast<int32_t>(dblPercent + 0.5));
            return iResult;
        });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, pDutyCycle= 0x%x\n", iHandle, *pDutyCycle);
        return iResult;
    });
}

int32_t OSTXCtrl_GetSensorTemperature(int32_t iHandle, int32_t* pTemp)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pTemp))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // The camera samples the sensor on the pulse.
            const int32_t iPulse = device.ToggleRegisterBits(FpgaReg::kControl, FpgaReg::kSensorTriggerRead.Mask());
            // Without the pulse no new sample was requested, so the register is not read and
            // *pTemp keeps its value.
            if (iPulse < 0)
                return iPulse;
            // SensorTemperature is passed as the converter that turns the raw register field into
            // the signed value stored in *pTemp.
            return CEP::GetField(device, FpgaReg::kSensorTemperature, pTemp, SensorTemperature);
        });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, *pTemp= 0x%x, iResult= %d\n", iHandle, *pTemp, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_SetSensorTemperatureReadEnable(int32_t iHandle, bool bEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: bEnable= %s\n", CEP::TrueFalse(bEnable));
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // An FPGA field, so no controller accessors are passed, unlike the fan and heater
            // calls.
            return CEP::SetField(device, FpgaReg::kSensorTemperatureRead, bEnable);
        });
    });
}

int32_t OSTXCtrl_GetSensorTemperatureReadEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return ctrlsteps::GetFlag(pName, iHandle, pEnable, CEP::s_szLeavingHandleEnable, [&](CKROCamDevice& device) {
            return CEP::GetField(device, FpgaReg::kSensorTemperatureRead, pEnable);
        });
    });
}

int32_t OSTXCtrl_SetFanEnable(int32_t iHandle, bool bOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, bOn= %s\n", iHandle, CEP::TrueFalse(bOn));
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return CEP::SetField(device, s_fan, bOn, s_pControllerWrite); });
    });
}

int32_t OSTXCtrl_GetFanEnable(int32_t iHandle, bool* pOn)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return ctrlsteps::GetFlag(pName, iHandle, pOn, CEP::s_szLeavingHandleOn, [&](CKROCamDevice& device) {
            // Any value other than zero counts as on, so 1 and 0xFF both read as true.
            return CEP::GetField(
                device, s_fan, pOn, [](uint32_t uiValue) { return uiValue != 0; }, s_pControllerRead);
        });
    });
}

int32_t OSTXCtrl_SetHeaterPower(int32_t iHandle, uint32_t uiPwrPercentage)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiPwrPercentage= 0x%x\n", iHandle, uiPwrPercentage);
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // The trace above shows the caller's percentage uncapped; HeaterRegister limits it
            // here, so a request for 150 is written as 255.
            return CEP::SetField(device, s_heater, HeaterRegister(uiPwrPercentage), s_pControllerWrite);
        });
    });
}

int32_t OSTXCtrl_GetHeaterPower(int32_t iHandle, uint32_t* pPwrPercentage)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pPwrPercentage))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // The register is converted back by HeaterPercent, so a stored 128 is reported as 50.
            return CEP::GetField(device, s_heater, pPwrPercentage, HeaterPercent, s_pControllerRead);
        });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, *pPwrPercentage= 0x%x, iResult= %d\n", iHandle, *pPwrPercentage,
                   iResult);
        return iResult;
    });
}

}  // extern "C"
