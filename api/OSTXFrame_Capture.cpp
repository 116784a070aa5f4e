// Frame entry points that start, stop and abort captures and thumbnails,
// receive raw frames and thumbnails, unpack received frames, and compute the
// frame size.
#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "api/CRawFrameReceiver.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// The camera sends thumbnails of exactly this size.
constexpr uint32_t s_uiThumbnailBytes = 0x60000;

constexpr const wchar_t* s_szEnteredReceive =
    L"%s: ENTERED: iHandle= 0x%x, pFrameData= 0x%p, pSize= 0x%p, uiTimeoutMS= 0x%x\n";
// Prints *pSize itself, so it may be used only after Given has passed. s_szEnteredReceive prints
// the pointer instead and can go ahead of the checks.
constexpr const wchar_t* s_szEnteredBuffer = L"%s: ENTERED: iHandle= 0x%x, pFrameData= 0x%p, *pSize= 0x%x\n";

// The opening of the time-out receivers: the ENTERED line, the checks and the
// size line. False when the call ends here with riResult: -1 for a missing
// pointer, 0 at once for a size of 0.
bool OpenReceive(const char* pName, int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS,
                 int32_t& riResult)
{
    // Comes before the checks, so refused and empty calls are logged too. Those calls write no
    // LEAVING line, as their callers return at once.
    CEP::Trace(pName, s_szEnteredReceive, iHandle, static_cast<void*>(pFrameData), static_cast<void*>(pSize),
               uiTimeoutMS);
    if (!CEP::Given(pFrameData, pSize)) {
        riResult = -1;
        return false;
    }
    // Must follow the null check, because it reads through pSize. riResult is 0 here, so a caller
    // that offers no room gets success and no data.
    if (*pSize == 0) {
        riResult = 0;
        return false;
    }
    CEP::Trace(pName, L"%s:                  *pSize= 0x%x (%d)\n", *pSize, *pSize);
    // Reached only once the arguments have passed, so a refused or empty call does not ask for the
    // device list.
    CDeviceListLookup::ObtainList();
    return true;
}

// Looks at the four request flags alone. A null pImages counts as no request, and so does a
// structure with all flags false, even when the caller also passed a statistics structure.
bool RequestsAnything(const unpacked_images_t* pImages)
{
    return pImages != nullptr && (pImages->bMetaDataRequest || pImages->bLowImageRequest ||
                                  pImages->bHighImageRequest || pImages->bMergedImageRequest);
}

}  // namespace

extern "C" {

int32_t OSTXFrame_CaptureStart(int32_t iHandle, uint32_t uiFrameCount)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiFrameCount= 0x%x\n", iHandle, uiFrameCount);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // The count is passed on unchanged, so the meaning of special values such as 0 is up
            // to the device.
            return device.ImageCaptureStart(uiFrameCount);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// A stop is an abort: a receiver waiting for the frame in exposure would
// otherwise wait out its time-out.
int32_t OSTXFrame_CaptureStop(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return CEP::OnCamera(pName, iHandle, CDeviceListLookup::Instance(),
                             [](CKROCamDevice& device) { return device.ImageCaptureAbort(); });
    });
}

// Makes the same device call as OSTXFrame_CaptureStop. A change to how captures end has to be
// considered for both.
int32_t OSTXFrame_CaptureAbort(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return CEP::OnCamera(pName, iHandle, CDeviceListLookup::Instance(),
                             [](CKROCamDevice& device) { return device.ImageCaptureAbort(); });
    });
}

// Switches thumbnail capture on, starts a capture of one frame, stops it and switches thumbnail
// capture off again. The start depends on the first step having worked.
int32_t OSTXFrame_CaptureThumbnail(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] {
        return CEP::OnCamera(pName, iHandle, CDeviceListLookup::Instance(), [](CKROCamDevice& device) {
            // The camera takes the thumbnail on the start; the stop does not cancel it.
            if (device.ThumbnailCapture(true) >= 0)
                device.ImageCaptureStart(1);
            // The stop and the switch-off run on both paths, also when switching on failed, so
            // that the camera is not left in thumbnail capture for the next ordinary frame.
            device.ImageCaptureStop();
            return device.ThumbnailCapture(false);
        });
    });
}

int32_t OSTXFrame_IsAvailable(int32_t iHandle, bool* pAvailable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pAvailable))
            return -1;
        // Done before the lookup, so the caller and the LEAVING line do not see an old value when
        // no device answers.
        CEP::Clear(pAvailable);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pAvailable= 0x%p\n", iHandle, static_cast<void*>(pAvailable));
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.IsFrameDataAvailable(pAvailable);
        });
        CEP::Trace(pName, L"%s: LEAVING: *pAvailable= %s, iResult= %d\n", CEP::TrueFalse(*pAvailable), iResult);
        return iResult;
    });
}

int32_t OSTXFrame_GetVideoFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        int32_t iResult = 0;
        if (!OpenReceive(pName, iHandle, pFrameData, pSize, uiTimeoutMS, iResult))
            return iResult;
        // Receive gets the handle and not a device, so it is called outside WithCamera. The same
        // pSize goes in as the buffer's size and may come back changed.
        iResult = CRawFrameReceiver::Receive(iHandle, pFrameData, pSize, uiTimeoutMS);
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// The variant without a time-out: it waits until a frame comes or the wait is cancelled. Its
// ENTERED line reads *pSize, so the checks stand before it and a refused call leaves no line.
int32_t OSTXFrame_GetVideoFrameExt(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pFrameData, pSize))
            return -1;
        if (*pSize == 0)
            return 0;
        CEP::Trace(pName, s_szEnteredBuffer, iHandle, static_cast<void*>(pFrameData), *pSize);
        const int32_t iResult = CRawFrameReceiver::ReceiveUntilCancelled(pName, iHandle, pFrameData, pSize);
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// Receives as OSTXFrame_GetVideoFrame does, then looks the camera up a second time and unpacks
// from the same buffer. The raw frame stays available to the caller even if unpacking fails.
int32_t OSTXFrame_GetVideoFrameUnpacked(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS,
                                        unpacked_images_t* pImages, unpacked_stats_t* pStats)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        int32_t iResult = 0;
        if (!OpenReceive(pName, iHandle, pFrameData, pSize, uiTimeoutMS, iResult))
            return iResult;
        iResult = CRawFrameReceiver::Receive(iHandle, pFrameData, pSize, uiTimeoutMS);
        if (iResult >= 0) {
            const bool bUnpack = RequestsAnything(pImages);
            // Tells a failed lookup from a device that ran, which the number alone cannot. Suppose
            // the camera is gone after the receive: without a request the receive's result stands,
            // with one the failed lookup is returned. If the device was reached without a request,
            // the result is 0.
            bool bReached = false;
            const int32_t iUnpacked =
                CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
                    bReached = true;
                    // *pSize is now the value Receive left, not the size the caller passed in.
                    // Without a request pStats is not touched.
                    return bUnpack ? device.AlgoMergeImage(pFrameData, *pSize, pImages, pStats) : 0;
                });
            // Nothing unpacked is no success when an unpack was asked for.
            iResult = bReached || bUnpack ? iUnpacked : iResult;
        }
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_GetThumbnailFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pFrameData, pSize))
            return -1;
        if (*pSize == 0)
            return 0;
        CEP::Trace(pName, s_szEnteredBuffer, iHandle, static_cast<void*>(pFrameData), *pSize);
        // 0x60000 is 393216 bytes. A buffer of 393215 is refused here, before the camera is asked
        // for anything; a larger one is accepted, and *pSize is then lowered to the exact size
        // before the receive.
        if (*pSize < s_uiThumbnailBytes)
            return -1;
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            // If this request fails the receive is skipped and *pSize keeps the caller's value,
            // but the bit is still cleared below.
            int32_t iReceived = device.ThumbnailGet(true);
            if (iReceived >= 0) {
                *pSize = s_uiThumbnailBytes;
                iReceived = device.RecvImageData(pFrameData, pSize);
                if (iReceived < 0)
                    device.ResetImageDataPath();
            }
            // The bit is cleared in any case; a failed receive is the result.
            const int32_t iCleared = device.ThumbnailGet(false);
            // The receive's error wins: -2 from the receive and 0 from the clearing give -2, while
            // 0 and -1 give -1.
            return iReceived < 0 ? iReceived : iCleared;
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// The result is the size itself and not just a status. Errors come back through the same integer,
// so a caller must rule out a negative value before using it as a size.
int32_t OSTXFrame_ComputeFrameSize(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle,
                                                [](CKROCamDevice& device) { return device.ComputeFrameSize(); });
        CEP::Trace(pName, L"%s: LEAVING: frame size %d (0x%x)\n", iResult, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_ComputeFrameSizePixels(int32_t iHandle, uint32_t* pTotalWidth, uint32_t* pTotalHeight)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pTotalWidth, pTotalHeight))
            return -1;
        CEP::Entered(pName, iHandle);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.ComputeFrameSizePixels(pTotalWidth, pTotalHeight);
        });
        // Logs the name alone: after a failure the two sizes may never have been set.
        CEP::Trace(pName, CEP::s_szLeaving);
        return iResult;
    });
}

}  // extern "C"
