// Auxiliary I/O entry points: the four auxiliary pins and the exposure-active
// output. A pin's value is its bit among the pins of a register field.
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;
using FpgaReg::kAuxInputLevels, FpgaReg::kAuxPinDirections, FpgaReg::kAuxPinLevels;

// Pins, directions and levels come as the caller's numbers; a pin is one of
// the bits 1, 2, 4 and 8.
bool IsPin(int32_t iPin)
{
    // Exact comparison with the four single bits, not a mask test: 0, 16 and a combination such as
    // 3 (pins 1 and 2) are all refused. A value that passes is therefore positive and can be cast
    // to uint32_t and used as a one-bit mask.
    return iPin == OSTX_AUX_PIN_1 || iPin == OSTX_AUX_PIN_2 || iPin == OSTX_AUX_PIN_3 || iPin == OSTX_AUX_PIN_4;
}

// A pin's bit in a field word.
bool PinIsSet(const SRegField& field, uint32_t uiWord, uint32_t uiPin)
{
    // Get comes first because uiPin is a bit within the field, not within the register word. A
    // field value of 5 has bits 1 and 4 set: 5 & 4 is 4, so that pin is set, while 5 & 2 is 0.
    return (field.Get(uiWord) & uiPin) != 0;
}

// The direction, and the level the pin drives (output) or sees (input).
int32_t GetPin(CKROCamDevice& device, uint32_t uiPin, OSTXAUXPINDIR* pDirection, OSTXAUXPINSTATE* pState)
{
    uint32_t uiPins = 0;
    // One read serves both the direction and the level of an output, as the two fields are taken
    // from the same word.
    int32_t iResult = device.ReadFpgaReg(kAuxPinDirections.uiReg, &uiPins);
    if (iResult < 0)
        return iResult;
    const bool bOutput = PinIsSet(kAuxPinDirections, uiPins, uiPin);
    *pDirection = bOutput ? OSTX_AUX_PIN_OUTPUT : OSTX_AUX_PIN_INPUT;
    // The level is optional: with a null pState only the direction is reported, and the second
    // register is not read.
    if (pState == nullptr)
        return iResult;
    // An output's level is the one stored for it, found in the word already read; an input's level
    // needs the separate register below.
    if (bOutput) {
        *pState = PinIsSet(kAuxPinLevels, uiPins, uiPin) ? OSTX_AUX_PIN_HIGH : OSTX_AUX_PIN_LOW;
        return iResult;
    }
    uint32_t uiInputs = 0;
    // When this read fails, *pDirection has already been written but *pState stays as it was, and
    // the caller gets the failure.
    iResult = device.ReadFpgaReg(kAuxInputLevels.uiReg, &uiInputs);
    if (iResult >= 0)
        *pState = PinIsSet(kAuxInputLevels, uiInputs, uiPin) ? OSTX_AUX_PIN_HIGH : OSTX_AUX_PIN_LOW;
    return iResult;
}

// Direction and level of the one pin; the level is stored for an input too.
int32_t SetPin(CKROCamDevice& device, uint32_t uiPin, int32_t iDirection, int32_t iState)
{
    // Only the exact numbers for output and high set a bit; any other direction counts as input
    // and any other level as low. For the pin with bit 4, output and high place 4 in both fields,
    // while input and low place 0 in both.
    const uint32_t uiValue = kAuxPinDirections.Place(iDirection == OSTX_AUX_PIN_OUTPUT ? uiPin : 0) |
                             kAuxPinLevels.Place(iState == OSTX_AUX_PIN_HIGH ? uiPin : 0);
    // The mask holds this pin's bit in both fields even where the value is 0, so that input and
    // low clear their bits, while the bits of the other three pins lie outside it. Direction and
    // level go in one call because both fields share the register.
    return device.RMWFpgaReg(kAuxPinDirections.uiReg, uiValue,
                             kAuxPinDirections.Place(uiPin) | kAuxPinLevels.Place(uiPin));
}

}  // namespace

extern "C" {

int32_t OSTXAuxIO_GetPin(int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR* pDirection, OSTXAUXPINSTATE* pState)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Read as a plain number, since the caller's enumeration may hold any value; the trace
        // shows it before it is judged.
        const int32_t iPin = RawValue(eAuxIO);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eAuxIO= %d, pDirection= 0x%p, pState= 0x%p\n", iHandle, iPin,
                   static_cast<void*>(pDirection), static_cast<void*>(pState));
        // Only pDirection is required, as GetPin accepts a null pState. This return writes no
        // LEAVING line.
        if (!CEP::Given(pDirection))
            return -1;
        // A number that is no pin gives -1 without looking up the camera, and still gets its
        // LEAVING line.
        const int32_t iResult =
            IsPin(iPin) ? CameraStep(iHandle,
                                     [&](CKROCamDevice& device) {
                                         return GetPin(device, static_cast<uint32_t>(iPin), pDirection, pState);
                                     })
                        : -1;
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXAuxIO_SetPin(int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR eDirection, OSTXAUXPINSTATE eState)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iPin = RawValue(eAuxIO), iDirection = RawValue(eDirection), iState = RawValue(eState);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eAuxIO= %d, eDirection= %d, eState= %d\n", iHandle, iPin,
                   iDirection, iState);
        // Only the pin is checked here. Odd directions and levels are let through, as SetPin
        // treats them as input and low.
        const int32_t iResult =
            IsPin(iPin) ? CameraStep(iHandle,
                                     [&](CKROCamDevice& device) {
                                         return SetPin(device, static_cast<uint32_t>(iPin), iDirection, iState);
                                     })
                        : -1;
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// The polarity pair leaves everything to the device methods, unlike the signal type below, whose
// register field is read and written from here.
int32_t OSTXAuxIO_GetExposureActivePolarity(int32_t iHandle, bool* pActiveHigh)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        return TracedCameraStep(pName, iHandle,
                                [&](CKROCamDevice& device) { return device.GetExposureActivePolarity(pActiveHigh); });
    });
}

int32_t OSTXAuxIO_SetExposureActivePolarity(int32_t iHandle, bool bActiveHigh)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        return TracedCameraStep(pName, iHandle,
                                [&](CKROCamDevice& device) { return device.SetExposureActivePolarity(bActiveHigh); });
    });
}

int32_t OSTXAuxIO_GetExposureActiveType(int32_t iHandle, OSTXEXPSIGNALTYPE* pType)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pType= 0x%p\n", iHandle, static_cast<void*>(pType));
        // Tested after the ENTERED line, so a null pointer can be seen in the trace, and before
        // the camera is reserved.
        if (!CEP::Given(pType))
            return -1;
        const int32_t iResult = CameraStep(
            iHandle, [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kExposureSignalType, pType); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXAuxIO_SetExposureActiveType(int32_t iHandle, OSTXEXPSIGNALTYPE eType)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // The raw number is used throughout, for the trace, the range test and the register field,
        // so an unlisted value is never handled as an enumerator.
        const int32_t iType = RawValue(eType);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eType= %d\n", iHandle, iType);
        // A number that does not fit the field is refused before the camera is looked up, so
        // nothing is written, and the call ends without a LEAVING line.
        if (!CEP::Fits(FpgaReg::kExposureSignalType, iType))
            return -1;
        const int32_t iResult = CameraStep(
            iHandle, [&](CKROCamDevice& device) { return CEP::SetField(device, FpgaReg::kExposureSignalType, iType); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

}  // extern "C"
