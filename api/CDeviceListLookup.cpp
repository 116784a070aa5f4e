/*
 * Reaches cameras through the device list singleton and keeps its pointer in an atomic, so that
 * later calls can read it without another GetInstance; a reserved camera comes back with its
 * reservation lock held.
 */
#include "api/CDeviceListLookup.h"

#include "device/CCamDeviceList.h"
#include "device/CKROCamDevice.h"

std::atomic<CCamDeviceList*> CDeviceListLookup::s_pUsbOpenedDevices{nullptr};

CDeviceListLookup& CDeviceListLookup::Instance()
{
    static CDeviceListLookup s_lookup;
    return s_lookup;
}

CCamDeviceList* CDeviceListLookup::ObtainList()
{
    CCamDeviceList* pList = CCamDeviceList::GetInstance();
    s_pUsbOpenedDevices.store(pList);
    return pList;
}

CCamDeviceList* CDeviceListLookup::GetStoredList()
{
    return s_pUsbOpenedDevices.load();
}

void CDeviceListLookup::ClearStoredList()
{
    s_pUsbOpenedDevices.store(nullptr);
}

CKROCamDevice* CDeviceListLookup::Reserve(int32_t iHandle)
{
    CCamDeviceList* pList = ObtainList();
    return pList ? pList->GetDevice(iHandle) : nullptr;
}

void CDeviceListLookup::Release(CKROCamDevice* pDevice)
{
    // Pairs with one successful Reserve, on the thread that made it.
    pDevice->GetReservationLock().unlock();
}
