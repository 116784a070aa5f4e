// The bulk URBs one open file submitted to one endpoint, run in submission order by a
// thread of their own, as the host controller works through an endpoint's queue.
#pragma once

#include "emu/usb/CEmuUsbDevice.h"
#include "emu/usbfs/CUsbfsUrb.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ostxemu {

class CUsbfsEndpoint {
public:
    // Finished URBs go to done, from the endpoint's thread or from Discard's caller.
    using Done = std::function<void(std::shared_ptr<CUsbfsUrb>)>;

    CUsbfsEndpoint(CEmuUsbDevice& device, CEmuUsbDevice::Handle& handle, Done done);
    ~CUsbfsEndpoint();  // discards what is queued or running
    CUsbfsEndpoint(const CUsbfsEndpoint&) = delete;
    CUsbfsEndpoint& operator=(const CUsbfsEndpoint&) = delete;

    void Submit(std::shared_ptr<CUsbfsUrb> pUrb);
    // A queued URB ends at once with nothing transferred, the running one as soon as the
    // device lets it go, with what it has. false when the URB is not (or no longer) here.
    bool Discard(uint64_t uClientAddress);

private:
    void Run();

    CEmuUsbDevice& m_device;
    CEmuUsbDevice::Handle& m_handle;
    const Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_cvQueued;
    std::deque<std::shared_ptr<CUsbfsUrb>> m_deqQueued;
    std::shared_ptr<CUsbfsUrb> m_pRunning;
    bool m_bStop = false;
    std::thread m_thread;  // last: it starts on the members above
};

}  // namespace ostxemu
