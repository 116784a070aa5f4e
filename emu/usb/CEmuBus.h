// The process-wide bus of emulated devices that every libusb context sees.
#pragma once

#include "emu/control/CEmuFaultInjector.h"
#include "emu/control/CEmuTrafficLog.h"
#include "emu/usb/CEmuUsbDevice.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ostxemu {

class CEmuBus {
public:
    static CEmuBus& Instance();

    int Add(const EmuCameraConfig& config);
    bool Remove(int iId);
    void RemoveAll();
    void AddForeign(const EmuForeignDevice& device);
    std::vector<std::shared_ptr<CEmuUsbDevice>> Devices() const;  // those on the bus, in bus order
    std::vector<std::shared_ptr<CEmuUsbDevice>> Cameras() const;  // every camera, plugged or not
    std::shared_ptr<CEmuUsbDevice> Find(int iId) const;
    bool Empty() const;
    CEmuFaultInjector& Faults() { return m_faults; }
    CEmuTrafficLog& Traffic() { return m_traffic; }

private:
    CEmuBus() = default;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CEmuUsbDevice>> m_vecDevices;
    int m_iNextId = 1;
    CEmuFaultInjector m_faults;
    CEmuTrafficLog m_traffic;
};

}  // namespace ostxemu
