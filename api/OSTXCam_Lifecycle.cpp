// Camera lifecycle entry points: listing, open, close, identity, versions and
// host serial numbers; and the capabilities query of the sensor family.
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "device/CCamDeviceList.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {
// Room passed for each version text, terminator included. The arrays in device_version_t must hold
// at least this many characters, because the writers below are told this size and not the arrays'
// own.
constexpr size_t s_uiVersionChars = 32;

// A caller record is read only within its arrays: an unterminated text is
// refused, and a fibre record may name nothing but the host adapter's nodes.
bool IsTerminated(const wchar_t* pText, size_t uiChars)
{
    // The search stops after uiChars characters, so a text with no terminator is found out without
    // reading past its array, which wcslen could do.
    return wmemchr(pText, L'\0', uiChars) != nullptr;
}

bool IsHostAdapterPath(const wchar_t* pPath)
{
    // wcsncmp stops at the end of a shorter path, so a path that is only part of the prefix is
    // refused without reading beyond its terminator.
    static const wchar_t s_szPrefix[] = L"/dev/kropcie_cam";
    const size_t uiPrefix = wcslen(s_szPrefix);
    if (wcsncmp(pPath, s_szPrefix, uiPrefix) != 0)
        return false;
    // One to three digits must follow and nothing else. A path ending in cam0 or cam999 passes;
    // the bare prefix fails with a count of 0, cam1234 with a count of 4, and cam1/x at the slash.
    size_t uiDigits = 0;
    for (const wchar_t* p = pPath + uiPrefix; *p; ++p, ++uiDigits)
        if (*p < L'0' || *p > L'9')
            return false;
    return uiDigits >= 1 && uiDigits <= 3;
}

bool IsUsableRecord(const device_info_t& info)
{
    // These checks come first because IsHostAdapterPath and the later dump walk the texts up to
    // their terminators. The counts must match the array sizes in device_info_t.
    if (!IsTerminated(info.szFriendlyName, 256) || !IsTerminated(info.szSerialNumber, 256) ||
        !IsTerminated(info.szDevicePath, 1024))
        return false;
    // A USB record passes whatever its path says; only a fibre record has its path checked. A
    // connection type other than these two is refused.
    switch (RawValue(info.eConnType)) {
    case OSTX_CONNECTION_USB: return true;
    case OSTX_CONNECTION_FIBRE: return IsHostAdapterPath(info.szDevicePath);
    default: return false;
    }
}

// The record's texts must be terminated, since %S reads on until it meets a terminator.
// OSTXCam_Open therefore calls this only after IsUsableRecord has accepted the record.
void DumpDeviceInfo(const device_info_t& info)
{
    static const char s_szName[] = "FSTATIC_DumpDeviceInfo";
    OSTXDebug_Write(OSTX_LOG_DEBUG, L"%s: %S, %S\n", s_szName, info.szFriendlyName, info.szSerialNumber);
    OSTXDebug_Write(OSTX_LOG_DEBUG, L"%s: Device Path: %S\n", s_szName, info.szDevicePath);
    OSTXDebug_Write(OSTX_LOG_DEBUG, L"%s: eConnType: %d, speed: %d\n", s_szName, RawValue(info.eConnType),
                    RawValue(info.eUSBSpeed));
    OSTXDebug_Write(OSTX_LOG_DEBUG, L"%s: VID: 0x%x, PID: 0x%x\n", s_szName, info.uiVID, info.uiPID);
}

// The controller version registers and the result of the last read.
int32_t ReadControllerVersion(CKROCamDevice& device, wchar_t* pText)
{
    uint32_t uiHigh = 0, uiHighAgain = 0, uiLow = 0;
    const int32_t iHigh = device.Read8051Reg(ControllerReg::kVersionHigh, &uiHigh);
    const int32_t iHighAgain = device.Read8051Reg(ControllerReg::kVersionHigh, &uiHighAgain);
    const int32_t iLow = device.Read8051Reg(ControllerReg::kVersionLow, &uiLow);
    // The text uses the second of the two high reads and is written only if both succeeded. A high
    // value of 0x12 and a low value of 0x34 give 0x1234; the masks keep the result within 16 bits.
    if (iHigh >= 0 && iHighAgain >= 0)
        swprintf(pText, s_uiVersionChars, L"0x%x", ((uiHighAgain << 8) & 0xFFFF) | (uiLow & 0xFF));
    return iLow;
}
// Identity versions of the camera. Every step runs, so that each field the
// camera gives is filled; the result is the first failure, or the last
// step's result.
int32_t ReadVersions(CKROCamDevice& device, device_version_t& version)
{
    int32_t iResult = device.GetHardwareVersion(version.szHardwareVersion, s_uiVersionChars);
    // The firmware command is sent only when the hardware version was read. The controller and
    // host steps further down do not depend on this result.
    if (iResult >= 0) {
        uint8_t command[2] = {0x02, 0x0A};
        uint8_t answer[4] = {};
        // Passed in as the room in answer and compared afterwards as the number of bytes received.
        // Four bytes 1, 2, 3, 4 become the text 1.2.3.4.
        uint32_t uiAnswer = sizeof answer;
        iResult = device.SendRecvCommand(command, sizeof command, answer, &uiAnswer);
        if (iResult >= 0 && uiAnswer < sizeof answer)
            iResult = -1;  // a short answer carries no version
        if (iResult >= 0)
            swprintf(version.szFirmwareVersion, s_uiVersionChars, L"%d.%d.%d.%d", answer[0], answer[1], answer[2],
                     answer[3]);
    }
    // The FTM camera has no controller; an engineering open reads no capabilities.
    if (device.GetDeviceType() != OSTXDEV_FTM_CAMERA && !device.IsEngineeringOpen()) {
        const int32_t iController = ReadControllerVersion(device, version.szControllerVersion);
        // The controller's result replaces only a success, so an earlier failure is still the one
        // reported.
        if (iResult >= 0)
            iResult = iController;
    }
    // Runs whatever the earlier steps gave, and has no effect on the result.
    device.GetHostHardwareVersion(version.szHostHardwareVersion, s_uiVersionChars);
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXCam_GetCameraList(device_info_t* pDeviceInfo, uint32_t* pNumDevices)
{
    // Taken outside the lambda, because __func__ inside it would name the lambda's call operator
    // instead of the entry point.
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        CEntryPoint::Trace(pName, L"%s: ENTERED: pDeviceInfo= 0x%p, *pNumDevices= 0x%x\n",
                           static_cast<void*>(pDeviceInfo), pNumDevices ? *pNumDevices : 0u);
        // Enumeration needs no open camera and no device list.
        int32_t iResult = -1;
        {
            // The temporary device lives only for this inner block and is destroyed before the
            // leaving trace. If the allocation fails, iResult stays -1.
            std::unique_ptr<CKROCamDevice> pLister(new (std::nothrow) CKROCamDevice);
            if (pLister)
                iResult = pLister->GetAvailableDeviceList(pDeviceInfo, pNumDevices);
        }
        CEntryPoint::Trace(pName, L"%s: LEAVING: *pNumDevices= 0x%x, iResult= %d\n", pNumDevices ? *pNumDevices : 0u,
                           iResult);
        return iResult;
    });
}

int32_t OSTXCam_Open(device_info_t* pDevInfo, int32_t* pHandle)
{
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        CEntryPoint::Trace(pName, L"%s: ENTERED: pDevInfo= 0x%p, pHandle= 0x%p\n", static_cast<void*>(pDevInfo),
                           static_cast<void*>(pHandle));
        if (!CEntryPoint::Given(pDevInfo, pHandle))
            return -1;
        *pHandle = -1;
        // *pHandle is already -1 at this point, so a refused record does not leave an old handle
        // value with the caller.
        if (!IsUsableRecord(*pDevInfo))
            return -1;
        DumpDeviceInfo(*pDevInfo);
        int32_t iResult = -1;
        CCamDeviceList* pList = CDeviceListLookup::GetStoredList();
        if (pList == nullptr)
            pList = CDeviceListLookup::ObtainList();
        if (pList != nullptr) {
            // The result doubles as the handle: zero or more is the new camera's handle, a
            // negative value the failure. A successful open therefore returns the handle, not
            // plain 0.
            iResult = pList->AddDevice(pDevInfo);
            *pHandle = iResult;
            if (CKROCamDevice* pDevice = iResult >= 0 ? pList->GetDevice(iResult) : nullptr) {
                // adopt_lock takes over a lock that this thread must already hold, so GetDevice
                // has to return with the reservation lock taken. The guard only releases it at the
                // end of the block; locking here as well would take it a second time.
                std::unique_lock<CMutexAL_dll> reserved(pDevice->GetReservationLock(), std::adopt_lock);
                // Neutral merge reference frames of the sensor size; the software
                // merge builds them when it first needs them.
                const camera_capabilities_t& caps = pDevice->GetCapabilities().GetRecord();
                // Value-initialised, so every member other than the width and height set below is
                // zero or null.
                ref_frames_t frames{};
                frames.uiWidth = caps.uiMaxWidth;
                frames.uiHeight = caps.uiMaxHeight;
                pDevice->AlgoSetHardwareReferenceFrames(&frames);
            }
        }
        // Dumped a second time because AddDevice receives the record through a non-const pointer;
        // this shows it as that call left it.
        DumpDeviceInfo(*pDevInfo);
        CEntryPoint::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXCam_Close(int32_t iHandle)
{
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        CEntryPoint::Entered(pName, iHandle);
        // Stays 0 when there is no list, so closing then counts as success.
        int32_t iResult = 0;
        if (CCamDeviceList* pList = CDeviceListLookup::ObtainList()) {
            iResult = pList->RemoveDevice(iHandle);
            // Checked whatever RemoveDevice returned. With no camera left open, the stored pointer
            // is cleared before the list is released, so that the lookup does not keep pointing to
            // a list already given up.
            if (pList->GetOpenCount() == 0) {
                CDeviceListLookup::ClearStoredList();
                pList->Release();
            }
        }
        CEntryPoint::Trace(pName, CEntryPoint::s_szLeaving);
        return iResult;
    });
}

int32_t OSTXCam_GetDeviceInfo(int32_t iHandle, device_info_t* pDeviceInfo)
{
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        CEntryPoint::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pDeviceInfo= 0x%p\n", iHandle,
                           static_cast<void*>(pDeviceInfo));
        if (!CEntryPoint::Given(pDeviceInfo))
            return -1;
        // Done before the camera is looked up, so a bad handle leaves a cleared record and not the
        // caller's old contents.
        CEntryPoint::Clear(pDeviceInfo);
        const int32_t iResult =
            CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
                device.GetDeviceInfo(pDeviceInfo);
                // Filling the record reports no failure of its own; a negative result comes from
                // WithCamera.
                return 0;
            });
        CEntryPoint::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXCam_GetDeviceVersion(int32_t iHandle, device_version_t* pVersion)
{
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        CEntryPoint::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pVersion= 0x%p\n", iHandle,
                           static_cast<void*>(pVersion));
        if (!CEntryPoint::Given(pVersion))
            return -1;
        // ReadVersions can fail partway, and the fields it did not reach then keep this cleared
        // state.
        CEntryPoint::Clear(pVersion);
        const int32_t iResult =
            CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle,
                                    [&](CKROCamDevice& device) { return ReadVersions(device, *pVersion); });
        CEntryPoint::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXCam_GetHostSerialNumbers(int32_t iHandle, wchar_t* pFirst, wchar_t* pSecond, uint32_t uiLength)
{
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        // No room even for a terminator: nothing can be written.
        if (uiLength == 0)
            return -1;
        return CEntryPoint::OnCamera(pName, iHandle, CDeviceListLookup::Instance(), [&](CKROCamDevice& device) {
            // The one length serves both buffers, so each must have room for uiLength characters.
            return device.GetHostSerialNumbers(pFirst, pSecond, uiLength);
        });
    });
}

int32_t OSTXSensor_GetCapabilities(int32_t iHandle, camera_capabilities_t* pCap, uint32_t* pCapLength)
{
    const char* const pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        if (!CEntryPoint::Given(pCap, pCapLength))
            return -1;
        CEntryPoint::Entered(pName, iHandle);
        const int32_t iResult =
            CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
                return device.GetDeviceCapabilities(pCap, pCapLength);
            });
        // *pCapLength is read after the call, so the trace shows the length as the device left it.
        // The pointer check above makes this read possible even when the call failed.
        CEntryPoint::Trace(pName, L"%s: LEAVING: iHandle= 0x%x, pCap= 0x%p, *pCapLength= 0x%x, iResult= %d\n", iHandle,
                           static_cast<void*>(pCap), *pCapLength, iResult);
        return iResult;
    });
}

}  // extern "C"
