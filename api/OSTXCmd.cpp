// Raw command and register entry points for service tools: commands and
// answers pass through unchanged; registers are the camera FPGA's and the
// fibre host adapter's.
#include "api/CEntryPoint.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// The longest command or answer the camera takes or gives.
constexpr uint32_t s_uiMaxRawBytes = 272;

// A register number the command's one byte cannot carry would reach another
// register.
bool IsFpgaRegister(uint32_t uiRegister)
{
    // Valid numbers run from 0 to kCount - 1. Both the read and the write entry point below rely
    // on this check.
    return uiRegister < FpgaReg::kCount;
}

}  // namespace

extern "C" {

int32_t OSTXCmd_SendRaw(int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Entered(pName, iHandle);
        // Refused before the camera is looked up: 272 bytes pass, 273 do not. This early return
        // writes no leaving trace.
        if (uiTxLength > s_uiMaxRawBytes)
            return -1;
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.SendCommand(pTxData, uiTxLength); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXCmd_SendRecvRaw(int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength, uint8_t* pRxData,
                            uint32_t* pRxLength)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const wchar_t* const pszEntered = L"%s: ENTERED: iHandle= 0x%x, uiTxLength= %d, uiRxLength= %d\n";
        // Checked on its own, ahead of the other pointers, because the entered trace prints
        // *pRxLength. When it is null the trace shows 0 in its place.
        if (!CEP::Given(pRxLength)) {
            CEP::Trace(pName, pszEntered, iHandle, uiTxLength, 0u);
            return -1;
        }
        CEP::Trace(pName, pszEntered, iHandle, uiTxLength, *pRxLength);
        // On entry *pRxLength is the room the caller offers for the answer, and it is held to the
        // same 272 bytes as the command. Calls refused here return before the log line below, so
        // they do not reach the error log.
        if (!CEP::Given(pTxData, pRxData) || uiTxLength > s_uiMaxRawBytes || *pRxLength > s_uiMaxRawBytes)
            return -1;
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            // The device gets the caller's own length pointer, so what it stores there goes
            // straight back to the caller.
            return device.SendRecvCommand(pTxData, uiTxLength, pRxData, pRxLength);
        });
        // A failed exchange is an error of the service tool's, worth the error log.
        OSTXDebug_Write(iResult < 0 ? OSTX_LOG_ERROR : OSTX_LOG_TRACE, CEP::s_szLeavingResult, pName, iResult);
        return iResult;
    });
}

int32_t OSTXCmd_ReadReg(int32_t iHandle, uint32_t uiRegister, uint32_t* pValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Entered(pName, iHandle);
        if (!CEP::Given(pValue))
            return -1;
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            // The register is checked inside the camera step, so a number out of range still
            // passes through the handle lookup and the leaving trace. It then yields -1 with no
            // register access, and *pValue is left alone.
            return IsFpgaRegister(uiRegister) ? device.ReadFpgaReg(uiRegister, pValue) : -1;
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXCmd_WriteReg(int32_t iHandle, uint32_t uiRegister, uint32_t uiValue, uint32_t uiMask)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // The value and mask are handed on as given; only the register number is checked. A
            // number out of range gives -1 and nothing is written.
            return IsFpgaRegister(uiRegister) ? device.RMWFpgaReg(uiRegister, uiValue, uiMask) : -1;
        });
    });
}

int32_t OSTXCmd_PCIEReadReg(int32_t iHandle, uint32_t uiOffset, uint32_t* pValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Entered(pName, iHandle);
        if (!CEP::Given(pValue))
            return -1;
        // The offset belongs to the host adapter, so the FPGA's register bound does not apply to
        // it. It goes to the device as given, and the device's result is returned.
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.PCIEReadRegister(uiOffset, pValue); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXCmd_PCIEWriteReg(int32_t iHandle, uint32_t uiOffset, uint32_t uiValue)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        // A write has no output pointer to check first, so the whole call, tracing included, is
        // left to TracedCameraStep.
        return TracedCameraStep(pName, iHandle,
                                [&](CKROCamDevice& device) { return device.PCIEWriteRegister(uiOffset, uiValue); });
    });
}

}  // extern "C"
