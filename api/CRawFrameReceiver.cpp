/*
 * Receives raw frames from a camera into a caller's buffer, either within a time-out or until
 * cancelled. Both paths reserve the camera, check that a frame fits the buffer, and give the
 * reservation up while they wait, so that other calls can reach the camera. After a wait the
 * camera is looked up again by handle, since it may have been closed meanwhile. The reservation is
 * held by a lock object, so every return releases it.
 */
#include "api/CRawFrameReceiver.h"

#include <memory>
#include <mutex>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "common/IOSWaitObject.h"
#include "common/util.h"
#include "device/CCamDeviceList.h"
#include "device/CKROCamDevice.h"

namespace {

using CEP = CEntryPoint;
using CReserved = std::unique_lock<CMutexAL_dll>;

constexpr char s_szReceiveName[] = "FSTATIC_DoReceiveRawFrame";
// What the waiting phase leaves of the time-out for the transfer.
constexpr uint32_t s_uiTransferShareMS = 500;
constexpr uint32_t s_uiReserveRetries = 50;
constexpr uint32_t s_uiPollWaitMS = 50;
// The camera is gone from the bus: waiting longer cannot bring a frame.
constexpr int32_t s_iNoDevice = -4;

// Takes over the lock that the lookup already holds, without locking again; a null camera gives an
// empty lock that releases nothing.
CReserved Adopt(CKROCamDevice* pDevice)
{
    return pDevice != nullptr ? CReserved(pDevice->GetReservationLock(), std::adopt_lock) : CReserved();
}

// Receives one frame of uiFrameSize bytes into the caller's buffer; *pSize
// becomes the bytes received. A frame that came short is a failed receive.
int32_t ReceiveFrame(const char* pName, CKROCamDevice& device, uint8_t* pFrameData, uint32_t* pSize,
                     uint32_t uiFrameSize)
{
    *pSize = uiFrameSize;
    int32_t iResult = device.RecvImageData(pFrameData, pSize);
    if (iResult >= 0 && *pSize == uiFrameSize)
        return static_cast<int32_t>(*pSize);
    // A transfer that succeeded but came short would otherwise return a non-negative result and
    // pass for a frame.
    if (iResult >= 0)
        iResult = -1;
    OSTXDebug_Write(OSTX_LOG_ERROR,
                    L"%s: RecvImageData FAILED with iResult= %d, may have gotten %d bytes, resetting end point\n",
                    pName, iResult, *pSize);
    device.ResetImageDataPath();
    return iResult;
}

}  // namespace

// The first comparison keeps the subtraction in the last from wrapping. Together they need at
// least 1000 ms: 1000 leaves 500 for the wait and passes with a pipe time-out up to 2001, while
// 999 leaves 499 and goes straight to the transfer.
bool CRawFrameReceiver::WaitsFirst(uint32_t uiTimeoutMS, uint32_t uiPipeTransferTimeoutMS)
{
    return uiTimeoutMS > s_uiTransferShareMS && (uiPipeTransferTimeoutMS >> 1) <= uiTimeoutMS &&
           uiTimeoutMS - s_uiTransferShareMS >= s_uiTransferShareMS;
}

CKROCamDevice* CRawFrameReceiver::ReserveStored(int32_t iHandle)
{
    CCamDeviceList* pList = CDeviceListLookup::GetStoredList();
    return pList != nullptr ? pList->GetDevice(iHandle) : nullptr;
}

// Tries once at once, then up to 50 times with a 1 ms sleep before each, so a camera briefly
// missing from the stored list does not end the receive.
CKROCamDevice* CRawFrameReceiver::ReserveAgain(int32_t iHandle)
{
    CKROCamDevice* pDevice = ReserveStored(iHandle);
    for (uint32_t i = 0; pDevice == nullptr && i < s_uiReserveRetries; ++i) {
        utilSleep(1);
        pDevice = ReserveStored(iHandle);
    }
    return pDevice;
}

int32_t CRawFrameReceiver::FrameSizeFor(const char* pName, CKROCamDevice& device, uint32_t uiBufferSize)
{
    const int32_t iFrameSize = device.ComputeFrameSize();
    // The sign is tested first, as a negative error cast to unsigned would look like a huge frame.
    // A buffer of exactly the frame size passes.
    if (iFrameSize >= 0 && static_cast<uint32_t>(iFrameSize) > uiBufferSize) {
        OSTXDebug_Write(OSTX_LOG_ERROR, L"%s: buffer of %u bytes too small for a frame of %d bytes\n", pName,
                        uiBufferSize, iFrameSize);
        return -1;
    }
    return iFrameSize;
}

int32_t CRawFrameReceiver::Receive(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS)
{
    const char* const pName = s_szReceiveName;
    CKROCamDevice* pDevice = ReserveStored(iHandle);
    if (pDevice == nullptr)
        return -1;
    CReserved reserved = Adopt(pDevice);
    const uint32_t uiPipeTimeout = pDevice->GetImagePipeTransferTimeout();
    CEP::Trace(pName, L"%s: ENTERED: Pipe Transfer Timeout= %d\n", uiPipeTimeout);
    const int32_t iFrameSize = FrameSizeFor(pName, *pDevice, *pSize);
    if (iFrameSize < 0)
        return iFrameSize;

    // Stays at time-out when the wait is skipped or there is no wait object, which leads to the
    // transfer below.
    IOSWaitObject::EIOSWAIT eWait = IOSWaitObject::IOS_WAIT_TIMEOUT;
    if (WaitsFirst(uiTimeoutMS, uiPipeTimeout)) {
        // Armed while the camera is still reserved, so that a stop or abort
        // from now on wakes this wait.
        const std::shared_ptr<IOSWaitObject> pWait = pDevice->GetWaitObject();
        if (pWait)
            pWait->Reset();
        // From here the device pointer must not be used until the camera is reserved again.
        reserved.unlock();
        pDevice = nullptr;
        if (pWait)
            eWait = pWait->Wait(uiTimeoutMS - s_uiTransferShareMS);
        pDevice = ReserveAgain(iHandle);
        if (pDevice == nullptr)
            return -1;
        reserved = Adopt(pDevice);
    }

    switch (eWait) {
    case IOSWaitObject::IOS_WAIT_TIMEOUT:
    // An ended wait still goes on to the transfer here, whereas ReceiveUntilCancelled treats it as
    // a cancel.
    case IOSWaitObject::IOS_WAIT_ENDED:
        return ReceiveFrame(pName, *pDevice, pFrameData, pSize, static_cast<uint32_t>(iFrameSize));
    case IOSWaitObject::IOS_WAIT_CANCELLED: CEP::Trace(pName, L"%s: Capture aborted by user.\n"); return -1;
    default: CEP::Trace(pName, L"%s: Unknown signal %d aborted capture.\n", static_cast<int>(eWait)); return -1;
    }
}

int32_t CRawFrameReceiver::ReceiveUntilCancelled(const char* pName, int32_t iHandle, uint8_t* pFrameData,
                                                 uint32_t* pSize)
{
    CKROCamDevice* pDevice = CDeviceListLookup::Instance().Reserve(iHandle);
    if (pDevice == nullptr)
        return -1;
    CReserved reserved = Adopt(pDevice);
    const int32_t iFrameSize = FrameSizeFor(pName, *pDevice, *pSize);
    if (iFrameSize < 0)
        return iFrameSize;
    // The shared pointer keeps the wait object alive while the camera is not reserved.
    const std::shared_ptr<IOSWaitObject> pWait = pDevice->GetWaitObject();
    if (pWait)
        pWait->Reset();
    for (;;) {
        // The transfer starts only once the camera has image data: a transfer
        // holds the camera, and a stop or abort must reach it while nothing comes.
        bool bAvailable = false;
        int32_t iResult = pDevice->IsFrameDataAvailable(&bAvailable);
        if (iResult >= 0 && bAvailable) {
            *pSize = static_cast<uint32_t>(iFrameSize);
            iResult = pDevice->RecvImageData(pFrameData, pSize);
            // Any non-empty transfer is returned, even one shorter than the frame, so the caller
            // must compare the byte count.
            if (iResult >= 0 && *pSize != 0)
                return static_cast<int32_t>(*pSize);
            if (iResult < 0)
                CEP::Trace(pName, L"%s: RecvImageData failed with %d\n", iResult);
        }
        // Other failures, of the query or the transfer, are retried after the next wait.
        if (iResult == s_iNoDevice)
            return iResult;
        reserved.unlock();
        pDevice = nullptr;
        IOSWaitObject::EIOSWAIT eWait = IOSWaitObject::IOS_WAIT_TIMEOUT;
        if (pWait)
            eWait = pWait->Wait(s_uiPollWaitMS);
        else
            utilSleep(s_uiPollWaitMS);
        // A camera that was closed meanwhile counts before the cancel its
        // close sent.
        pDevice = CDeviceListLookup::Instance().Reserve(iHandle);
        if (pDevice == nullptr)
            return -1;
        reserved = Adopt(pDevice);
        if (eWait == IOSWaitObject::IOS_WAIT_ENDED || eWait == IOSWaitObject::IOS_WAIT_CANCELLED) {
            CEP::Trace(pName, L"%s: Wait for image cancelled by user\n");
            // Zero tells a cancel apart from a failure, which is negative, and from a frame, which
            // is a positive byte count.
            return 0;
        }
    }
}
