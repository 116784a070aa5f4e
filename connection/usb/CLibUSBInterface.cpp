#include "connection/usb/CLibUSBInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

#include "common/CInterfaceLog.h"
#include "common/CWaitLimits.h"
#include "common/util.h"
#include "streaming/pool/CStreamBuffer.h"

namespace {

constexpr int kInterface = 0;
constexpr uint8_t kEpCommandOut = 0x01;
constexpr uint8_t kEpResponseIn = 0x81;
constexpr uint8_t kEpImageIn = 0x82;

constexpr unsigned kCommandTimeoutMs = 1000;
constexpr unsigned kResponseTimeoutMs = 10000;
constexpr unsigned kControlTimeoutMs = 1000;
constexpr unsigned kDrainTimeoutMs = 10;
constexpr uint32_t kDrainBytes = 16;

constexpr uint8_t kVendorRequestType = 0xC2;  // device-to-host, vendor, endpoint
constexpr uint8_t kRequestDataAvailable = 0xF0;
constexpr uint8_t kRequestI2CBusy = 0xF1;
constexpr uint8_t kClearFeatureType = 0x02;  // host-to-device, standard, endpoint
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kGetDescriptorType = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kLanguageEnglishUS = 0x0409;

constexpr uint8_t kFriendlyNameIndex = 2;
constexpr uint8_t kSerialNumberIndex = 3;
// Counted in characters, not bytes, because the descriptor and comparison code indexes wchar_t
// elements.
constexpr uint32_t kNameCapacity = sizeof(device_info_t::szFriendlyName) / sizeof(wchar_t);

// The 2048 bytes are a multiple of the 256, 512 and 1024 byte packet sizes set in GetDeviceInfo,
// so a full packet of those sizes fits without a bulk overflow.
constexpr uint32_t kStaleResponseBytes = 512 * 4;  // a stale answer is read whole, up to 512 words

// A device that enumerates again is listed once the bus has enumerated it, which takes
// from milliseconds to about a second.
constexpr uint64_t kReEnumerationWaitMs = 2000;
constexpr uint32_t kReEnumerationPollMs = 10;

// Room in the bounce buffer beyond one block. The tail of an image read is at most one block plus
// a packet remainder, and that remainder is at most 1023 bytes with 1024-byte packets, so the
// slack must not drop below the largest packet size less one.
constexpr uint32_t kBounceSlack = 1024;
// A chunk of this size or less is not halved again when memory runs out; the read fails instead.
constexpr uint32_t kSmallestHalvedChunk = 1048576;

constexpr OSTXLOGLEVEL kLogError = OSTX_LOG_ERROR;
constexpr OSTXLOGLEVEL kLogDebug = OSTX_LOG_DEBUG;
constexpr OSTXLOGLEVEL kLogTrace = OSTX_LOG_TRACE;

// Copies the bytes instead of casting the pointer, so the source needs no alignment. The word is
// taken in the host's byte order.
uint32_t ReadHostWord(const uint8_t* pBytes)
{
    uint32_t uiValue = 0;
    std::memcpy(&uiValue, pBytes, sizeof(uiValue));
    return uiValue;
}

// A caller-given name must end inside its array before it is compared.
bool IsTerminated(const wchar_t* pszText, size_t uiCapacity)
{
    return std::wmemchr(pszText, L'\0', uiCapacity) != nullptr;
}

}  // namespace

CLibUSBInterface::CLibUSBInterface()
{
    // Without a context nothing may be called: a null context would silently
    // select libusb's default one.
    m_bContextValid = libusb_init(&m_pContext) == LIBUSB_SUCCESS && m_pContext != nullptr;
    if (!m_bContextValid) {
        m_pContext = nullptr;
        CInterfaceLog::Write(kLogError, L"%s: libusb_init FAILED, no USB access\n", __func__);
    }
    // Also allocates the bounce buffer, which GetStringDescriptor needs before a camera can be
    // listed or opened. A block of 4 gives a buffer of 4 + 1024 = 1028 bytes.
    SetImageUSBTransferBlockMin(4);
}

CLibUSBInterface::~CLibUSBInterface()
{
    // The order matters: the handle and the device list belong to the context, so both must be
    // released before libusb_exit.
    CloseDevice();
    FreeDeviceList();
    if (m_bContextValid)
        libusb_exit(m_pContext);
}

bool CLibUSBInterface::IsCameraSupported(uint16_t uiVendorId, uint16_t uiProductId)
{
    return uiVendorId == OSTX_USB_VENDOR_ID &&
           (uiProductId == OSTX_USB_PRODUCT_ID_CAMERA || uiProductId == OSTX_USB_PRODUCT_ID_MIREX);
}

void CLibUSBInterface::FreeDeviceList()
{
    // The 1 also drops the list's reference on each device. An open handle holds its own
    // reference, so the camera in use survives a refresh of the list.
    if (m_ppDeviceList)
        libusb_free_device_list(m_ppDeviceList, 1);
    m_ppDeviceList = nullptr;
    m_iDeviceCount = 0;
}

// Replaces the stored list and returns its length, or -1 on failure. An empty bus counts as a
// failure too, so a result that is not negative means at least one device. After a failure the
// list is null and the count 0.
int32_t CLibUSBInterface::RefreshDeviceList()
{
    FreeDeviceList();
    if (!m_bContextValid)
        return -1;
    ssize_t iCount = libusb_get_device_list(m_pContext, &m_ppDeviceList);
    if (iCount < 0) {
        m_ppDeviceList = nullptr;
        return -1;
    }
    if (iCount == 0 || iCount > std::numeric_limits<int32_t>::max()) {
        FreeDeviceList();
        return -1;
    }
    m_iDeviceCount = static_cast<int32_t>(iCount);
    return m_iDeviceCount;
}

// On entry *puiCount is the capacity of pList, on return the number of entries filled. Each
// supported device is opened, and therefore reset, to read its strings. One that cannot be opened
// or read is skipped and its slot is offered to the next, so only the first *puiCount entries are
// valid.
int32_t CLibUSBInterface::GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount)
{
    if (!pList || !puiCount)
        return -1;
    const uint32_t uiCapacity = *puiCount;
    if (uiCapacity == 0)
        return 0;
    // Done before the bus is listed, so a failed refresh leaves the caller with zeroed entries and
    // a count of 0.
    std::memset(pList, 0, uiCapacity * sizeof(device_info_t));
    *puiCount = 0;

    if (RefreshDeviceList() < 0)
        return -1;

    uint32_t uiFilled = 0;
    for (int32_t i = 0; i < m_iDeviceCount && uiFilled < uiCapacity; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(m_ppDeviceList[i], &desc) != LIBUSB_SUCCESS)
            continue;
        if (!IsCameraSupported(desc.idVendor, desc.idProduct))
            continue;
        if (GetDeviceInfo(m_ppDeviceList[i], desc.idVendor, desc.idProduct, &pList[uiFilled], nullptr))
            ++uiFilled;
    }
    *puiCount = uiFilled;
    return static_cast<int32_t>(uiFilled);
}

// Opens the device to fill pInfo. With ppHandle the open handle passes to the caller, who must
// close it; without it the device is closed again before returning. On failure the handle is
// closed here and *ppHandle stays null, but pInfo may be partly filled.
bool CLibUSBInterface::GetDeviceInfo(libusb_device* pDevice, uint16_t uiVendorId, uint16_t uiProductId,
                                     device_info_t* pInfo, libusb_device_handle** ppHandle)
{
    if (!pDevice || !pInfo)
        return false;
    if (ppHandle)
        *ppHandle = nullptr;

    libusb_device_handle* pHandle = nullptr;
    if (OpenUsbDevice(pDevice, &pHandle) != 0 || !pHandle)
        return false;

    auto fail = [&pHandle]() {
        libusb_close(pHandle);
        return false;
    };

    pInfo->eConnType = OSTX_CONNECTION_USB;
    if (GetStringDescriptor(pHandle, kFriendlyNameIndex, pInfo->szFriendlyName, kNameCapacity) < 0 ||
        GetStringDescriptor(pHandle, kSerialNumberIndex, pInfo->szSerialNumber, kNameCapacity) < 0)
        return fail();

    // The speed decides the packet size by which RecvImageData and ReadUsbBytes split their reads,
    // so m_uiMaxPacketSize changes whenever a device is examined, not just when one is opened for
    // use. A speed without a case here gives no packet size, and the device is refused.
    switch (libusb_get_device_speed(pDevice)) {
    case LIBUSB_SPEED_HIGH:
        pInfo->eUSBSpeed = OSTX_USB_HIGHSPEED;
        m_uiMaxPacketSize = 512;
        break;
    case LIBUSB_SPEED_SUPER:
        pInfo->eUSBSpeed = OSTX_USB_SUPERSPEED;
        m_uiMaxPacketSize = 1024;
        break;
    case LIBUSB_SPEED_LOW:
    case LIBUSB_SPEED_FULL:
        pInfo->eUSBSpeed = OSTX_USB_FULLSPEED;
        m_uiMaxPacketSize = 256;
        break;
    default: return fail();
    }
    pInfo->uiVID = uiVendorId;
    pInfo->uiPID = uiProductId;

    if (ppHandle)
        *ppHandle = pHandle;
    else
        libusb_close(pHandle);
    return true;
}

int32_t CLibUSBInterface::OpenUsbDevice(libusb_device* pDevice, libusb_device_handle** ppHandle)
{
    int32_t iResult = LibUsbOpen(pDevice, ppHandle);
    // libusb_reset_device returns NOT_FOUND when the device has to be enumerated again, which
    // makes the handle useless. One retry on the same device object is made; if that fails as
    // well, the flag tells OpenNewDevice to wait for a new object.
    if (iResult == LIBUSB_ERROR_NOT_FOUND) {  // the reset made the device enumerate again
        iResult = LibUsbOpen(pDevice, ppHandle);
        if (iResult != 0)  // on a real bus the old device is gone: only a fresh list has the camera
            m_bReEnumerated = true;
    }
    if (iResult != 0)
        return iResult;

    // The result for the image endpoint is ignored, while the response and command endpoints must
    // both clear or the open fails.
    ClearFeatureEP(kEpImageIn, *ppHandle);
    iResult = ClearFeatureEP(kEpResponseIn, *ppHandle);
    if (iResult >= 0)
        iResult = ClearFeatureEP(kEpCommandOut, *ppHandle);
    if (iResult < 0) {
        CInterfaceLog::Write(kLogError, L"%s: ERROR %d Clear Feature on camera. Open FAILED\n", __func__, iResult);
        libusb_close(*ppHandle);
        *ppHandle = nullptr;
        return iResult;
    }
    return 0;
}

int32_t CLibUSBInterface::LibUsbOpen(libusb_device* pDevice, libusb_device_handle** ppHandle)
{
    *ppHandle = nullptr;
    int32_t iResult = libusb_open(pDevice, ppHandle);
    if (iResult != LIBUSB_SUCCESS) {
        *ppHandle = nullptr;
        return iResult;
    }
    CInterfaceLog::Write(kLogTrace, L"%s: Claiming USB Interface 0.\n", __func__);
    iResult = libusb_claim_interface(*ppHandle, kInterface);
    // The message is switched once the claim has succeeded, so one cleanup path serves both steps
    // and still logs the one that failed.
    const wchar_t* pszFailure = L"%s: ERROR %d Claiming interface. Open FAILED\n";
    if (iResult == LIBUSB_SUCCESS) {
        iResult = libusb_reset_device(*ppHandle);
        pszFailure = L"%s: ERROR %d Re-Setting Device. Open FAILED\n";
    }
    if (iResult != LIBUSB_SUCCESS) {
        CInterfaceLog::Write(kLogError, pszFailure, __func__, iResult);
        libusb_close(*ppHandle);
        *ppHandle = nullptr;
        return iResult;
    }
    return 0;
}

// Clears the halt twice, by an explicit control request and by libusb_clear_halt. Only the result
// of the explicit request is returned.
int32_t CLibUSBInterface::ClearFeatureEP(uint8_t uiEndpoint, libusb_device_handle* pHandle)
{
    if (!pHandle)
        return -1;
    const int32_t iResult = libusb_control_transfer(pHandle, kClearFeatureType, kClearFeature, 0, uiEndpoint, nullptr,
                                                    0, kControlTimeoutMs);
    libusb_clear_halt(pHandle, uiEndpoint);
    return iResult;
}

// Returns the number of characters written to pszText, or -1. A descriptor with no characters
// counts as a failure, and so does a text that would leave no place for the terminator; it is not
// truncated.
int32_t CLibUSBInterface::GetStringDescriptor(libusb_device_handle* pHandle, uint8_t uiIndex, wchar_t* pszText,
                                              uint32_t uiCapacity)
{
    if (!pHandle || !pszText || m_vBounceBuffer.size() < 2)
        return -1;
    std::wmemset(pszText, L'\0', uiCapacity);

    // A failed transfer may still have delivered a descriptor; the buffer is
    // cleared first so that an earlier descriptor is never taken for it.
    uint8_t* pBuf = m_vBounceBuffer.data();
    std::memset(pBuf, 0, m_vBounceBuffer.size());
    // The length field of a control transfer has 16 bits. The largest accepted block, 64511, plus
    // the slack of 1024 is exactly 65535, so the buffer size fits.
    const uint16_t uiAsk = static_cast<uint16_t>(std::min<size_t>(m_vBounceBuffer.size(), 0xFFFF));
    int32_t iResult =
        libusb_control_transfer(pHandle, kGetDescriptorType, kGetDescriptor, static_cast<uint16_t>(0x0300 + uiIndex),
                                kLanguageEnglishUS, pBuf, uiAsk, kControlTimeoutMs);
    // Byte 0 of a descriptor is its total length and byte 1 its type. After a successful transfer
    // the length is cut to what really arrived. After a failed one the buffer counts only if it
    // holds a string descriptor of at most 48 bytes, that is 23 characters.
    uint32_t uiLength = 0;
    if (iResult >= 0)
        uiLength = std::min<uint32_t>(pBuf[0], static_cast<uint32_t>(iResult));
    else if (pBuf[0] <= 48 && pBuf[1] == LIBUSB_DT_STRING)
        uiLength = pBuf[0];
    if (uiLength <= 2) {
        CInterfaceLog::Write(kLogTrace, L"%s: ERROR (%d): %s\n", __func__, iResult, libusb_error_name(iResult));
        return -1;
    }
    // One place stays free so the text is always terminated.
    const uint32_t uiChars = (uiLength - 2) / 2;
    if (uiChars >= uiCapacity)
        return -1;
    for (uint32_t i = 0; i < uiChars; ++i)
        pszText[i] = static_cast<wchar_t>(pBuf[2 + 2 * i]);
    return static_cast<int32_t>(uiChars);
}

// Opens the camera whose friendly name and serial number pInfo holds, and on success overwrites
// pInfo with what the camera reports. A device already open is closed first, so after a failed
// call none is open. An existing device list is used as it stands; the bus is listed only if there
// is none.
bool CLibUSBInterface::OpenNewDevice(device_info_t* pInfo, uint32_t)
{
    if (!pInfo)
        return false;
    CloseDevice();
    if (!IsTerminated(pInfo->szFriendlyName, kNameCapacity) || !IsTerminated(pInfo->szSerialNumber, kNameCapacity))
        return false;

    if (m_iDeviceCount < 0)
        return false;
    if (!m_ppDeviceList || m_iDeviceCount == 0) {
        if (RefreshDeviceList() < 0)
            return false;
    }
    if (OpenListedDevice(pInfo))
        return true;
    // A camera that enumerated again is found once more by its name and serial number.
    return m_bReEnumerated && AwaitNewDevice() && OpenListedDevice(pInfo);
}

// Lists the bus until it holds a device that the current list does not: libusb keeps
// one device object per device while it stays on the bus.
bool CLibUSBInterface::AwaitNewDevice()
{
    // The old list is taken out of the members so that RefreshDeviceList does not free it. Its
    // references keep the old device objects alive, so a new device cannot get the address of an
    // old one and the pointer comparison below stays valid.
    libusb_device** ppBefore = m_ppDeviceList;
    const int32_t iBefore = m_iDeviceCount;
    m_ppDeviceList = nullptr;
    m_iDeviceCount = 0;
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    bool bNew = false;
    while (!bNew && utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) < kReEnumerationWaitMs) {
        if (RefreshDeviceList() > 0)
            for (int32_t i = 0; i < m_iDeviceCount && !bNew; ++i)
                bNew = std::find(ppBefore, ppBefore + iBefore, m_ppDeviceList[i]) == ppBefore + iBefore;
        if (!bNew)
            utilSleep(kReEnumerationPollMs);
    }
    // Freed only after the last comparison. The newest list stays in the members, where
    // OpenListedDevice searches it next.
    if (ppBefore)
        libusb_free_device_list(ppBefore, 1);
    return bNew;
}

// Opens the camera of the device list that pInfo names and fills pInfo from it.
bool CLibUSBInterface::OpenListedDevice(device_info_t* pInfo)
{
    m_bReEnumerated = false;
    for (int32_t i = 0; i < m_iDeviceCount; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(m_ppDeviceList[i], &desc) != LIBUSB_SUCCESS)
            continue;
        if (!IsCameraSupported(desc.idVendor, desc.idProduct))
            continue;
        // Filled separately because pInfo still holds the names to look for; it must stay
        // unchanged until a camera matches.
        device_info_t scratch{};
        if (GetDeviceInfo(m_ppDeviceList[i], desc.idVendor, desc.idProduct, &scratch, &m_pDeviceHandle) &&
            std::wcscmp(scratch.szFriendlyName, pInfo->szFriendlyName) == 0 &&
            std::wcscmp(scratch.szSerialNumber, pInfo->szSerialNumber) == 0) {
            SetupConnectionOptions();
            *pInfo = scratch;
            return true;
        }
        // Reached when the device could not be read or has another name. In the first case the
        // handle is already null and this does nothing; in the second it closes the wrong camera
        // before the next one overwrites m_pDeviceHandle.
        CloseDevice();
    }
    return false;
}

void CLibUSBInterface::CloseDevice()
{
    if (!m_pDeviceHandle)
        return;
    libusb_release_interface(m_pDeviceHandle, kInterface);
    libusb_close(m_pDeviceHandle);
    m_pDeviceHandle = nullptr;
}

// Both texts are always "0". The length must be at least 2 to hold the digit and its terminator.
int32_t CLibUSBInterface::GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength)
{
    if (!pszFirst || !pszSecond || uiLength < 2)
        return -1;
    std::wcscpy(pszFirst, L"0");
    std::wcscpy(pszSecond, L"0");
    return 0;
}

int32_t CLibUSBInterface::GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength)
{
    if (pszText && uiLength > 0) {
        wchar_t text[16];
        std::swprintf(text, std::size(text), L"0x%x", 0u);
        // wcsncpy does not terminate a text that it cuts off, so the last place is set by hand.
        // With uiLength 3 the text "0x0" becomes "0x".
        std::wcsncpy(pszText, text, uiLength - 1);
        pszText[uiLength - 1] = L'\0';
    }
    return 0;
}

int32_t CLibUSBInterface::GetHostHardwareStatus(uint32_t& ruiStatus)
{
    ruiStatus = 0;
    return 0;
}

// Asks the camera for one word and returns the number of bytes received or a negative libusb
// error. The answer starts as zeros, so ruiValue is 0 when nothing arrives; callers must check for
// a result of at least 1 before they trust the value. The caller must also have checked the
// handle.
int32_t CLibUSBInterface::VendorQuery(uint8_t uiRequest, uint16_t uiIndex, uint32_t& ruiValue)
{
    uint8_t answer[4] = {};
    const int32_t iResult = libusb_control_transfer(m_pDeviceHandle, kVendorRequestType, uiRequest, 1, uiIndex, answer,
                                                    sizeof(answer), kControlTimeoutMs);
    ruiValue = ReadHostWord(answer);
    return iResult;
}

int32_t CLibUSBInterface::IsCommandDataAvailable(bool* pbAvailable)
{
    return DoIsCommandDataAvailable(pbAvailable);
}

// Returns a positive byte count when the camera answered, and only then can *pbAvailable be true.
// A result of 0 or less means the state is unknown, and the flag is false.
int32_t CLibUSBInterface::DoIsCommandDataAvailable(bool* pbAvailable)
{
    if (!m_pDeviceHandle || !pbAvailable)
        return -1;
    *pbAvailable = false;
    uint32_t uiValue = 0;
    const int32_t iResult = VendorQuery(kRequestDataAvailable, kEpResponseIn, uiValue);
    if (iResult < 1)
        return iResult;
    *pbAvailable = uiValue != 0;
    return iResult;
}

int32_t CLibUSBInterface::IsFrameDataAvailable(bool* pbAvailable)
{
    if (!m_pDeviceHandle || !pbAvailable)
        return -1;
    *pbAvailable = false;
    uint32_t uiValue = 0;
    const int32_t iResult = VendorQuery(kRequestDataAvailable, kEpImageIn, uiValue);
    if (iResult < 1)
        return iResult;
    *pbAvailable = uiValue != 0;
    return iResult;
}

// Polls until the camera reports that it is not busy, or until uiMs has passed. A failed query
// counts as busy. The time is checked first, so with uiMs 0 it returns false without asking.
bool CLibUSBInterface::WaitForDeviceI2CComplete(uint32_t uiMs)
{
    if (!m_pDeviceHandle)
        return false;
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    for (;;) {
        if (utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) >= uiMs)
            return false;
        uint32_t uiBusy = 1;
        if (VendorQuery(kRequestI2CBusy, kEpResponseIn, uiBusy) >= 1 && uiBusy == 0)
            return true;
        utilSleep(1);
    }
}

int32_t CLibUSBInterface::SendCommand(uint8_t* pCmd, uint32_t uiLength)
{
    return DoSendCommand(pCmd, uiLength);
}

void CLibUSBInterface::FlushResponseData()
{
    if (!m_pDeviceHandle)
        return;
    uint8_t stale[kStaleResponseBytes];
    int32_t iFlushed = 0;
    bool bAvailable = false;
    int iTransferred = 0;
    // Asks before each read, so with nothing pending no read has to run into its timeout. A
    // zero-length packet is a successful read and counts as a flushed response. The loop ends at
    // the first failed query or read.
    while (DoIsCommandDataAvailable(&bAvailable) > 0 && bAvailable &&
           libusb_bulk_transfer(m_pDeviceHandle, kEpResponseIn, stale, sizeof(stale), &iTransferred, kDrainTimeoutMs) ==
               LIBUSB_SUCCESS)
        ++iFlushed;
    if (iFlushed > 0)
        CInterfaceLog::Write(kLogDebug, L"%s: Flushed %d stale responses\n", __func__, iFlushed);
}

int32_t CLibUSBInterface::DoSendCommand(uint8_t* pCmd, uint32_t uiLength)
{
    if (!m_pDeviceHandle || !pCmd || uiLength > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return -1;
    // A response that came after its reader gave up, or the zero-length packet
    // behind one that filled its buffer, would be read as this command's answer,
    // and every later answer would be one behind.
    FlushResponseData();
    WaitForDeviceI2CComplete(1000);  // the command goes out even if the camera still reports busy

    int iTransferred = 0;
    int32_t iResult = libusb_bulk_transfer(m_pDeviceHandle, kEpCommandOut, pCmd, static_cast<int>(uiLength),
                                           &iTransferred, kCommandTimeoutMs);
    uint8_t* pRemaining = pCmd;
    uint32_t uiRemaining = uiLength;
    // A timed-out transfer may have delivered part of the command, so only the rest is sent, and
    // only once. If 10 of 16 bytes went out, the second transfer sends 6 bytes from pCmd + 10;
    // starting over would repeat bytes that the camera already has.
    if (iResult == LIBUSB_ERROR_TIMEOUT) {
        if (static_cast<uint32_t>(iTransferred) >= uiLength) {
            CInterfaceLog::Write(kLogError, L"%s: libusb_bulk_transfer FAILED %d (cmd 0x%x,0x%x)\n", __func__, iResult,
                                 uiLength > 0 ? pCmd[0] : 0u, uiLength > 1 ? pCmd[1] : 0u);
            return iResult;
        }
        pRemaining = pCmd + iTransferred;
        uiRemaining = uiLength - static_cast<uint32_t>(iTransferred);
        iResult = libusb_bulk_transfer(m_pDeviceHandle, kEpCommandOut, pRemaining, static_cast<int>(uiRemaining),
                                       &iTransferred, kCommandTimeoutMs);
    }
    if (iResult >= 0)
        return iResult;
    CInterfaceLog::Write(kLogError, L"%s: libusb_bulk_transfer FAILED %d (cmd 0x%x,0x%x)\n", __func__, iResult,
                         uiRemaining > 0 ? pRemaining[0] : 0u, uiRemaining > 1 ? pRemaining[1] : 0u);
    return iResult;
}

int32_t CLibUSBInterface::RecvResponse(uint8_t* pBuf, uint32_t* puiLength)
{
    return DoRecvResponse(pBuf, puiLength);
}

// On entry *puiLength is the size of pBuf, on success the number of bytes received, which may be
// smaller. On failure it is left unchanged.
int32_t CLibUSBInterface::DoRecvResponse(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!m_pDeviceHandle || !pBuf || !puiLength || *puiLength > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return -1;
    int iTransferred = 0;
    const int32_t iResult = libusb_bulk_transfer(m_pDeviceHandle, kEpResponseIn, pBuf, static_cast<int>(*puiLength),
                                                 &iTransferred, kResponseTimeoutMs);
    if (iResult < 0) {
        CInterfaceLog::Write(kLogError, L"%s: libusb_bulk_transfer FAILED %d\n", __func__, iResult);
        return iResult;
    }
    *puiLength = static_cast<uint32_t>(iTransferred);
    return 0;
}

int32_t CLibUSBInterface::SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength)
{
    return DoSendRecvCommand(pCmd, uiLength, pResp, puiRespLength);
}

int32_t CLibUSBInterface::DoSendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength)
{
    if (!pCmd || !pResp || !puiRespLength)
        return -1;
    int32_t iResult = DoSendCommand(pCmd, uiLength);
    // The clock starts after the command is sent, so the time spent flushing and waiting for the
    // I2C bus does not count against the response limit.
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    bool bAvailable = false;
    while (!bAvailable) {
        // A negative result, from the send or from the last poll, ends the wait here with -1. A
        // poll that returns 0 is not an error and is repeated until the limit has passed.
        if (utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) > CWaitLimits::GetMS(CWaitLimits::LIMIT_RESPONSE) ||
            iResult < 0)
            return -1;
        iResult = DoIsCommandDataAvailable(&bAvailable);
    }
    if (iResult < 0)
        return -1;
    return DoRecvResponse(pResp, puiRespLength);
}

int32_t CLibUSBInterface::ResetImageChannelHardware()
{
    uint8_t cmd[2] = {0x01, 0x0B};
    uint8_t resp[4] = {};
    uint32_t uiRespLength = sizeof(resp);
    const int32_t iResult = SendRecvCommand(cmd, sizeof(cmd), resp, &uiRespLength);
    // Image data left from before the reset would be read as the start of the next frame, so it is
    // read and discarded until a read fails, times out or brings nothing. This happens even if the
    // command failed; the return value reports the command alone.
    if (m_pDeviceHandle) {
        uint8_t drain[kDrainBytes];
        int iTransferred = 0;
        while (libusb_bulk_transfer(m_pDeviceHandle, kEpImageIn, drain, sizeof(drain), &iTransferred,
                                    kDrainTimeoutMs) == LIBUSB_SUCCESS &&
               iTransferred > 0) {
        }
    }
    return iResult;
}

void CLibUSBInterface::SetImageUSBTransferBlockMin(uint32_t uiBytes)
{
    CInterfaceLog::Write(kLogDebug, L"%s: setting m_uiImageTransferBlockMinBytes %d\n", __func__, uiBytes);
    // Image reads are split into whole blocks; a block of 0 cannot split
    // anything, and a huge one could not be buffered, so both keep the old size.
    if (uiBytes == 0 || uiBytes > 0xFFFF - kBounceSlack) {
        CInterfaceLog::Write(kLogError, L"%s: refusing block size %d\n", __func__, uiBytes);
        return;
    }
    try {
        // The new buffer is allocated before a member changes, so if memory runs out the old
        // buffer and block size stay in force together. RecvImageData relies on the buffer being
        // at least the block size plus the slack.
        std::vector<uint8_t> vBuffer(uiBytes + kBounceSlack);
        m_vBounceBuffer.swap(vBuffer);
        m_uiImageTransferBlockMinBytes = uiBytes;
    } catch (const std::bad_alloc&) {
        CInterfaceLog::Write(kLogError, L"%s: no memory for a bounce buffer of %d bytes\n", __func__,
                             uiBytes + kBounceSlack);
    }
}

// Zero selects the default. ReadUsbBytes loads the value for each transfer, so a change applies
// from the next transfer, even in the middle of a frame.
void CLibUSBInterface::SetImagePipeTransferTimeout(uint32_t uiMs)
{
    m_uiImagePipeTransferTimeout = uiMs == 0 ? kDefaultImagePipeTransferTimeout : uiMs;
    CInterfaceLog::Write(kLogDebug, L"%s: setting m_uiImagePipeTransferTimeout %d\n", __func__,
                         m_uiImagePipeTransferTimeout.load());
}

int32_t CLibUSBInterface::ReadUsbBytes(uint8_t* pBuf, uint32_t uiTotal, uint32_t uiTimeoutMs)
{
    CInterfaceLog::Write(kLogDebug, L"%s: ENTERED uiInitialByteSize %d.\n", __func__, uiTotal);
    if (!pBuf || uiTotal > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return -1;
    uint32_t uiChunk = uiTotal;
    if (m_uiChunkLimit != 0 && m_uiChunkLimit < uiChunk)
        uiChunk = m_uiChunkLimit;

    uint32_t uiRead = 0;
    int32_t iResult = 0;
    bool bNewPass = uiTotal != 0;
    while (bNewPass) {
        bNewPass = false;
        uiRead = 0;
        uint32_t uiLeft = uiTotal;
        bool bFirst = true;
        bool bForgiven = false;
        while (uiLeft > 0) {
            int iTransferred = 0;
            errno = 0;
            iResult = libusb_bulk_transfer(m_pDeviceHandle, kEpImageIn, pBuf + uiRead,
                                           static_cast<int>(std::min(uiLeft, uiChunk)), &iTransferred, uiTimeoutMs);
            const int iErrno = errno;
            if (iResult == LIBUSB_SUCCESS || iResult == LIBUSB_ERROR_TIMEOUT) {
                const uint32_t uiGot = static_cast<uint32_t>(std::max(iTransferred, 0));
                uiRead += std::min(uiGot, uiLeft);
                uiLeft = uiGot > uiLeft ? 0 : uiLeft - uiGot;
                if (iResult == LIBUSB_ERROR_TIMEOUT)
                    break;
                bFirst = false;
                continue;
            }
            // libusb reports the failed allocation as NO_MEM and may have lost errno on the way.
            if (iResult == LIBUSB_ERROR_NO_MEM || iErrno == ENOMEM) {
                if (uiLeft != uiTotal)
                    break;
                if (uiChunk <= kSmallestHalvedChunk) {
                    CInterfaceLog::Write(kLogError,
                                         L"%s: libusb_bulk_transfer failed with ENOMEM but chunk size %d too small! "
                                         L"Machine needs more memory!.\n",
                                         __func__, uiChunk);
                    break;
                }
                const uint32_t uiPacket = m_uiMaxPacketSize ? m_uiMaxPacketSize : 512;
                uiChunk = uiChunk / 2 / uiPacket * uiPacket;
                m_uiChunkLimit = uiChunk;
                CInterfaceLog::Write(kLogDebug,
                                     L"%s: libusb_bulk_transfer failed with ENOMEM, trying smaller chunk size %d "
                                     L"(nearest %d).\n",
                                     __func__, uiChunk, uiPacket);
                bNewPass = true;
                break;
            }
            if (bFirst && !bForgiven) {
                bForgiven = true;
                iResult = 0;
                continue;
            }
            break;
        }
    }
    CInterfaceLog::Write(kLogDebug, L"%s: LEAVING uiTotalBytesRead %d.\n", __func__, uiRead);
    return iResult < 0 ? iResult : static_cast<int32_t>(uiRead);
}

int32_t CLibUSBInterface::RecvImageData(uint8_t* pBuf, uint32_t* puiLength)
{
    return DoRecvImageData(pBuf, puiLength, m_uiImagePipeTransferTimeout.load(), false);
}

int32_t CLibUSBInterface::DoRecvImageData(uint8_t* pBuf, uint32_t* puiLength, uint32_t uiTimeoutMs, bool bQuietTimeout)
{
    if (!m_pDeviceHandle || !pBuf || !puiLength || m_uiImageTransferBlockMinBytes == 0 || m_uiMaxPacketSize == 0)
        return -1;
    const uint32_t uiBlock = m_uiImageTransferBlockMinBytes;
    const uint32_t uiRem = *puiLength % uiBlock;
    uint32_t uiMain = *puiLength - uiRem;
    uint32_t uiFinalRead = uiRem != 0 ? uiBlock : 0;
    uint32_t uiFinalCopy = uiRem;
    const uint32_t uiPacketRem = uiMain % m_uiMaxPacketSize;
    if (uiPacketRem != 0) {
        uiMain -= uiPacketRem;
        uiFinalRead += uiPacketRem;
        uiFinalCopy += uiPacketRem;
    }
    CInterfaceLog::Write(kLogDebug, L"%s: Initial uiBytesLeft= %d, uiFinalBytesToRead= %d, uiFinalBytesToCopy= %d\n",
                         __func__, uiMain, uiFinalRead, uiFinalCopy);

    uint32_t uiDelivered = 0;
    int32_t iResult = ReadUsbBytes(pBuf, uiMain, uiTimeoutMs);
    if (iResult >= 0 && static_cast<uint32_t>(iResult) >= uiMain) {
        uiDelivered = uiMain;
        if (uiFinalRead != 0) {
            iResult = ReadUsbBytes(m_vBounceBuffer.data(), uiFinalRead, uiTimeoutMs);
            if (iResult >= 0 && static_cast<uint32_t>(iResult) >= uiFinalRead) {
                std::memcpy(pBuf + uiMain, m_vBounceBuffer.data(), uiFinalCopy);
                uiDelivered = uiMain + uiFinalCopy;
            }
        }
    }
    if (iResult < 0 && !(bQuietTimeout && iResult == LIBUSB_ERROR_TIMEOUT)) {
        CInterfaceLog::Write(kLogError, L"%s: libusb_bulk_transfer FAILED with iResult= %d\n", __func__, iResult);
        std::printf("ERROR getting image frame data: %s (%s)\n", libusb_error_name(iResult), libusb_strerror(iResult));
    }
    *puiLength = uiDelivered;
    return iResult;
}

int32_t CLibUSBInterface::StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength)
{
    if (!puiLength)
        return -1;
    if (!pBuffer) {
        *puiLength = 0;
        return -1;
    }
    // The streamed frame is the normal image receive into the pool buffer,
    // in slices short enough for the streamer to notice a stop between them.
    // A time-out is no error: it delivers what came, and the streamer drops
    // a frame that came short.
    uint32_t uiLength = std::min(*puiLength, pBuffer->m_uiSize);
    const uint32_t uiSliceMs = std::min(m_uiImagePipeTransferTimeout.load(), kStreamReceiveSliceMs);
    const int32_t iResult = DoRecvImageData(pBuffer->m_pData, &uiLength, uiSliceMs, true);
    *puiLength = uiLength;
    if (iResult == LIBUSB_ERROR_TIMEOUT)
        return 0;
    return iResult < 0 ? iResult : 0;
}
