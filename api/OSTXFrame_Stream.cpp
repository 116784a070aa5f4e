// Stream entry points: set up a camera's streamer, start and stop it, and
// sample its statistics and previews while frames stream to disk. Only the
// set-up obtains the device list; the others use the stored one.
#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "api/CStoredListLookup.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

constexpr const wchar_t* s_szEnteredStream = L"%s: ENTERED \n";
// The adapter's stream status word.
constexpr uint32_t s_uiHostStreamStatusRegister = 32;

template <class TCall>
int32_t OnStoredCamera(int32_t iHandle, TCall&& call)
{
    return CEP::WithCamera(CStoredListLookup::Instance(), iHandle, static_cast<TCall&&>(call));
}

// The ENTERED line, the camera step on the stored list, the LEAVING line.
template <class TCall>
int32_t TracedStoredCamera(const char* pName, int32_t iHandle, TCall&& call)
{
    CEP::Trace(pName, s_szEnteredStream);
    const int32_t iResult = OnStoredCamera(iHandle, static_cast<TCall&&>(call));
    CEP::Leaving(pName, iResult);
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXFrame_StreamInitialize(int32_t iHandle, uint32_t uiFrameSizeBytes, const wchar_t* pRootPath,
                                   const wchar_t* pFilePrefix)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: uiFrameSizeBytes= %d (0x%x) \n", uiFrameSizeBytes, uiFrameSizeBytes);
        if (!CEP::Given(pRootPath, pFilePrefix) || uiFrameSizeBytes == 0)
            return -1;
        if (CDeviceListLookup::GetStoredList() == nullptr)
            CDeviceListLookup::ObtainList();
        const int32_t iResult = OnStoredCamera(iHandle, [&](CKROCamDevice& device) {
            return device.StreamerInitialize(uiFrameSizeBytes, pRootPath, pFilePrefix);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_StreamDeinitialize(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return TracedStoredCamera(pName, iHandle, [](CKROCamDevice& device) { return device.StreamerDeInitialize(); });
    });
}

int32_t OSTXFrame_StreamStart(int32_t iHandle, uint32_t uiNumFrames, uint64_t uiFrameIntervalMS)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        CEP::Trace(pName, L"%s: ENTERED: num frames= %d, interval= %lld\n", uiNumFrames,
                   static_cast<long long>(uiFrameIntervalMS));
        const int32_t iResult = OnStoredCamera(iHandle, [&](CKROCamDevice& device) {
            return device.StreamerCaptureStart(uiNumFrames, uiFrameIntervalMS);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_StreamStop(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return TracedStoredCamera(pName, iHandle, [](CKROCamDevice& device) { return device.StreamerCaptureStop(); });
    });
}

int32_t OSTXFrame_StreamGetStatistics(int32_t iHandle, ostx_stream_stats_t* pStats)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredStream);
        if (!CEP::Given(pStats))
            return -1;
        CEP::Clear(pStats);
        const int32_t iResult = OnStoredCamera(iHandle, [&](CKROCamDevice& device) {
            const int32_t iStats = device.StreamerGetStatistics(pStats);
            uint32_t uiHostStatus = 0;
            if (device.StreamerReadControlRegister(s_uiHostStreamStatusRegister, &uiHostStatus) >= 0)
                pStats->uiHostStreamStatus = uiHostStatus;
            return iStats;
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_StreamGetPreviewImage(int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize, uint32_t uiTimeoutMS)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredStream);
        if (!CEP::Given(pBuffer, pSize))
            return -1;
        const int32_t iResult = OnStoredCamera(iHandle, [&](CKROCamDevice& device) {
            return device.StreamerGetPreviewImage(pBuffer, pSize, nullptr, uiTimeoutMS);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_StreamGetPreviewImageEx(int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize,
                                          ostx_stream_preview_info_t* pInfo, uint32_t uiTimeoutMS)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredStream);
        if (!CEP::Given(pBuffer, pSize))
            return -1;
        const int32_t iResult = OnStoredCamera(iHandle, [&](CKROCamDevice& device) {
            return device.StreamerGetPreviewImage(pBuffer, pSize, pInfo, uiTimeoutMS);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

}  // extern "C"
