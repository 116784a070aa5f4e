// One URB a client submitted: its usbdevfs_urb and buffer, copied into this process by
// umockdev and written back into the client when the URB is reaped.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <cstdint>

struct usbdevfs_urb;

namespace ostxemu {

class CUsbfsUrb {
public:
    // pArg: the argument of USBDEVFS_SUBMITURB. Valid() is false when the client's
    // memory could not be read.
    explicit CUsbfsUrb(UMockdevIoctlData* pArg);
    ~CUsbfsUrb();
    CUsbfsUrb(const CUsbfsUrb&) = delete;
    CUsbfsUrb& operator=(const CUsbfsUrb&) = delete;

    bool Valid() const { return m_pUrb != nullptr; }
    uint8_t Type() const;
    uint8_t Endpoint() const;
    uint8_t* Buffer() { return m_pBuffer; }
    int Length() const;
    uint64_t ClientAddress() const;  // what USBDEVFS_DISCARDURB names it by
    std::atomic<bool>& Cancelled() { return m_bCancelled; }

    // Ends the URB with a libusb result as the emulated device gave it: the kernel's
    // status for it (a time-out means the URB was discarded) and the bytes transferred.
    void Finish(int iResult, int iTransferred);
    // Hands the URB to the argument of a USBDEVFS_REAPURBNDELAY.
    bool HandTo(UMockdevIoctlData* pReapArg);

private:
    UMockdevIoctlData* m_pData = nullptr;  // the usbdevfs_urb, a reference of our own
    UMockdevIoctlData* m_pBufferData = nullptr;
    usbdevfs_urb* m_pUrb = nullptr;
    uint8_t* m_pBuffer = nullptr;
    std::atomic<bool> m_bCancelled{false};
};

}  // namespace ostxemu
