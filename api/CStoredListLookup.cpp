#include "api/CStoredListLookup.h"

#include "api/CDeviceListLookup.h"
#include "device/CCamDeviceList.h"
#include "device/CKROCamDevice.h"

CStoredListLookup& CStoredListLookup::Instance()
{
    static CStoredListLookup s_lookup;
    return s_lookup;
}

CKROCamDevice* CStoredListLookup::Reserve(int32_t iHandle)
{
    CCamDeviceList* pList = CDeviceListLookup::GetStoredList();
    return pList ? pList->GetDevice(iHandle) : nullptr;
}

void CStoredListLookup::Release(CKROCamDevice* pDevice)
{
    CDeviceListLookup::Instance().Release(pDevice);
}
