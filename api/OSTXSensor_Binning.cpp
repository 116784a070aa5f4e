// Sensor entry points of binning: the factors in force and the table of the
// factors the camera offers.
#include <algorithm>
#include <span>

#include "api/CEntryPoint.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

}  // namespace

extern "C" {

int32_t OSTXSensor_GetBinning(int32_t iHandle, uint32_t* pXBin, uint32_t* pYBin)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Both pointers are needed, because the LEAVING line dereferences an output even after a
        // failure.
        if (!CEP::Given(pXBin, pYBin))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.GetBinning(pXBin, pYBin); });
        CEP::Trace(pName, L"%s: LEAVING: *pXBin= 0x%x,*pXBin= 0x%x, iResult= %d\n", *pXBin, *pXBin, iResult);
        return iResult;
    });
}

int32_t OSTXSensor_SetBinning(int32_t iHandle, uint32_t uiXBin, uint32_t uiYBin)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiXBin= 0x%x,uiYBin= 0x%x\n", iHandle, uiXBin, uiYBin);
        // The factors are not compared with the binning table here; the device receives them as
        // given.
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.SetBinning(uiXBin, uiYBin); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// The size works both ways: the buffer's capacity on entry, the table's size on return.
int32_t OSTXSensor_GetBinningTable(int32_t iHandle, uint8_t* pBinTable, uint32_t* pTableSizeBytes)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Checked before the table pointer, as the branch for a null table writes through it.
        if (!CEP::Given(pTableSizeBytes))
            return -1;
        if (!CEP::Given(pBinTable)) {
            *pTableSizeBytes = 0;
            return -1;
        }
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pBinTable= %p, *pTableSizeBytes= 0x%x\n", iHandle,
                   static_cast<void*>(pBinTable), *pTableSizeBytes);
        // The capacity must be saved before the next line overwrites it with 0.
        const uint32_t uiCapacity = *pTableSizeBytes;
        *pTableSizeBytes = 0;
        // A handle that reaches no camera fails like everywhere else, with no table.
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            const std::span<const uint8_t> table = device.GetCapabilities().GetBinningTableBytes();
            *pTableSizeBytes = static_cast<uint32_t>(table.size());
            // The needed size is already stored, so a caller can retry with a larger buffer. With
            // a capacity of 4 and a table of 12 bytes, the call returns -1, reports 12 and copies
            // nothing. An exact fit is accepted.
            if (uiCapacity < table.size())
                return -1;
            // The span only views the bytes, so they are copied within the camera step.
            std::copy(table.begin(), table.end(), pBinTable);
            return 0;
        });
        CEP::Trace(pName, L"%s: LEAVING: pBinTable= %p,*pTableSizeBytes= 0x%x, iResult= %d\n",
                   static_cast<void*>(pBinTable), *pTableSizeBytes, iResult);
        return iResult;
    });
}

}  // extern "C"
