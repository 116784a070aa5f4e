// Sensor entry points that select and read the gain of each channel.
#include <mutex>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// Tables of the two gain channels.
bool IsChannel(int32_t iTable)
{
    return iTable == OSTX_GAIN_TABLE_LOW_CHANNEL || iTable == OSTX_GAIN_TABLE_HIGH_CHANNEL;
}

// Whether the camera's gain field holds the index; an index it cannot hold
// would select another gain. Asks the gain tables only, not the camera.
bool GainIndexFits(CKROCamDevice& device, OSTXGAINTABLE eTable, uint32_t uiIndex)
{
    std::lock_guard<CMutexAL_dll> lock(device.GetCommandLock());
    uint32_t uiReg = 0, uiShift = 0, uiMask = 0;
    if (device.DoMapGainRegs(eTable, &uiReg, &uiShift, &uiMask) < 0 || uiShift >= 32)
        return false;
    return ((static_cast<uint64_t>(uiIndex) << uiShift) & ~static_cast<uint64_t>(uiMask)) == 0;
}

// Without HDR both channels follow the low channel's gain, and the camera is
// told the index.
int32_t SetGainIndex(CKROCamDevice& device, OSTXGAINTABLE eTable, uint32_t uiIndex)
{
    if (!GainIndexFits(device, eTable, uiIndex))
        return -1;
    uint32_t uiPixelConfig = 0;
    int32_t iResult = device.ReadFpgaReg(FpgaReg::kPixelConfig, &uiPixelConfig);
    if (iResult < 0)
        return iResult;
    const bool bHdr = FpgaReg::kHdrEnable.IsSet(uiPixelConfig);
    if (eTable == OSTX_GAIN_TABLE_HIGH_CHANNEL)
        return bHdr ? device.SetGainIndex(OSTX_GAIN_TABLE_HIGH_CHANNEL, uiIndex) : -1;
    iResult = device.SetGainIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, uiIndex);
    if (iResult >= 0 && !bHdr)
        iResult = device.SetGainIndex(OSTX_GAIN_TABLE_HIGH_CHANNEL, uiIndex);
    if (iResult < 0)
        return iResult;
    uint8_t command[6] = {0x01, 0x19};
    utilUint32ToBuf(uiIndex, command + 2, 4);
    return device.SendCommand(command, sizeof command);
}

}  // namespace

extern "C" {

int32_t OSTXSensor_GetGainIndex(int32_t iHandle, OSTXGAINTABLE eTable, uint32_t* pGainIndex)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iTable = RawValue(eTable);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eTable= 0x%x\n", iHandle, iTable);
        if (!IsChannel(iTable) || !CEP::Given(pGainIndex))
            return -1;
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.GetGainIndex(eTable, pGainIndex);
        });
        CEP::Trace(pName, L"%s: LEAVING: *pGainIndex= 0x%x, iResult= %d\n", *pGainIndex, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetGainIndex(int32_t iHandle, OSTXGAINTABLE eTable, uint32_t uiGainIndex)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iTable = RawValue(eTable);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eTable= 0x%x, uiGainIndex= 0x%x\n", iHandle, iTable,
                   uiGainIndex);
        if (!IsChannel(iTable))
            return -1;
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return SetGainIndex(device, eTable, uiGainIndex);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

}  // extern "C"
