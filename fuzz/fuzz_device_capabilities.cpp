// The camera's capabilities record and binning table as the device parses
// them: the input is the record as received, its tail the binning table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/CCamCapabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1 || uiSize > CCamCapabilities::kMaxRecordBytes)
        return 0;
    CCamCapabilities caps;
    const uint32_t uiLength = static_cast<uint32_t>(uiSize);
    if (caps.SetCapBufferSize(uiLength) < uiLength)
        return 0;
    std::memcpy(caps.GetRawBuffer(), pData, uiSize);
    // The received count may be anything the connection reports.
    caps.ParseBuffer(nullptr, uiLength - pData[0] % 8);

    const uint32_t uiTable = caps.SetBinningTableBufferSize();
    if (uiTable != 0) {
        std::memset(caps.GetBinningTable(), 0, uiTable);
        const size_t uiTail = uiTable < uiSize ? uiTable : uiSize;
        std::memcpy(caps.GetBinningTable(), pData + uiSize - uiTail, uiTail);
    }
    for (size_t i = 0; i + 1 < uiSize && i < 16; i += 2)
        caps.CapValidateBinning(pData[i], pData[i + 1]);
    caps.CapValidateBinning(0xFFFF, 0xFFFF);

    camera_capabilities_t out;
    uint32_t uiCopy = pData[uiSize - 1];
    caps.CopyTo(&out, &uiCopy);
    return 0;
}
