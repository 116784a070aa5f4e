/*
 * Owns the process's single CUsbfsBus under a mutex: the first start creates it, and a start after
 * a stop builds a new one.
 */
#include "emu/usbfs/UsbfsControl.h"

#include "emu/usbfs/CUsbfsBus.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace ostxemu {

namespace {

std::mutex s_mutex;
std::unique_ptr<CUsbfsBus> s_pBus;

}  // namespace

bool StartUsbfsBus()
{
    std::lock_guard lock(s_mutex);
    try {
        if (!s_pBus) {
            s_pBus = std::make_unique<CUsbfsBus>();
        }
        s_pBus->Settle();
        return true;
    } catch (const std::runtime_error&) {
        // When Settle is what threw, s_pBus stays set and the next start reuses it.
        return false;
    }
}

void SettleUsbfsBus()
{
    std::lock_guard lock(s_mutex);
    if (s_pBus) {
        s_pBus->Settle();
    }
}

void StopUsbfsBus()
{
    std::lock_guard lock(s_mutex);
    s_pBus.reset();
}

}  // namespace ostxemu
