// One open file of a usbfs node: the device handle it opened, and the requests libusb's
// Linux backend makes on it (capabilities, claim and release, reset, clear halt, URBs
// submitted, discarded and reaped), answered by the emulated device.
#pragma once

#include "emu/usb/CEmuUsbDevice.h"
#include "emu/usbfs/CUsbfsEndpoint.h"
#include "emu/usbfs/CUsbfsUrb.h"

#include <umockdev.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace ostxemu {

class CUsbfsClient {
public:
    // Opens the device as the enumeration uGeneration knew it; a file of a device that has
    // gone since answers every request with ENODEV, as the kernel does.
    CUsbfsClient(std::shared_ptr<CEmuUsbDevice> pDevice, uint32_t uGeneration);
    ~CUsbfsClient();  // the file is closed: its URBs are discarded, the handle closed
    CUsbfsClient(const CUsbfsClient&) = delete;
    CUsbfsClient& operator=(const CUsbfsClient&) = delete;

    // Answers one request of the client (completes it).
    void Ioctl(UMockdevIoctlClient* pClient);

private:
    int Answer(UMockdevIoctlClient* pClient);  // the errno
    int Capabilities(UMockdevIoctlData* pArg);
    int Interface(UMockdevIoctlData* pArg, bool bClaim);
    int Reset();
    int ClearHalt(UMockdevIoctlData* pArg);
    int Submit(UMockdevIoctlData* pArg);
    int Control(CUsbfsUrb& urb);
    int Discard(UMockdevIoctlData* pArg);
    int Reap(UMockdevIoctlData* pArg);
    void Finished(std::shared_ptr<CUsbfsUrb> pUrb);

    const std::shared_ptr<CEmuUsbDevice> m_pDevice;
    CEmuUsbDevice::Handle m_handle;
    bool m_bOpen = false;
    std::mutex m_mutex;
    std::condition_variable m_cvFinished;
    std::deque<std::shared_ptr<CUsbfsUrb>> m_deqFinished;               // to be reaped, in the order they ended
    size_t m_uRunning = 0;                                              // bulk URBs submitted and not finished
    std::map<uint8_t, std::unique_ptr<CUsbfsEndpoint>> m_mapEndpoints;  // last: their threads call Finished
};

}  // namespace ostxemu
