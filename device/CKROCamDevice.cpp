// Construction, the three kinds of open, listing, identity and the
// capabilities query of an open.
#include "device/CKROCamDevice.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/CAlgo.h"
#include "algo/CCameraNVMergeSettings.h"
#include "algo/CDeviceGainTablesFactory.h"
#include "algo/CStacker.h"
#include "algo/IDeviceGainTables.h"
#include "common/CLog.h"
#include "common/IOSWaitObject.h"
#include "common/util.h"
#include "connection/CCamDriverInterfaceFactory.h"
#include "device/CCamDeviceList.h"
#include "device/CConnectionFrameSource.h"
#include "device/CNVStorageInterface.h"
#include "device/KROCamRegisters.h"
#include "streaming/IDiskStreamer.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;

constexpr uint32_t kFpga = FpgaReg::kDeviceId;
// Stands in for a handle in the constructor, which runs before CCamDeviceList issues one and
// stores it through SetHandle.
constexpr uint32_t kHostOnlyTag = 111;
// Smallest number of bytes requested for an identity text, even when the camera announces fewer.
constexpr uint32_t kMinNameCapacity = 128;
// Caller records are printed only up to the end of their path array.
constexpr int kPathChars = static_cast<int>(sizeof(device_info_t::szDevicePath) / sizeof(wchar_t));

// The identity strings the camera is asked for: a length, then the text with
// two bytes per character.
struct CIdentityQuery {
    uint8_t uiLengthCommand;
    uint8_t uiTextCommand;
    // Takes the caller's name only, while the capacity message also takes the room available and
    // then the size needed; the order of arguments must match.
    const wchar_t* pszLengthError;
    const wchar_t* pszCapacityError;
    // Set only for the friendly name, because the trace messages in QueryIdentityString name that
    // string.
    bool bTrace;
};

constexpr CIdentityQuery kFriendlyNameQuery = {
    0x15, 0x16, L"%s: ERROR: Unable to get Friendly Name length!\n",
    L"%s: ERROR: buffer not large enough for Friendly Name: got %d, need %d\n", true};
constexpr CIdentityQuery kSerialNumberQuery = {
    0x17, 0x18, L"%s: ERROR: Unable to get Serial Number length!\n",
    L"%s: ERROR: buffer not large enough for Serial Number: got %d, need %d\n", false};

}  // namespace

// The stacker keeps working through the raw CAlgo pointer it gets here, so m_pAlgo has to be
// declared before m_pStacker: members are initialised in declaration order, not in the order
// written.
CKROCamDevice::CKROCamDevice()
    : m_pResponseBuffer(std::make_unique<uint8_t[]>(256)), m_pLog(CLog::getInstance()),
      m_pAlgo(std::make_unique<CAlgo>()), m_pStacker(std::make_unique<CStacker>(m_pAlgo.get()))
{}

// Builds a device with only the host adapter behind it. A failure shows only as IsOpen() being
// false, which CCamDeviceList::OpenHostDriver tests before it keeps the object.
CKROCamDevice::CKROCamDevice(OSTXCONNECTION eType) : CKROCamDevice()
{
    m_pConnection.reset(CCamDriverInterfaceFactory::ICamDriverInterface_Create(eType));
    m_bOpen = m_bHostOnly = m_pConnection && m_pConnection->OpenHostDriver(kHostOnlyTag);
    m_deviceInfo = device_info_t{};
    m_deviceInfo.eConnType = eType;
}

CKROCamDevice::~CKROCamDevice()
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED\n", "~CKROCamDevice");
    {
        // Keeps image operations that take this lock out while the connection and the algorithm
        // objects are taken down.
        CLock lock(m_mtxImage);
        DestroyConnection();
        m_pGainTables.reset();
        // The stacker gives its frames back through the facade, so it goes
        // first.
        m_pStacker.reset();
        m_pAlgo->DeInitialize();
        m_pAlgo.reset();
        m_pResponseBuffer.reset();
    }
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING\n", "~CKROCamDevice");
}

void CKROCamDevice::DestroyConnection()
{
    if (!m_pConnection)
        return;
    // A streamer thread that could not be stopped still reads the connection:
    // it is left to it rather than closed under it.
    if (!DoStreamerDeInitialize()) {
        m_pConnection.release();
        return;
    }
    // A receiver waiting for a frame holds its own reference to the wait
    // object; it wakes as cancelled instead of waiting on a closed camera.
    if (std::shared_ptr<IOSWaitObject> pWait = m_pConnection->GetWaitObject())
        pWait->Signal(IOSWaitObject::SIGNAL_OSWAIT_CANCELLED);
    m_pConnection->CloseDevice();
    m_pConnection.reset();
}

bool CKROCamDevice::OpenNewDevice(device_info_t* pInfo, uint32_t uiHandle)
{
    if (!pInfo)
        return false;
    CLock commandLock(m_mtxCommand);
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED\n", __func__);
    // Worked on as a copy: the caller may hand in this device's own record,
    // which the open clears.
    device_info_t request = *pInfo;
    {
        CLock imageLock(m_mtxImage);
        DestroyConnection();
        m_bOpen = m_bHostOnly = false;
        m_pConnection.reset(CCamDriverInterfaceFactory::ICamDriverInterface_Create(request.eConnType));
        m_deviceInfo = device_info_t{};
    }
    if (m_pConnection) {
        m_bOpen = m_pConnection->OpenNewDevice(&request, uiHandle);
        if (!m_bOpen) {
            CLock imageLock(m_mtxImage);
            m_pConnection.reset();
        }
    }
    if (m_bOpen) {
        *pInfo = request;
        m_deviceInfo = request;
        m_iHandle = static_cast<int32_t>(uiHandle);
        m_bEngineeringOpen = false;
        if (GetCameraCapabilities(m_pConnection.get()) < 0) {
            m_pLog->log(CLOG_TRACE,
                        L"%s: Failed to get Camera Capabilities. Make sure Camera Firmware and API revisions are "
                        L"compatible.\n",
                        __func__);
            m_pConnection->CloseDevice();
            m_bOpen = false;
        }
    }
    if (m_bOpen) {
        const uint32_t uiType = GetDeviceType();
        uint32_t uiBlock = 16;
        if (uiType == OSTXDEV_GSENSE400)
            uiBlock = (m_uiFpgaVersion & 0x7FFFFF00) != 0 ? 16 : 4;
        else if (uiType == OSTXDEV_GSENSE2020)
            uiBlock = (m_uiFpgaVersion & 0x7FFFFFFF) > 14 ? 16 : 4;
        m_pConnection->SetImageUSBTransferBlockMin(uiBlock);
        DoResetImageDataPath(m_pConnection.get(), true);
        ValidateDDRBypass();
        DoUpdateImagePipeTransferTimeout();
        const SRegField& burstOff = FpgaReg::kBurstModeDisable;
        DoRMWDeviceReg(m_pConnection.get(), kFpga, burstOff.uiReg, 0, burstOff.Mask());
    }
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING\n", __func__);
    return m_bOpen;
}

// Opens the camera without asking for capabilities, building gain tables or resetting the image
// path. On a newly created object the capabilities record therefore stays all zero, and code that
// depends on the device type finds none.
bool CKROCamDevice::OpenNewDeviceENG(device_info_t* pInfo, uint32_t uiHandle)
{
    if (!pInfo)
        return false;
    CLock commandLock(m_mtxCommand);
    device_info_t request = *pInfo;
    {
        CLock imageLock(m_mtxImage);
        DestroyConnection();
        m_bOpen = m_bHostOnly = false;
        m_pConnection.reset(CCamDriverInterfaceFactory::ICamDriverInterface_Create(request.eConnType));
        m_deviceInfo = device_info_t{};
    }
    if (!m_pConnection)
        return false;
    m_bOpen = m_pConnection->OpenNewDevice(&request, uiHandle);
    if (!m_bOpen) {
        CLock imageLock(m_mtxImage);
        m_pConnection.reset();
        return false;
    }
    *pInfo = request;
    m_deviceInfo = request;
    m_iHandle = static_cast<int32_t>(uiHandle);
    m_bEngineeringOpen = true;
    return true;
}

// Opens only the host side of a connection. No camera is contacted, so m_deviceInfo stays cleared
// and no capabilities are read.
bool CKROCamDevice::OpenHostDriver(OSTXCONNECTION eType, uint32_t uiHandle)
{
    CLock commandLock(m_mtxCommand);
    {
        CLock imageLock(m_mtxImage);
        DestroyConnection();
        m_bOpen = m_bHostOnly = false;
        m_pConnection.reset(CCamDriverInterfaceFactory::ICamDriverInterface_Create(eType));
        m_deviceInfo = device_info_t{};
    }
    if (!m_pConnection)
        return false;
    m_bOpen = m_pConnection->OpenHostDriver(uiHandle);
    if (m_bOpen) {
        m_iHandle = static_cast<int32_t>(uiHandle);
        m_bHostOnly = true;
    } else {
        CLock imageLock(m_mtxImage);
        m_pConnection.reset();
    }
    return m_bOpen;
}

// Asks for the record length (02 02), the record (02 03) and, if the record names one, the binning
// table (02 14), then loads the stored settings, gain tables and FPGA version. An early error
// skips the steps that need its data but does not return at once: iResult carries it to the end,
// and a negative result makes OpenNewDevice close the camera.
int32_t CKROCamDevice::GetCameraCapabilities(ICamDriverInterface* pConn)
{
    if (!pConn)
        return -1;
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED", __func__);
    m_iCapParseResult = 0;
    m_pLog->log(CLOG_DEBUG, L"%s: Asking for capabilities length...", __func__);

    int32_t iResult = 0;
    uint8_t cmd[2] = {0x02, 0x02};
    uint8_t lengthAnswer[4] = {};
    uint32_t uiRx = sizeof(lengthAnswer);
    iResult = pConn->SendRecvCommand(cmd, sizeof(cmd), lengthAnswer, &uiRx);
    if (iResult >= 0 && uiRx < sizeof(lengthAnswer))
        iResult = -1;  // a short length answer carries no length
    if (iResult < 0) {
        m_pLog->log(CLOG_ERROR, L"%s: Error getting cpabilities length", __func__);
        m_pLog->log(CLOG_ERROR, L"%s: Error obtaining capabilities?", __func__);
    } else {
        const uint32_t uiLength = utilBufToUint32(lengthAnswer, false);
        m_pLog->log(CLOG_DEBUG, L"%s: Got capabilities length %d.", __func__, uiLength);
        // The returned capacity is below uiLength only when the length was refused or could not be
        // allocated; reading the record anyway would overrun the buffer.
        if (uiLength > m_capabilities.SetCapBufferSize(uiLength)) {
            m_pLog->log(CLOG_ERROR, L"%s: Error setting cap buffer to %d?", __func__, uiLength);
            m_pLog->log(CLOG_ERROR, L"%s: Error obtaining capabilities?", __func__);
            iResult = -1;
        } else {
            cmd[1] = 0x03;
            // Goes in as the room in the raw buffer and comes back as the bytes received, which is
            // what ParseBuffer must be given.
            uiRx = uiLength;
            iResult = pConn->SendRecvCommand(cmd, sizeof(cmd), m_capabilities.GetRawBuffer(), &uiRx);
            if (iResult < 0) {
                m_pLog->log(CLOG_ERROR, L"%s: Error sendrecv on get capabilities of length %d.", __func__, uiLength);
                m_pLog->log(CLOG_ERROR, L"%s: Error obtaining capabilities?", __func__);
            } else {
                // The parse result is only recorded in m_iCapParseResult; it does not change
                // iResult.
                m_iCapParseResult = m_capabilities.ParseBuffer(nullptr, uiRx);
                // Has to follow ParseBuffer, which supplies the table size. Zero means no table,
                // and the 02 14 query is then left out.
                const uint32_t uiTableSize = m_capabilities.SetBinningTableBufferSize();
                if (uiTableSize != 0) {
                    cmd[1] = 0x14;
                    uiRx = uiTableSize;
                    iResult = pConn->SendRecvCommand(cmd, sizeof(cmd), m_capabilities.GetBinningTable(), &uiRx);
                    if (iResult < 0)
                        m_pLog->log(CLOG_ERROR, L"%s: Error obtaining Binning Table?", __func__);
                }
            }
        }
    }

    // The call's result is not used, so the flag stays false unless the call sets it.
    bool bBsi = false;
    DoIsBackSideIlluminated(bBsi);
    gain_type_info_t gainTypeInfo{GetDeviceType(), bBsi};
    // Keeps its default state when an earlier step failed, and is still handed to the gain table
    // factory below.
    CCameraNVMergeSettings mergeSettings;
    if (iResult >= 0) {
        // The storage object starts zeroed, so a failed read leaves zeros.
        auto pStorage = std::make_unique<CNVStorageInterface>();
        pStorage->ReadNVData(pConn, 0);
        iResult = mergeSettings.Initialize(pStorage->GetData(), CNVStorageInterface::kDataBufferBytes);
        if (iResult >= 0)
            iResult = m_pAlgo->Initialize(gainTypeInfo, &mergeSettings);
    }
    // Runs even after an error, so tables left from an earlier open are replaced in every case.
    m_pGainTables.reset(CDeviceGainTablesFactory::IDeviceGainTables_Create(gainTypeInfo, &mergeSettings));
    if (!m_pGainTables) {
        m_pLog->log(CLOG_ERROR, L"%s: Unable to create gain tables for device type 0x%x. Is it supported?", __func__,
                    gainTypeInfo.uiDeviceType);
        iResult = -1;
    } else {
        // Must come after parsing, which would overwrite the adjusted counts.
        m_capabilities.CapAdjustGainTableSize(m_pGainTables.get());
        if (iResult >= 0)
            iResult = DoReadDeviceReg(pConn, kFpga, FpgaReg::kFpgaVersion, &m_uiFpgaVersion);
    }
    m_pLog->log(CLOG_INFO, L"%s: Device Type: 0x%08x, FPGA: 0x%08x", __func__, GetDeviceType(), m_uiFpgaVersion);
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d", __func__, iResult);
    return iResult;
}

// ---- Listing -------------------------------------------------------------------

int32_t CKROCamDevice::GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount)
{
    if (!pList || !puiCount)
        return -1;
    if (*puiCount == 0)
        return 0;
    uint32_t uiUsb = 0;
    {
        std::unique_ptr<ICamDriverInterface> pUsb(
            CCamDriverInterfaceFactory::ICamDriverInterface_Create(OSTX_CONNECTION_USB));
        if (pUsb) {
            uiUsb = *puiCount;
            if (pUsb->GetAvailableDeviceList(pList, &uiUsb) < 0)
                uiUsb = 0;
        }
    }
    uint32_t uiFibre = 0;
    std::unique_ptr<ICamDriverInterface> pFibre(
        CCamDriverInterfaceFactory::ICamDriverInterface_Create(OSTX_CONNECTION_FIBRE));
    const uint32_t uiLeft = *puiCount - uiUsb;
    if (pFibre && uiLeft > 0) {
        // Records for as many adapters as the caller has room for, made
        // for this listing only.
        uint32_t uiFound = std::min(uiLeft, kFibreListingEntries);
        std::vector<device_info_t> fibreListing(uiFound);
        if (pFibre->GetAvailableDeviceList(fibreListing.data(), &uiFound) > 0) {
            uiFound = std::min({uiFound, uiLeft, kFibreListingEntries});
            for (uint32_t i = 0; i < uiFound; ++i) {
                // An adapter this process uses is neither opened nor reset:
                // its camera is listed from the open device's record.
                bool bInUse = false;
                if (CCamDeviceList::FindOpenFibreRecord(fibreListing[i].szDevicePath, fibreListing[i], bInUse)) {
                    pList[uiUsb + uiFibre++] = fibreListing[i];
                    continue;
                }
                if (bInUse) {
                    m_pLog->log(CLOG_TRACE, L"%s: Host driver in use, adapter at device path %.*ls not opened.\n",
                                __func__, kPathChars, fibreListing[i].szDevicePath);
                    continue;
                }
                if (GetCamDeviceInfo(&fibreListing[i]) < 0) {
                    m_pLog->log(CLOG_TRACE,
                                L"%s: Unable to get device info from camera at device path %.*ls. Probably not "
                                L"connected on Fibre.\n",
                                __func__, kPathChars, fibreListing[i].szDevicePath);
                    continue;
                }
                pList[uiUsb + uiFibre++] = fibreListing[i];
            }
        }
    }
    *puiCount = uiUsb + uiFibre;
    return static_cast<int32_t>(*puiCount);
}

int32_t CKROCamDevice::GetCamDeviceInfo(device_info_t* pInfo)
{
    if (!pInfo)
        return -1;
    // A temporary connection is used, so the camera this object may have open in m_pConnection is
    // not disturbed.
    std::unique_ptr<ICamDriverInterface> pConn(
        CCamDriverInterfaceFactory::ICamDriverInterface_Create(pInfo->eConnType));
    if (!pConn)
        return -1;
    int32_t iResult = -1;
    if (!pConn->OpenNewDevice(pInfo, 0)) {
        m_pLog->log(CLOG_ERROR, L"%s: ERROR: Unable to open device %.*ls.\n", __func__, kPathChars,
                    pInfo->szDevicePath);
    } else {
        iResult = GetCamFriendlyName(pConn.get(), pInfo->szFriendlyName, kNameCharacters);
        if (iResult < 0)
            m_pLog->log(CLOG_ERROR, L"%s: ERROR: Unable to retrieve Friendly Name for device %.*ls.\n", __func__,
                        kPathChars, pInfo->szDevicePath);
        else {
            // The serial number is asked for only after the name was read, and either failure
            // makes the result negative.
            iResult = GetCamSerialNumber(pConn.get(), pInfo->szSerialNumber, kNameCharacters);
            if (iResult < 0)
                m_pLog->log(CLOG_ERROR, L"%s: ERROR: Unable to retrieve Serial Number for device %.*ls.\n", __func__,
                            kPathChars, pInfo->szDevicePath);
        }
        if (iResult < 0) {
            uint32_t uiStatus = 0;
            // Read before CloseDevice, while the connection that failed can still be asked for its
            // status.
            pConn->GetHostHardwareStatus(uiStatus);
            m_pLog->log(CLOG_ERROR, L"%s: ERROR: Hardware Status= 0x%x.\n", __func__, uiStatus);
        }
    }
    // Reached after a failed open as well, so every connection type must accept a close with
    // nothing open.
    pConn->CloseDevice();
    return iResult;
}

// ---- Identity --------------------------------------------------------------------

namespace {

// Asks the camera for one identity string. Every length it gives is checked
// against the scratch and the caller's buffer; the text is always terminated.
int32_t QueryIdentityString(CLog* pLog, const char* pszCaller, const CIdentityQuery& query, ICamDriverInterface* pConn,
                            uint8_t* pScratch, uint32_t uiScratchSize, wchar_t* pszOut, uint32_t uiLength)
{
    // A zero length is refused because uiLength - 1 below would wrap to a huge character count.
    if (!pConn || !pszOut || uiLength == 0)
        return -1;
    if (query.bTrace)
        pLog->log(CLOG_TRACE, L"%s: Getting Friendly Name Length (uiRxLength= %d)\n", pszCaller, 4);
    uint8_t cmd[2] = {0x02, query.uiLengthCommand};
    uint8_t answer[4] = {};
    uint32_t uiRx = sizeof(answer);
    int32_t iResult = pConn->SendRecvCommand(cmd, sizeof(cmd), answer, &uiRx);
    // Fewer than four bytes cannot hold the length, so a short answer is treated as an error.
    if (iResult >= 0 && uiRx < sizeof(answer))
        iResult = -1;
    if (iResult < 0) {
        pLog->log(CLOG_ERROR, query.pszLengthError, pszCaller);
        return iResult;
    }
    const uint32_t uiBytes = utilBufToUint32(answer, false);
    if (query.bTrace)
        pLog->log(CLOG_TRACE, L"%s: Got Friendly Name Length %d\n", pszCaller, uiBytes);
    // uiBytes counts bytes and uiLength characters, so the test is stricter than the text needs: a
    // 40-byte text is 20 characters, yet a buffer of 30 is refused.
    if (uiBytes > uiLength || uiBytes > uiScratchSize) {
        pLog->log(CLOG_ERROR, query.pszCapacityError, pszCaller, uiLength, uiBytes);
        return -1;
    }
    cmd[1] = query.uiTextCommand;
    // At least 128 bytes are requested, though never more than the scratch holds: an announced 20
    // asks for 128.
    uiRx = std::min(std::max(uiBytes, kMinNameCapacity), uiScratchSize);
    iResult = pConn->SendRecvCommand(cmd, sizeof(cmd), pScratch, &uiRx);
    if (iResult < 0)
        return iResult;
    // Based on the bytes received, not announced, with one place kept for the terminator: 128
    // bytes into a 64-character buffer give min(64, 63) = 63 characters.
    const uint32_t uiChars = std::min(std::min(uiRx, uiScratchSize) / 2, uiLength - 1);
    for (uint32_t i = 0; i < uiChars; ++i)
        pszOut[i] = static_cast<wchar_t>(static_cast<int8_t>(pScratch[2 * i]));
    pszOut[uiChars] = L'\0';
    return iResult;
}

}  // namespace

// Shares m_nameScratch with GetCamSerialNumber. The text is copied out before returning, so calls
// made one after the other do not disturb each other, but overlapping calls would.
int32_t CKROCamDevice::GetCamFriendlyName(ICamDriverInterface* pConn, wchar_t* pszOut, uint32_t uiLength)
{
    return QueryIdentityString(m_pLog, __func__, kFriendlyNameQuery, pConn, m_nameScratch, sizeof(m_nameScratch),
                               pszOut, uiLength);
}

int32_t CKROCamDevice::GetCamSerialNumber(ICamDriverInterface* pConn, wchar_t* pszOut, uint32_t uiLength)
{
    return QueryIdentityString(m_pLog, __func__, kSerialNumberQuery, pConn, m_nameScratch, sizeof(m_nameScratch),
                               pszOut, uiLength);
}

void CKROCamDevice::GetDeviceInfo(device_info_t* pOut)
{
    if (pOut)
        *pOut = m_deviceInfo;
}

int32_t CKROCamDevice::GetDeviceCapabilities(camera_capabilities_t* pOut, uint32_t* puiLength)
{
    if (!pOut || !puiLength)
        return -1;
    // The lock keeps a reopen from parsing a new record halfway through the copy.
    return WithCommandLock([&] { return m_capabilities.CopyTo(pOut, puiLength); });
}

// Reads the second version only on GSENSE2020 and GSENSE6060. For other sensors, or when the first
// read fails, ruiFpgaVersion2 is left untouched, so callers set it beforehand. Takes no lock
// itself; both callers here hold the command lock.
int32_t CKROCamDevice::DoGetCameraFPGAVersions(uint32_t& ruiFpgaVersion, uint32_t& ruiFpgaVersion2)
{
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, FpgaReg::kFpgaVersion, &ruiFpgaVersion);
    const uint32_t uiType = GetDeviceType();
    if (iResult < 0 || (uiType != OSTXDEV_GSENSE2020 && uiType != OSTXDEV_GSENSE6060))
        return iResult;
    return DoReadDeviceReg(m_pConnection.get(), kFpga, FpgaReg::kFpgaVersion2, &ruiFpgaVersion2);
}

int32_t CKROCamDevice::GetHardwareVersionNum(uint32_t& ruiFpgaVersion, uint32_t& ruiFpgaVersion2)
{
    // Zeroed before the reads, so a sensor without a second version reports 0 for it.
    ruiFpgaVersion = 0;
    ruiFpgaVersion2 = 0;
    return WithCommandLock([&] { return DoGetCameraFPGAVersions(ruiFpgaVersion, ruiFpgaVersion2); });
}

int32_t CKROCamDevice::GetHardwareVersion(wchar_t* pszText, uint32_t uiLength)
{
    if (!pszText)
        return -1;
    return WithCommandLock([&] {
        uint32_t uiVersion = 0;
        uint32_t uiVersion2 = 0;
        const int32_t iResult = DoGetCameraFPGAVersions(uiVersion, uiVersion2);
        // On a failed read, or with no room at all, pszText is not written; the zero check also
        // keeps uiLength - 1 from wrapping.
        if (iResult < 0 || uiLength == 0)
            return iResult;
        const uint32_t uiType = GetDeviceType();
        // The longest text is two 8-digit numbers and a colon, 17 characters plus the terminator.
        wchar_t text[32];
        if (uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE6060)
            std::swprintf(text, std::size(text), L"%08X:%08X", uiVersion, uiVersion2);
        else
            std::swprintf(text, std::size(text), L"%08X", uiVersion);
        // A short buffer gets the text cut, and still terminated.
        std::wcsncpy(pszText, text, uiLength - 1);
        // wcsncpy adds no terminator when the text fills the space. With uiLength 5, version
        // 0000002A comes out as "0000".
        pszText[uiLength - 1] = L'\0';
        return iResult;
    });
}

// ---- Non-volatile storage ----------------------------------------------------------

int32_t CKROCamDevice::SaveNVData(uint32_t uiOffset, uint8_t* pData, uint32_t uiLength)
{
    // The command lock is held for the whole save, so other commands that take it cannot get in
    // between its steps.
    return WithCommandLock([&] {
        auto pStorage = std::make_unique<CNVStorageInterface>();
        return pStorage->SaveNVData(m_pConnection.get(), uiOffset, pData, uiLength);
    });
}

int32_t CKROCamDevice::ReadNVData(uint32_t uiOffset, uint8_t* pData, uint32_t uiLength)
{
    return WithCommandLock([&] {
        // Each call uses a fresh storage object, freed on return, so nothing read here is kept in
        // this device for a later call.
        auto pStorage = std::make_unique<CNVStorageInterface>();
        return pStorage->ReadNVData(m_pConnection.get(), uiOffset, pData, uiLength);
    });
}
