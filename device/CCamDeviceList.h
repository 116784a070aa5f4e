// The process-wide table of open cameras: maps API handles to device objects and
// reserves a device for one API call at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ostrix.h"
#include <mutex>

class CKROCamDevice;

class CCamDeviceList {
public:
    static constexpr uint32_t s_uiSlotCount = 256;
    static constexpr uint32_t s_uiMaxSequence = 0x7FFFFE;

    // The list, created on first use; each call adds one reference.
    static CCamDeviceList* GetInstance();
    // Gives back one reference; the last one destroys the list.
    void Release();

    // Open the camera described and return its handle, or -1.
    int32_t AddDevice(device_info_t* pInfo);
    // Open through the engineering path (no capabilities); not counted as open.
    int32_t AddDeviceENG(device_info_t* pInfo);
    // A device object holding only the host adapter; not counted as open.
    int32_t OpenHostDriver(OSTXCONNECTION eType);

    // The device of this handle, reserved for the caller (who unlocks its
    // reservation lock), or null if no open camera has this handle or it stays
    // busy for 10 seconds.
    CKROCamDevice* GetDevice(int32_t iHandle);

    // Closes the camera of this handle. 0 when it was closed or the handle names
    // no open camera (stale handles never reach a camera opened later in the same
    // slot); -1 when the camera stayed busy for 20 seconds and is still open.
    // A thread waiting for a frame of the camera, which holds no reservation, is
    // woken as cancelled first.
    int32_t RemoveDevice(int32_t iHandle);

    // Devices added by AddDevice and not yet removed (engineering and host-only
    // devices are not counted, neither when added nor when removed).
    uint32_t GetOpenCount();

    // For listing without disturbing an adapter this process uses: the record
    // of the open fibre camera on that node, if any. rbInUse tells whether any
    // fibre device is open here (the host driver then serves that adapter
    // alone). Creates no list.
    static bool FindOpenFibreRecord(const wchar_t* pszPath, device_info_t& rRecord, bool& rbInUse);

private:
    enum class EOpenKind { Normal, Engineering };

    CCamDeviceList() = default;
    ~CCamDeviceList();
    CCamDeviceList(const CCamDeviceList&) = delete;
    CCamDeviceList& operator=(const CCamDeviceList&) = delete;

    int32_t DoAddDevice(device_info_t* pInfo, EOpenKind eKind);
    // Lowest slot neither occupied nor taken by an open in progress, or -1.
    int32_t FindFreeSlot() const;
    int32_t NextHandle(uint32_t uiSlot);

    static CCamDeviceList* m_pInstance;
    static uint64_t m_uiRefCount;

    std::mutex m_openLock;  // opens and closes, taken before the list lock
    std::mutex m_listLock;  // slots, sequence counter, open count
    uint32_t m_uiSequence = 0;
    std::array<std::unique_ptr<CKROCamDevice>, s_uiSlotCount> m_slots;
    std::array<bool, s_uiSlotCount> m_counted{};  // added by AddDevice
    std::array<bool, s_uiSlotCount> m_opening{};  // taken by an open in progress
    uint32_t m_uiOpenCount = 0;
};
