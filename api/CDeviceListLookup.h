// CDeviceListLookup: the entry points' way to the cameras, through the device
// list. It also keeps the interface's pointer to the list, which the stream and
// raw frame entry points use without obtaining the list themselves.
#pragma once

#include <atomic>

#include "api/IDeviceLookup.h"

class CCamDeviceList;
class CKROCamDevice;

class CDeviceListLookup : public IDeviceLookup<CKROCamDevice> {
public:
    // The lookup every camera entry point uses.
    static CDeviceListLookup& Instance();

    // Obtains the list (one more reference), stores and returns it; null when
    // it cannot be created.
    static CCamDeviceList* ObtainList();
    // The list as last stored, without obtaining it; null until then and
    // after the last camera was closed.
    static CCamDeviceList* GetStoredList();
    static void ClearStoredList();

    // Obtains the list and reserves the camera of this handle there.
    CKROCamDevice* Reserve(int32_t iHandle) override;
    void Release(CKROCamDevice* pDevice) override;

private:
    CDeviceListLookup() = default;

    static std::atomic<CCamDeviceList*> s_pUsbOpenedDevices;
};
