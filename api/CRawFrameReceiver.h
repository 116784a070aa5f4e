// CRawFrameReceiver: how the frame entry points wait for and receive a raw
// frame. A receiver holds the camera's reservation only while it talks to
// the camera: while it waits, other threads can use the camera, in particular
// to stop or abort the capture, which wakes the receiver at once through the
// connection's wait object. A receiver keeps its own reference to that
// object, so a close of the camera meanwhile frees nothing it waits on; its
// next lookup then fails and it gives -1.
#pragma once

#include <cstdint>

class CKROCamDevice;

class CRawFrameReceiver {
public:
    // One frame within uiTimeoutMS (FSTATIC_DoReceiveRawFrame): the bytes
    // received, or a failure; -1 also when the wait was cancelled. A buffer
    // smaller than the camera's frame is refused before anything is received,
    // and a frame that came short is a failed receive.
    static int32_t Receive(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS);

    // One frame without a time-out: the bytes received, 0 when a stop or an
    // abort cancelled the wait, negative when the camera is gone. Between
    // looks at the camera it waits 50 ms without holding it.
    static int32_t ReceiveUntilCancelled(const char* pName, int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize);

    // Whether the receive first waits, without holding the camera, for
    // uiTimeoutMS less 500 ms: only when that leaves 500 ms at least and the
    // transfer time-out is at most twice the time-out.
    static bool WaitsFirst(uint32_t uiTimeoutMS, uint32_t uiPipeTransferTimeoutMS);

private:
    // The camera of the handle, reserved, through the list as last stored (no
    // new reference to the list); null when there is no list or no such camera.
    static CKROCamDevice* ReserveStored(int32_t iHandle);
    // The same, retried for a while: the camera may be busy with the call that
    // woke the receiver.
    static CKROCamDevice* ReserveAgain(int32_t iHandle);
    // The camera's frame size, which is what a receive reads: a larger buffer
    // must not take in the start of the next frame. -1 when the buffer cannot
    // hold a frame, the failure when the size cannot be computed.
    static int32_t FrameSizeFor(const char* pName, CKROCamDevice& device, uint32_t uiBufferSize);
};
