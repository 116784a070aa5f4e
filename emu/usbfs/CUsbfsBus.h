// The emulated bus at the kernel's usbfs interface: a umockdev testbed that shows every
// plugged device of the emulated bus as the sysfs device and node libusb's Linux backend
// enumerates. A thread of its own keeps it in step: a device that is plugged, unplugged or
// enumerates again appears or goes within milliseconds, with its hot-plug event, as on a
// real bus (never in the same instant as the change).
#pragma once

#include <umockdev.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostxemu {

class CUsbfsNode;

class CUsbfsBus {
public:
    // Needs libumockdev-preload in the process (umockdev-wrapper); throws
    // std::runtime_error without it.
    CUsbfsBus();
    ~CUsbfsBus();
    CUsbfsBus(const CUsbfsBus&) = delete;
    CUsbfsBus& operator=(const CUsbfsBus&) = delete;

    // Returns once the testbed shows the bus as it was when called, and the files the
    // host had closed are closed.
    void Settle();

private:
    void Run();
    void Mirror();
    bool NextAddress(uint32_t& ruBus, uint32_t& ruAddress);

    UMockdevTestbed* m_pTestbed = nullptr;
    std::vector<std::unique_ptr<CUsbfsNode>> m_vecNodes;  // shown, and unplugged ones with open files
    uint32_t m_uLastSlot = 0;                             // addresses go round, as the kernel's do
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_uAsked = 0, m_uDone = 0;
    bool m_bStop = false;
    std::thread m_thread;  // last: it starts on the members above
};

}  // namespace ostxemu
