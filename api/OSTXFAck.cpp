// Frame acknowledge entry points: in acknowledge mode the camera holds each
// frame it sent until the host releases it, asks for it again, or discards
// the frames the camera still holds.
#include "api/CEntryPoint.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// One request to the acknowledge register, written whole.
int32_t Request(const char* pName, int32_t iHandle, uint32_t uiRequest)
{
    return TracedCameraStep(pName, iHandle, [&](CKROCamDevice& device) {
        return CEP::SetField(device, FpgaReg::kFrameAckCommand, uiRequest, &CKROCamDevice::WriteFpgaReg);
    });
}

}  // namespace

extern "C" {

int32_t OSTXFAck_GetEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pEnable= 0x%p\n", iHandle, static_cast<void*>(pEnable));
        if (!CEP::Given(pEnable))
            return -1;
        const int32_t iResult = CameraStep(
            iHandle, [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kFrameAckEnable, pEnable); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFAck_SetEnable(int32_t iHandle, bool bEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, CEP::s_szEnteredHandleEnable, iHandle, CEP::TrueFalseUpper(bEnable));
        const int32_t iResult = CameraStep(
            iHandle, [&](CKROCamDevice& device) { return CEP::SetField(device, FpgaReg::kFrameAckEnable, bEnable); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFAck_FrameAcknowledge(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() { return Request(pName, iHandle, FpgaReg::kFrameAckAcknowledge); });
}

int32_t OSTXFAck_FrameResend(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() { return Request(pName, iHandle, FpgaReg::kFrameAckResend); });
}

int32_t OSTXFAck_FlushImageQueue(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() { return Request(pName, iHandle, FpgaReg::kFrameAckFlush); });
}

}  // extern "C"
