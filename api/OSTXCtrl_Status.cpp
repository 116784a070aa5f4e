// Control entry points that read the state of the camera's surroundings: its
// GPS receiver and the fibre host adapter's temperatures.
#include <memory>
#include <new>

#include "api/CEntryPoint.h"
#include "api/ControlSteps.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

int32_t ReadGpsState(CKROCamDevice& device, uint32_t* pState)
{
    uint8_t aucCommand[] = {0x02, 0x1A};  // answers the GPS state word
    uint8_t aucAnswer[4] = {};
    uint32_t uiLength = sizeof aucAnswer;
    const int32_t iResult = device.SendRecvCommand(aucCommand, sizeof aucCommand, aucAnswer, &uiLength);
    if (iResult < 0)
        return iResult;
    // A short answer carries no state word.
    if (uiLength < sizeof aucAnswer)
        return -1;
    *pState = utilBufToUint32(aucAnswer, false);
    return iResult;
}

// Without a camera, through a device object that opens only the host adapter.
int32_t ReadAdapterTemperatures(double* pFirst, double* pSecond)
{
    const std::unique_ptr<CKROCamDevice> pHost(new (std::nothrow) CKROCamDevice(OSTX_CONNECTION_FIBRE));
    if (!pHost || !pHost->IsOpen())
        return -1;
    return pHost->GetPCIETemperatures(pFirst, pSecond);
}

}  // namespace

extern "C" {

int32_t OSTXCtrl_GetGPSState(int32_t iHandle, uint32_t* pState)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pState))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle,
                                                [&](CKROCamDevice& device) { return ReadGpsState(device, pState); });
        CEP::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, *pState= 0x%x, iResult= %d\n", iHandle, *pState, iResult);
        return iResult;
    });
}

int32_t OSTXCtrl_GetPCIETemperatures(int32_t iHandle, double* pFirst, double* pSecond)
{
    return CEP::Run(__func__, [&]() -> int32_t {
        if (!CEP::Given(pFirst, pSecond))
            return -1;
        if (iHandle < 0)
            return ReadAdapterTemperatures(pFirst, pSecond);
        return CEP::WithCamera(CDeviceListLookup::Instance(), iHandle,
                               [&](CKROCamDevice& device) { return device.GetPCIETemperatures(pFirst, pSecond); });
    });
}

}  // extern "C"
