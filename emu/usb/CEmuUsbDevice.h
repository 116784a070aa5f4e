// The USB side of an emulated camera: descriptors, interface claim, reset, control
// requests and the three bulk endpoints with their packet rules, on top of the camera
// core. Foreign devices have descriptors only. Results are libusb error codes.
#pragma once

#include "emu/control/CEmuFaultInjector.h"
#include "emu/control/CEmuTrafficLog.h"
#include "emu/core/CEmuCamera.h"

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ostxemu {

class CEmuUsbDevice {
public:
    // A handle as the device knows it: the owner token and the enumeration it opened.
    struct Handle {
        uint32_t uGeneration = 0;
    };

    CEmuUsbDevice(int iId, CEmuTraits traits, CEmuFaultInjector& faults, CEmuTrafficLog& log);
    CEmuUsbDevice(uint16_t uVendorId, uint16_t uProductId, CEmuFaultInjector& faults, CEmuTrafficLog& log);

    int Id() const { return m_iId; }
    bool IsCamera() const { return m_pCamera != nullptr; }
    bool Plugged() const;
    // Plugged, and not in the middle of enumerating again.
    bool OnBus() const;
    // Counts the device's appearances on the bus: a replug or a reset that makes it
    // enumerate again makes it a new device, and every older device object and handle dead.
    uint32_t Generation() const;
    int Speed() const;
    void DeviceDescriptor(libusb_device_descriptor* pDesc) const;
    bool HasEndpoint(uint8_t uEndpoint) const;
    // Whether the handle still reaches the device (plugged, and no new enumeration since).
    bool Reaches(const Handle& handle) const;

    // ---- libusb operations ----
    int Open(Handle& handle, uint32_t uListedGeneration);
    void Close(Handle& handle);
    int Claim(Handle& handle, int iInterface);
    int Release(Handle& handle, int iInterface);
    int Reset(Handle& handle);
    int ClearHalt(Handle& handle, uint8_t uEndpoint);
    int Control(Handle& handle, uint8_t uType, uint8_t uRequest, uint16_t uValue, uint16_t uIndex, uint8_t* pData,
                uint16_t uLength, unsigned int uTimeoutMs);
    int Bulk(Handle& handle, uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred,
             unsigned int uTimeoutMs);
    // A transfer without a time-out that ends, as a timed-out one does, once bCancelled
    // is set and WakeTransfers called: the kernel's view of an URB that its submitter
    // discards.
    int Bulk(Handle& handle, uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred,
             const std::atomic<bool>& bCancelled);
    void WakeTransfers();
    // Device descriptor and configuration descriptor as the device sends them.
    std::vector<uint8_t> Descriptors() const;

    // ---- control interface ----
    EmuCameraInfo Info() const;
    void SetPlugged(bool bPlugged);
    void SetSpeed(EEmuSpeed eSpeed);
    // Runs fn on the camera core under the device lock; a reader waiting for a frame
    // looks again afterwards (time may have moved, a trigger come).
    template <typename Fn>
    auto WithCamera(Fn fn)
    {
        Lock lock(m_mutex);
        auto result = fn(*m_pCamera);
        lock.unlock();
        m_cvData.notify_all();
        return result;
    }

private:
    using Lock = std::unique_lock<std::mutex>;
    // Where a waiting transfer gives up: its time-out, or the cancellation of its submitter.
    struct Limit {
        EmuClock::time_point tDeadline = EmuClock::time_point::max();
        const std::atomic<bool>* pbCancelled = nullptr;
        bool Reached() const { return (pbCancelled != nullptr && *pbCancelled) || EmuClock::now() >= tDeadline; }
    };
    struct QueuedResponse {
        std::vector<uint8_t> vecData;
        EmuClock::time_point tReady;
    };

    void DoDeviceDescriptor(libusb_device_descriptor* pDesc) const;
    int CheckHandle(const Handle& handle) const;
    uint32_t PacketSize() const;
    int DoControl(uint8_t uType, uint8_t uRequest, uint16_t uValue, uint16_t uIndex, uint8_t* pData, uint16_t uLength);
    int DoBulk(Handle& handle, uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred, const Limit& limit);
    int EndpointFault(uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred, const Limit& limit,
                      Lock& lock);
    int CommandOut(const uint8_t* pData, int iLength, int* pTransferred);
    int ResponseIn(uint8_t* pData, int iLength, int* pTransferred, const Limit& limit, Lock& lock);
    int ImageIn(uint8_t* pData, int iLength, int* pTransferred, const Limit& limit, Lock& lock);
    int StringDescriptor(uint8_t uIndex, uint8_t* pData, uint16_t uLength);
    bool ResponseReady(EmuClock::time_point tNow) const;
    void FlushEndpoints();
    void DoSetPlugged(bool bPlugged);
    void Log(EEmuTraffic eKind, uint8_t uEndpoint, uint32_t uLength, int iResult, uint32_t uTransferred,
             const uint8_t* pData = nullptr, size_t uDataBytes = 0, uint8_t uRequest = 0, uint16_t uValue = 0,
             uint16_t uIndex = 0);

    const int m_iId;
    std::unique_ptr<CEmuCamera> m_pCamera;
    const uint16_t m_uVendorId, m_uProductId;
    CEmuFaultInjector& m_faults;
    CEmuTrafficLog& m_log;

    mutable std::mutex m_mutex;
    std::condition_variable m_cvData;  // responses and frames arrive
    bool m_bPlugged = true;
    uint32_t m_uGeneration = 1;
    EmuClock::time_point m_tOnBus;  // when the enumeration of the current generation is done
    EEmuSpeed m_eSpeed = EEmuSpeed::High;
    const Handle* m_pClaimedBy = nullptr;
    bool m_abHalted[3] = {false, false, false};  // 0x01, 0x81, 0x82
    std::vector<uint8_t> m_vecPartialCommand;    // bytes of a command whose transfer timed out
    std::deque<QueuedResponse> m_deqResponses;
};

}  // namespace ostxemu
