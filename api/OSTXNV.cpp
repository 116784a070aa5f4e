// Non-volatile storage entry points: the camera's store, whose first 1024
// bytes hold its merge calibration. The device lifts and restores the write
// protection around every write.
#include "api/CEntryPoint.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// Both directions share this frame, and the callable decides whether pData is read or filled.
// Offset and length are only traced here; the callables hand them to the device as given.
template <class TTransfer>
int32_t Transfer(const char* pName, int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength,
                 TTransfer&& transfer)
{
    CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x,uiOffset= %d, pData= %p, uiLength= %d\n", iHandle, uiOffset,
               static_cast<void*>(pData), uiLength);
    // The trace above prints only the address, so it can run before this check. A null buffer
    // returns -1 without a LEAVING line and without reaching the camera.
    if (!CEP::Given(pData))
        return -1;
    const int32_t iResult = CameraStep(iHandle, static_cast<TTransfer&&>(transfer));
    CEP::Leaving(pName, iResult);
    return iResult;
}

}  // namespace

extern "C" {

// Here pData is the source, handed to SaveNVData.
int32_t OSTXNV_WriteNVStorage(int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return Transfer(pName, iHandle, uiOffset, pData, uiLength,
                        [&](CKROCamDevice& device) { return device.SaveNVData(uiOffset, pData, uiLength); });
    });
}

// Here pData is the destination, so the caller must provide room for uiLength bytes.
int32_t OSTXNV_ReadNVStorage(int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return Transfer(pName, iHandle, uiOffset, pData, uiLength,
                        [&](CKROCamDevice& device) { return device.ReadNVData(uiOffset, pData, uiLength); });
    });
}

}  // extern "C"
