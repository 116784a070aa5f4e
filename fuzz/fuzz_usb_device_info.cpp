// Caller device_info_t records and paths: a record built from the input is
// opened (USB or fibre), its copy read back and the camera closed. The
// record's names and path have a length byte each (255: the whole field
// without a terminator) and come from the input or, with a flag, from the
// camera's own names with one character changed; the numbers are raw. The
// rest of the input is the camera's script.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz/support/CScriptedCamera.h"
#include "fuzz/support/FuzzTime.h"
#include "ostrix.h"

namespace {

// Fills a field from the script, or changes the text it holds.
void FillText(ostxfuzz::CScript& script, wchar_t* pField, size_t uiCapacity)
{
    const uint8_t uLength = script.Byte();
    const uint8_t uFlags = script.Byte();
    if (uFlags & 1) {
        // the camera's own text, one character changed
        const uint8_t uAt = script.Byte();
        const wchar_t wc = wchar_t(script.Byte());
        if (uAt < uiCapacity - 1 && uAt < std::wcslen(pField))
            pField[uAt] = wc;
        return;
    }
    std::fill(pField, pField + uiCapacity, L'\0');
    const size_t n = uLength == 255 ? uiCapacity : std::min<size_t>(uLength, uiCapacity - 1);
    const std::vector<uint8_t> bytes = script.Bytes(n);
    for (size_t i = 0; i < n; ++i)
        pField[i] = wchar_t(i < bytes.size() && bytes[i] ? bytes[i] : 'A');
}

uint32_t Word(ostxfuzz::CScript& script)
{
    const std::vector<uint8_t> b = script.Bytes(4);
    uint32_t ui = 0;
    for (size_t i = 0; i < b.size(); ++i)
        ui |= uint32_t(b[i]) << (8 * i);
    return ui;
}

// Any number in an enumeration field, as a C caller can leave it.
template <typename TEnum>
void StoreRaw(TEnum& eField, uint32_t uiValue)
{
    static_assert(sizeof(TEnum) == sizeof(uint32_t));
    std::memcpy(&eField, &uiValue, sizeof uiValue);
}

int Drive(const uint8_t* pData, size_t uiSize)
{
    // Up to the first 0xFF 0xFF pair: the record; behind it: the camera.
    size_t uiSplit = 0;
    while (uiSplit + 1 < uiSize && !(pData[uiSplit] == 0xFF && pData[uiSplit + 1] == 0xFF))
        ++uiSplit;
    ostxfuzz::CScript record(pData, uiSplit);
    const size_t uiCamera = std::min(uiSize, uiSplit + 2);
    ostxfuzz::CScriptedCamera camera(pData + uiCamera, uiSize - uiCamera);

    device_info_t info{};
    camera.DescribeAs(info);
    FillText(record, info.szFriendlyName, sizeof info.szFriendlyName / sizeof(wchar_t));
    FillText(record, info.szSerialNumber, sizeof info.szSerialNumber / sizeof(wchar_t));
    const uint8_t uPath = record.Byte();
    if (uPath & 1) {
        const std::string sNode = "/dev/kropcie_cam" + std::to_string(uPath >> 1);
        std::copy(sNode.begin(), sNode.end(), info.szDevicePath);
    } else {
        FillText(record, info.szDevicePath, sizeof info.szDevicePath / sizeof(wchar_t));
    }
    const uint8_t uNumbers = record.Byte();
    if (uNumbers & 1)
        StoreRaw(info.eConnType, Word(record));
    if (uNumbers & 2)
        info.uiVID = Word(record);
    if (uNumbers & 4)
        info.uiPID = Word(record);
    if (uNumbers & 8)
        StoreRaw(info.eUSBSpeed, Word(record));

    int32_t iHandle = -1;
    if (OSTXCam_Open(&info, &iHandle) < 0)
        return 0;
    device_info_t copy{};
    OSTXCam_GetDeviceInfo(iHandle, &copy);
    wchar_t aFirst[16], aSecond[16];
    OSTXCam_GetHostSerialNumbers(iHandle, aFirst, aSecond, 16);
    OSTXCam_Close(iHandle);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    ostxfuzz::ShortenWaits();
    Drive(pData, uiSize);
    ostxfuzz::RealTime();
    return 0;
}
