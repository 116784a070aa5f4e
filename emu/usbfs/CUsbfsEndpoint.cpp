/*
 * Runs bulk transfers one at a time on a worker thread. Submit queues an URB and wakes Run, which
 * gives it to the device and then to m_done. m_mutex guards the queue, m_pRunning and m_bStop, and
 * is released around Bulk and m_done, so Submit and Discard can get in during a transfer.
 */
#include "emu/usbfs/CUsbfsEndpoint.h"

namespace ostxemu {

CUsbfsEndpoint::CUsbfsEndpoint(CEmuUsbDevice& device, CEmuUsbDevice::Handle& handle, Done done)
    : m_device(device), m_handle(handle), m_done(std::move(done)), m_thread([this] { Run(); })
{}

CUsbfsEndpoint::~CUsbfsEndpoint()
{
    std::deque<std::shared_ptr<CUsbfsUrb>> deqQueued;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        deqQueued.swap(m_deqQueued);
        if (m_pRunning) {
            m_pRunning->Cancelled() = true;
        }
    }
    m_cvQueued.notify_all();
    m_device.WakeTransfers();
    m_thread.join();
    // Nothing else touches these after the join. They still go through m_done, so the owner's
    // count of running URBs comes down for them too.
    for (auto& pUrb : deqQueued) {
        pUrb->Finish(LIBUSB_ERROR_TIMEOUT, 0);
        m_done(std::move(pUrb));
    }
}

void CUsbfsEndpoint::Submit(std::shared_ptr<CUsbfsUrb> pUrb)
{
    {
        std::lock_guard lock(m_mutex);
        m_deqQueued.push_back(std::move(pUrb));
    }
    m_cvQueued.notify_all();
}

bool CUsbfsEndpoint::Discard(uint64_t uClientAddress)
{
    std::unique_lock lock(m_mutex);
    // The running URB is only flagged here; Run finishes it and passes it on, so it reaches m_done
    // once.
    if (m_pRunning && m_pRunning->ClientAddress() == uClientAddress) {
        m_pRunning->Cancelled() = true;
        lock.unlock();
        m_device.WakeTransfers();
        return true;
    }
    for (auto it = m_deqQueued.begin(); it != m_deqQueued.end(); ++it) {
        if ((*it)->ClientAddress() == uClientAddress) {
            std::shared_ptr<CUsbfsUrb> pUrb = std::move(*it);
            m_deqQueued.erase(it);
            lock.unlock();
            pUrb->Finish(LIBUSB_ERROR_TIMEOUT, 0);
            m_done(std::move(pUrb));
            return true;
        }
    }
    return false;
}

void CUsbfsEndpoint::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cvQueued.wait(lock, [this] { return m_bStop || !m_deqQueued.empty(); });
        if (m_bStop) {
            return;
        }
        m_pRunning = std::move(m_deqQueued.front());
        m_deqQueued.pop_front();
        CUsbfsUrb& urb = *m_pRunning;
        lock.unlock();
        int iTransferred = 0;
        const int iResult =
            m_device.Bulk(m_handle, urb.Endpoint(), urb.Buffer(), urb.Length(), &iTransferred, urb.Cancelled());
        // m_pRunning is still set here, so a Discard arriving now returns true although the URB
        // keeps the result Bulk gave.
        urb.Finish(iResult, iTransferred);
        lock.lock();
        std::shared_ptr<CUsbfsUrb> pDone = std::move(m_pRunning);
        lock.unlock();
        m_done(std::move(pDone));
        lock.lock();
    }
}

}  // namespace ostxemu
