#include "device/CCamDeviceList.h"

#include <cwchar>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>

#include "common/CInterfaceLog.h"
#include "common/CWaitLimits.h"
#include "common/IOSWaitObject.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "device/CKROCamDeviceFactory.h"

namespace {
// Guards the singleton pointer and its reference count. A plain static mutex
// has no constructor to run at load time and outlives every list.
std::mutex s_instanceMutex;

// A thread waiting for a frame of the camera holds no reservation but its own
// reference to the connection's wait object: wake it as cancelled before the
// device and its connection go.
void CancelWaiters(CKROCamDevice& device)
{
    if (ICamDriverInterface* pConnection = device.GetConnection())
        if (std::shared_ptr<IOSWaitObject> pWait = pConnection->GetWaitObject())
            pWait->Signal(IOSWaitObject::SIGNAL_OSWAIT_CANCELLED);
}

const wchar_t* BoolText(bool b)
{
    return b ? L"TRUE" : L"FALSE";
}
}  // namespace

CCamDeviceList* CCamDeviceList::m_pInstance = nullptr;
uint64_t CCamDeviceList::m_uiRefCount = 0;

CCamDeviceList* CCamDeviceList::GetInstance()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (m_pInstance == nullptr) {
        m_pInstance = new (std::nothrow) CCamDeviceList;
        m_uiRefCount = m_pInstance ? 1 : 0;
        return m_pInstance;
    }
    ++m_uiRefCount;
    return m_pInstance;
}

void CCamDeviceList::Release()
{
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED\n", "Release");
    CCamDeviceList* pDestroy = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_instanceMutex);
        if (m_uiRefCount != 0 && --m_uiRefCount == 0) {
            pDestroy = m_pInstance;
            m_pInstance = nullptr;
        }
    }
    delete pDestroy;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING\n", "Release");
}

CCamDeviceList::~CCamDeviceList() = default;

bool CCamDeviceList::FindOpenFibreRecord(const wchar_t* pszPath, device_info_t& rRecord, bool& rbInUse)
{
    rbInUse = false;
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (m_pInstance == nullptr || pszPath == nullptr)
        return false;
    std::lock_guard<std::mutex> openGuard(m_pInstance->m_openLock);  // an open in progress ends first
    std::lock_guard<std::mutex> lock(m_pInstance->m_listLock);
    const size_t uiPathChars = std::size(rRecord.szDevicePath);
    for (const auto& pDevice : m_pInstance->m_slots) {
        if (!pDevice)
            continue;
        device_info_t info{};
        pDevice->GetDeviceInfo(&info);
        if (info.eConnType != OSTX_CONNECTION_FIBRE)
            continue;
        rbInUse = true;
        if (!pDevice->IsHostOnly() && std::wcsncmp(info.szDevicePath, pszPath, uiPathChars) == 0) {
            rRecord = info;
            return true;
        }
    }
    return false;
}

uint32_t CCamDeviceList::GetOpenCount()
{
    std::unique_lock<std::mutex> lock(m_listLock);
    return m_uiOpenCount;
}

int32_t CCamDeviceList::FindFreeSlot() const
{
    for (uint32_t i = 0; i < s_uiSlotCount; ++i)
        if (!m_slots[i] && !m_opening[i])
            return static_cast<int32_t>(i);
    return -1;
}

int32_t CCamDeviceList::NextHandle(uint32_t uiSlot)
{
    const uint32_t uiNext = m_uiSequence + 1;
    if (uiNext > s_uiMaxSequence) {
        m_uiSequence = 0;
        return static_cast<int32_t>(uiSlot);
    }
    m_uiSequence = uiNext;
    return static_cast<int32_t>((m_uiSequence << 8) | uiSlot);
}

int32_t CCamDeviceList::AddDevice(device_info_t* pInfo)
{
    return DoAddDevice(pInfo, EOpenKind::Normal);
}

int32_t CCamDeviceList::AddDeviceENG(device_info_t* pInfo)
{
    return DoAddDevice(pInfo, EOpenKind::Engineering);
}

int32_t CCamDeviceList::DoAddDevice(device_info_t* pInfo, EOpenKind eKind)
{
    if (pInfo == nullptr)
        return -1;
    // One open or close at a time: a USB open claims other cameras while it
    // looks for its own, and a reopen must find the camera released.
    std::lock_guard<std::mutex> openGuard(m_openLock);
    std::unique_ptr<CKROCamDevice> pDevice;
    int32_t iSlot = -1;
    int32_t iHandle = -1;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        iSlot = FindFreeSlot();
        if (iSlot < 0)
            return -1;
        pDevice = CKROCamDeviceFactory::Create(pInfo->uiPID);
        if (!pDevice)
            return -1;
        iHandle = NextHandle(static_cast<uint32_t>(iSlot));
        m_opening[iSlot] = true;
    }
    // The camera is opened without the list lock, so that lookups of other
    // cameras go on meanwhile; the slot stays taken.
    struct SSlotRelease {
        CCamDeviceList& list;
        int32_t iSlot;
        ~SSlotRelease()
        {
            std::lock_guard<std::mutex> lock(list.m_listLock);
            list.m_opening[iSlot] = false;
        }
    };
    bool bOpen = false;
    {
        SSlotRelease release{*this, iSlot};
        bOpen = eKind == EOpenKind::Normal ? pDevice->OpenNewDevice(pInfo, static_cast<uint32_t>(iHandle))
                                           : pDevice->OpenNewDeviceENG(pInfo, static_cast<uint32_t>(iHandle));
        if (bOpen) {
            std::lock_guard<std::mutex> lock(m_listLock);
            m_slots[iSlot] = std::move(pDevice);
            m_counted[iSlot] = eKind == EOpenKind::Normal;
            if (m_counted[iSlot])
                ++m_uiOpenCount;
        }
    }
    return bOpen ? iHandle : -1;  // a device that did not open goes with pDevice
}

int32_t CCamDeviceList::OpenHostDriver(OSTXCONNECTION eType)
{
    if (eType != OSTX_CONNECTION_FIBRE)
        return -1;
    std::lock_guard<std::mutex> openGuard(m_openLock);
    std::unique_lock<std::mutex> lock(m_listLock);
    const int32_t iSlot = FindFreeSlot();
    if (iSlot < 0)
        return -1;
    std::unique_ptr<CKROCamDevice> pDevice(new (std::nothrow) CKROCamDevice(eType));
    if (!pDevice || !pDevice->IsOpen())
        return -1;
    const int32_t iHandle = NextHandle(static_cast<uint32_t>(iSlot));
    pDevice->SetHandle(iHandle);
    m_slots[iSlot] = std::move(pDevice);
    return iHandle;
}

CKROCamDevice* CCamDeviceList::GetDevice(int32_t iHandle)
{
    std::unique_lock<std::mutex> lock(m_listLock);
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED: iHandle %d\n", "GetDevice", iHandle);
    const uint64_t uiStart = utilTimeGetMS();
    const uint32_t uiSlot = static_cast<uint32_t>(iHandle) & 0xFF;
    CKROCamDevice* pFound = nullptr;
    // A negative handle was never issued; its low byte must not select a slot.
    while (iHandle >= 0) {
        CKROCamDevice* pDevice = m_slots[uiSlot].get();
        if (!pDevice || utilTimeDiff(uiStart, utilTimeGetMS()) > CWaitLimits::GetMS(CWaitLimits::LIMIT_LOOKUP) ||
            !pDevice->IsHandle(iHandle))
            break;
        if (pDevice->GetReservationLock().lockNoWait()) {
            pFound = pDevice;
            break;
        }
        // Let a closer or another caller waiting for the list lock in.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING: iHandle= %d, bReserved= %S, index %d\n", "GetDevice", iHandle,
                         BoolText(pFound != nullptr), uiSlot);
    return pFound;
}

int32_t CCamDeviceList::RemoveDevice(int32_t iHandle)
{
    std::lock_guard<std::mutex> openGuard(m_openLock);
    std::unique_lock<std::mutex> lock(m_listLock);
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED: iHandle= %d\n", "RemoveDevice", iHandle);
    const uint64_t uiStart = utilTimeGetMS();
    const uint32_t uiSlot = static_cast<uint32_t>(iHandle) & 0xFF;
    int32_t iResult = 0;
    bool bDeleted = false;
    // Only the camera this handle was issued for is closed.
    while (iHandle >= 0 && m_slots[uiSlot] && m_slots[uiSlot]->IsHandle(iHandle)) {
        if (utilTimeDiff(uiStart, utilTimeGetMS()) > CWaitLimits::GetMS(CWaitLimits::LIMIT_CLOSE)) {
            iResult = -1;
            break;
        }
        CMutexAL_dll& reservation = m_slots[uiSlot]->GetReservationLock();
        if (reservation.lockNoWait()) {
            CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: Deleting device index %d\n", "RemoveDevice", uiSlot);
            reservation.unlock();
            if (m_counted[uiSlot])
                --m_uiOpenCount;
            m_counted[uiSlot] = false;
            CancelWaiters(*m_slots[uiSlot]);
            m_slots[uiSlot].reset();
            bDeleted = true;
            break;
        }
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING: bReserved= %S\n", "RemoveDevice", BoolText(bDeleted));
    return iResult;
}
