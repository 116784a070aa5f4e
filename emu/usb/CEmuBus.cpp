/*
 * Keeps the list of emulated devices behind one shared instance. The add methods build devices
 * that refer to the bus's own fault injector and traffic log. Lookups copy shared pointers out
 * under the mutex, so a caller can keep using a device that is removed meanwhile. Removal takes
 * devices off the list first and marks them unplugged after the lock is released.
 */
#include "emu/usb/CEmuBus.h"

#include <algorithm>

namespace ostxemu {

CEmuBus& CEmuBus::Instance()
{
    // Never destroyed: libusb handles of the host may outlive static destruction.
    static CEmuBus* s_pBus = new CEmuBus;
    return *s_pBus;
}

int CEmuBus::Add(const EmuCameraConfig& config)
{
    std::lock_guard lock(m_mutex);
    CEmuTraits traits = CEmuTraits::Resolve(config, m_iNextId);
    if (traits.pProfile == nullptr || traits.uWidth < 2 || traits.uHeight < 2) {
        return -1;
    }
    // The id is used up only on success; a refused configuration returns -1 and leaves the number
    // for the next camera.
    const int iId = m_iNextId++;
    m_vecDevices.push_back(std::make_shared<CEmuUsbDevice>(iId, std::move(traits), m_faults, m_traffic));
    return iId;
}

bool CEmuBus::Remove(int iId)
{
    std::shared_ptr<CEmuUsbDevice> pDevice;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_vecDevices.begin(), m_vecDevices.end(),
                                     [&](const auto& p) { return p->Id() == iId && p->IsCamera(); });
        if (it == m_vecDevices.end()) {
            return false;
        }
        pDevice = *it;
        m_vecDevices.erase(it);
    }
    pDevice->SetPlugged(false);  // open handles see the device gone
    return true;
}

void CEmuBus::RemoveAll()
{
    std::vector<std::shared_ptr<CEmuUsbDevice>> vec;
    {
        std::lock_guard lock(m_mutex);
        vec.swap(m_vecDevices);
    }
    for (const auto& pDevice : vec) {
        pDevice->SetPlugged(false);
    }
    // The id counter is not reset, so ids handed out earlier do not come back.
    m_faults.Clear();
    m_traffic.Clear();
}

void CEmuBus::AddForeign(const EmuForeignDevice& device)
{
    std::lock_guard lock(m_mutex);
    m_vecDevices.push_back(std::make_shared<CEmuUsbDevice>(device.uVendorId, device.uProductId, m_faults, m_traffic));
}

std::vector<std::shared_ptr<CEmuUsbDevice>> CEmuBus::Devices() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CEmuUsbDevice>> vec;
    for (const auto& pDevice : m_vecDevices) {
        // Skips devices that are unplugged or still enumerating again after a reset.
        if (pDevice->OnBus()) {
            vec.push_back(pDevice);
        }
    }
    return vec;
}

std::vector<std::shared_ptr<CEmuUsbDevice>> CEmuBus::Cameras() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CEmuUsbDevice>> vec;
    std::copy_if(m_vecDevices.begin(), m_vecDevices.end(), std::back_inserter(vec),
                 [](const auto& p) { return p->IsCamera(); });
    return vec;
}

std::shared_ptr<CEmuUsbDevice> CEmuBus::Find(int iId) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& pDevice : m_vecDevices) {
        if (pDevice->Id() == iId && pDevice->IsCamera()) {
            return pDevice;
        }
    }
    return nullptr;
}

bool CEmuBus::Empty() const
{
    std::lock_guard lock(m_mutex);
    // Unplugged cameras still count, as they stay in the list.
    return m_vecDevices.empty();
}

}  // namespace ostxemu
