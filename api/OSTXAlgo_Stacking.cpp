// Stacking entry points: the camera's stacker averages the frames it is
// given, each received as OSTXFrame_GetVideoFrame receives one.
#include "api/CEntryPoint.h"
#include "api/CRawFrameReceiver.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

}  // namespace

extern "C" {

int32_t OSTXAlgo_StackInitialize(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle, [](CKROCamDevice& device) { return device.StackerInitialize(); });
    });
}

// Works in two separate camera steps, first receiving the frame into the caller's buffer, then
// giving that buffer to the stacker. On success the result is the stacker's, not the number of
// bytes received.
int32_t OSTXAlgo_StackNextFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiTimeoutMS= %d\n", iHandle, uiTimeoutMS);
        // Nothing to receive into.
        if (!CEP::Given(pFrameData, pSize))
            return -1;
        // Must come before the receive: the receiver finds the camera through the list as last
        // stored and fails when there is none.
        CDeviceListLookup::ObtainList();
        // No reservation is held around this call, so that another thread can stop or abort the
        // capture while it waits.
        int32_t iResult = CRawFrameReceiver::Receive(iHandle, pFrameData, pSize, uiTimeoutMS);
        // A failed receive, such as -1 for a cancelled wait, goes to the caller as it is and
        // nothing reaches the stacker. Otherwise the camera is looked up by its handle again, as
        // it may have been closed since, and the stacker gets the size that *pSize holds after the
        // receive.
        if (iResult >= 0)
            iResult =
                CameraStep(iHandle, [&](CKROCamDevice& device) { return device.StackerNextFrame(pFrameData, *pSize); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// The five output pointers go through to the device unchecked, and the device method decides what
// they receive.
int32_t OSTXAlgo_StackFinish(int32_t iHandle, uint16_t** ppLowImage, uint16_t** ppHighImage, uint32_t* pPixels,
                             uint8_t** ppMetaData, uint32_t* pMetaDataSize)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return device.StackerFinish(ppLowImage, ppHighImage, pPixels, ppMetaData, pMetaDataSize);
        });
    });
}

int32_t OSTXAlgo_StackDeinitialize(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle, [](CKROCamDevice& device) { return device.StackerDeinitialize(); });
    });
}

}  // extern "C"
