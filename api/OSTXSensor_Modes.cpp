// Sensor entry points of the sensor modes: how many the camera has, their
// names, and the choice of one. The camera answers the mode commands itself.
#include <algorithm>
#include <cwchar>

#include "api/CEntryPoint.h"
#include "api/CameraStep.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

constexpr uint8_t s_uiModeCommands = 0x02;
constexpr uint8_t s_uiModeCount = 0x04;
constexpr uint8_t s_uiModeRecord = 0x05;  // followed by the index
// A mode record: its length (4 + name bytes), the index, the name.
constexpr uint32_t s_uiModeRecordBytes = 40;
constexpr uint32_t s_uiModeNameOffset = 8;
constexpr uint32_t s_uiModeNameBytes = 32;
constexpr uint32_t s_uiNoMode = 0xFFFFFFFF;

// The mode record of uiModeIndex into *pMode; a camera that answers for
// another mode leaves the name empty.
int32_t ReadModeRecord(CKROCamDevice& device, uint32_t uiModeIndex, sensor_mode_t* pMode)
{
    uint8_t command[6] = {s_uiModeCommands, s_uiModeRecord};
    utilUint32ToBuf(uiModeIndex, command + 2, 4);
    // The device's response buffer holds more than a record; cleared, it
    // leaves no earlier answer behind a short one.
    device.SetResponseBufferSize(s_uiModeRecordBytes);
    uint8_t* pAnswer = device.GetResponseBuffer();
    uint32_t uiReceived = s_uiModeRecordBytes;
    const int32_t iResult = device.SendRecvCommand(command, sizeof command, pAnswer, &uiReceived);
    if (iResult < 0)
        return iResult;
    const uint32_t uiLength = utilBufToUint32(pAnswer, false);
    if (uiLength <= 3)
        return -1;
    pMode->uiModeIndex = utilBufToUint32(pAnswer + 4, false);
    if (pMode->uiModeIndex != uiModeIndex)
        return iResult;
    // The name ends at its NUL or its length, whichever comes first.
    char szName[s_uiModeNameBytes + 1] = {};
    std::copy_n(pAnswer + s_uiModeNameOffset, std::min(uiLength - 4, s_uiModeNameBytes), szName);
    std::wcsncpy(pMode->szModeName, utilCharToWideStrStatic(szName), s_uiModeNameBytes);
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXSensor_GetModeCount(int32_t iHandle, uint32_t* pCount, uint32_t* pCurrentMode)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pCount, pCurrentMode))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            uint8_t command[] = {s_uiModeCommands, s_uiModeCount};
            uint8_t answer[8] = {};
            uint32_t uiReceived = sizeof answer;
            int32_t iSent = device.SendRecvCommand(command, sizeof command, answer, &uiReceived);
            // A short answer would report words the camera never sent.
            if (iSent >= 0 && uiReceived < sizeof answer)
                iSent = -1;
            if (iSent >= 0) {
                *pCount = utilBufToUint32(answer, false);
                *pCurrentMode = utilBufToUint32(answer + 4, false);
            }
            return iSent;
        });
        CEP::Trace(pName, L"%s: LEAVING: *pCount= 0x%x, *pCurrentMode=0x%x, iResult= %d \n", *pCount, *pCurrentMode,
                   iResult);
        return iResult;
    });
}

int32_t OSTXSensor_GetMode(int32_t iHandle, uint32_t uiModeIndex, sensor_mode_t* pMode)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiModeIndex= 0x%x, pMode= 0x%p\n", iHandle, uiModeIndex,
                   static_cast<void*>(pMode));
        if (!CEP::Given(pMode))
            return -1;
        CEP::Clear(pMode);
        pMode->uiModeIndex = s_uiNoMode;
        if (uiModeIndex == s_uiNoMode)
            return -1;
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return ReadModeRecord(device, uiModeIndex, pMode); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetMode(int32_t iHandle, uint32_t uiModeIndex)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiModeIndex= 0x%x\n", iHandle, uiModeIndex);
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) { return device.SetMode(uiModeIndex); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

}  // extern "C"
