#include "connection/pcie/CFibreInterfaceBase.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include "common/CInterfaceLog.h"
#include "common/CLog.h"
#include "common/CWaitLimits.h"
#include "common/util.h"
#include "streaming/pool/CStreamBuffer.h"

using CLIBKROPCIE::Clibkropcie;

namespace {

// Adapter registers, byte offsets in the first space.
constexpr uint32_t REG_LINK_STATUS = 0x20;
constexpr uint32_t REG_CHANNEL = 0x40;
constexpr uint32_t REG_LINE = 0x60, REG_GEN_LINES = 0x64, REG_CHANNEL_A = 0x68, REG_CHANNEL_B = 0x6C;
constexpr uint32_t REG_GEN_CONTROL = 0xB0;
constexpr uint32_t REG_VERSION2 = 0x1004;
constexpr uint32_t REG_MERGE = 0x1038;
constexpr uint32_t REG_REF_ADDRESS = 0x1040, REG_REF_LENGTH = 0x1044, REG_REF_LOAD = 0x1048;
constexpr uint32_t REG_REF_STATUS = 0x104C, REG_REF_FIFO = 0x1050;
constexpr uint32_t REG_THRESHOLDS = 0x1070, REG_FRAME_OFFSET = 0x1074;

constexpr uint32_t LANES_UP = 0xF80000;
constexpr uint32_t RESPONSE_READY = 1u << 8, RESPONSE_WORDS = 0x0FFF0000, TRANSFER_BUSY = 1u << 10;
constexpr uint32_t CHANNEL_DOWN = 0x2C0, CHANNEL_UP = 0x200;
constexpr uint32_t MERGE_OFF = 0x01, MERGE_LOW = 0x08, MERGE_HIGH = 0x10, MERGE_HDR = 0x20, MERGE_TIFF = 0x80;
constexpr uint32_t REF_IDLE = 0, REF_LOADING = 1;
constexpr uint32_t REF_PIXEL_MULTIPLE = 32;
constexpr uint32_t kReferenceChunkWords = 1u << 20;  // 4 MiB a FIFO request

constexpr uint32_t kWaterMarkHigh = 0x3800, kWaterMarkLow = 0x3000;
constexpr uint64_t kTransferWaitMs = 1000;
constexpr uint64_t kLanesDownMs = 99;
constexpr uint64_t kReferenceDrainMs = 1000;
constexpr uint32_t kDmaTimeoutMs = 2000;
constexpr uint32_t kDmaAlign = 16;

constexpr uint32_t kSerialAddress = 0xFF0000;
constexpr uint32_t kSerialSector = 255;
constexpr uint32_t kSerialBytes = 32;

bool Erased(uint8_t uiFirst)
{
    return uiFirst == 0x00 || uiFirst == 0xFF;
}

}  // namespace

CFibreInterfaceBase::CFibreInterfaceBase() : m_pDriver(Clibkropcie::getInstance()), m_pLog(CLog::getInstance()) {}

CFibreInterfaceBase::~CFibreInterfaceBase()
{
    CloseDevice();
    if (m_pDriver)
        Clibkropcie::releaseInstance();
}

// ---------------------------------------------------------------- open and close

bool CFibreInterfaceBase::OpenNewDevice(device_info_t* pInfo, uint32_t)
{
    if (!pInfo || !m_pDriver)
        return false;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED\n", __func__);
    // An unterminated path is refused before it is read; the driver access
    // opens nothing but the adapter's own nodes.
    const size_t uiPathChars = sizeof(pInfo->szDevicePath) / sizeof(wchar_t);
    const bool bOpen =
        std::wmemchr(pInfo->szDevicePath, L'\0', uiPathChars) != nullptr && DoOpenDevice(pInfo->szDevicePath, true);
    if (bOpen)
        m_uiImagePipeTransferTimeout = kDefaultImagePipeTransferTimeout;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING\n", __func__);
    return bOpen;
}

bool CFibreInterfaceBase::DoOpenDevice(const wchar_t* pszPath, bool bCheckLanes)
{
    if (!pszPath || !m_pDriver)
        return false;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED\n", __func__);
    CloseDevice();
    bool bResult = false;
    if (m_pDriver->open(pszPath) < 0) {
        CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: ERROR opening Fibre device.\n", __func__);
    } else {
        m_bOpen = true;
        uint32_t uiStatus = 0;
        const bool bLanes = LanesAreUp(uiStatus);
        if (!bCheckLanes) {
            bResult = true;
            CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: Bypassing Lanes up check: qsfp status 0x%x- device opened.\n",
                                 __func__, uiStatus);
        } else if (bLanes) {
            bResult = true;
            if (!IsNewGeneration()) {
                const int32_t iMarks = m_pDriver->setWaterMarks(kWaterMarkHigh, kWaterMarkLow);
                if (iMarks < 0)
                    CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error %d setting water marks.\n", __func__, iMarks);
            } else if (!ResetDataChannel()) {
                m_pDriver->readRegister(REG_LINK_STATUS, &uiStatus, 1);
                CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Failed to reset the data channel (0x%x).\n", __func__,
                                     uiStatus);
                bResult = false;
            }
        } else {
            CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Device opened but Lanes not up (0x%x).\n", __func__, uiStatus);
        }
        if (!bResult)
            CloseDevice();
    }
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING\n", __func__);
    return bResult;
}

bool CFibreInterfaceBase::LanesAreUp(uint32_t& ruiStatus)
{
    if (!m_pDriver)
        return false;
    return m_pDriver->readRegister(REG_LINK_STATUS, &ruiStatus, 1) >= 0 && (ruiStatus & LANES_UP) == LANES_UP;
}

bool CFibreInterfaceBase::ResetDataChannel()
{
    if (!m_pDriver)
        return false;
    uint32_t uiStatus = 0;
    const uint64_t uiDownStart = utilTimeGetMS(nullptr);
    m_pDriver->writeRegister(REG_CHANNEL, CHANNEL_DOWN);
    for (;;) {
        if (m_pDriver->readRegister(REG_LINK_STATUS, &uiStatus, 1) < 0)
            m_pLog->log(CLOG_ERROR, "%s: ERROR reading register %d\n", __func__, REG_LINK_STATUS);
        else if ((uiStatus & LANES_UP) == 0)
            break;
        if (utilTimeDiff(uiDownStart, utilTimeGetMS(nullptr)) > kLanesDownMs) {
            CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Unable to bring interface down: uiStatusVal= 0x%x\n", __func__,
                                 uiStatus);
            return false;
        }
    }
    const uint64_t uiUpStart = utilTimeGetMS(nullptr);
    m_pDriver->writeRegister(REG_CHANNEL, CHANNEL_UP);
    const uint64_t uiUpLimit = CWaitLimits::GetMS(CWaitLimits::LIMIT_LANES_UP);
    while (!LanesAreUp(uiStatus)) {
        if (utilTimeDiff(uiUpStart, utilTimeGetMS(nullptr)) > uiUpLimit) {
            CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Unable to bring interface back up: uiStatusVal= 0x%x\n",
                                 __func__, uiStatus);
            return false;
        }
        utilSleep(1);
    }
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: interface back up in %llu msecs\n", __func__,
                         static_cast<unsigned long long>(utilTimeDiff(uiUpStart, utilTimeGetMS(nullptr))));
    return true;
}

void CFibreInterfaceBase::CloseDevice()
{
    if (m_bOpen && m_pDriver)
        m_pDriver->close();
    m_bOpen = false;
}

// ---------------------------------------------------------------- commands

int32_t CFibreInterfaceBase::SendCommand(uint8_t* pCmd, uint32_t uiLength)
{
    return SendMessage(__func__, pCmd, uiLength);
}

int32_t CFibreInterfaceBase::DoSendCommand(uint8_t* pCmd, uint32_t uiLength)
{
    return SendMessage(__func__, pCmd, uiLength);
}

int32_t CFibreInterfaceBase::SendMessage(const char* pszCaller, uint8_t* pCmd, uint32_t uiLength)
{
    if (!m_pDriver || !pCmd || !m_bOpen)
        return -1;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED: [0x%x,0x%x], length= %d \n", pszCaller,
                         uiLength > 0 ? pCmd[0] : 0, uiLength > 1 ? pCmd[1] : 0, uiLength);
    // The message holds the length word and at most 2044 command bytes.
    if (uiLength > kMaxCommandBytes) {
        CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: command of %d bytes does not fit a message\n", pszCaller, uiLength);
        return -1;
    }
    WaitForTransferComplete(kTransferWaitMs);
    FlushResponseData();  // stale answers go before a new command
    std::memset(m_auiSendBuffer, 0, sizeof(m_auiSendBuffer));
    uint8_t* pBytes = reinterpret_cast<uint8_t*>(m_auiSendBuffer);
    utilUint32ToBuf(uiLength, pBytes, 4);
    std::memcpy(pBytes + 4, pCmd, uiLength);
    const int32_t iResult = m_pDriver->sendMessage(m_auiSendBuffer, (uiLength + 4 + 3) / 4);
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING\n", pszCaller);
    return iResult < 0 ? -1 : 0;
}

// A register the driver refuses to read does not come back by polling it (the
// adapter is gone): the wait ends there, with one line, instead of filling the
// log for a second; the send that follows reports the failure.
bool CFibreInterfaceBase::WaitForTransferComplete(uint64_t uiMs)
{
    if (!m_pDriver)
        return false;
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    do {
        uint32_t uiValue = 0;
        if (m_pDriver->readRegister(REG_CHANNEL, &uiValue, 1) < 0) {
            m_pLog->log(CLOG_ERROR, "%s: ERROR reading register %d\n", __func__, REG_CHANNEL);
            return false;
        }
        if ((uiValue & TRANSFER_BUSY) == 0)
            return true;
    } while (utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) < uiMs);
    return false;
}

int32_t CFibreInterfaceBase::IsCommandDataAvailable(bool* pbAvailable)
{
    return DoIsCommandDataAvailable(pbAvailable);
}

int32_t CFibreInterfaceBase::DoIsCommandDataAvailable(bool* pbAvailable)
{
    if (!m_pDriver || !pbAvailable)
        return -1;
    *pbAvailable = false;
    uint32_t uiValue = 0;
    const int32_t iResult = m_pDriver->readRegister(REG_CHANNEL, &uiValue, 1);
    if (iResult < 0) {
        CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: ERROR reading register %d\n", __func__, REG_CHANNEL);
        return iResult;
    }
    *pbAvailable = (uiValue & RESPONSE_WORDS) != 0 && (uiValue & RESPONSE_READY) != 0;
    return iResult;
}

int32_t CFibreInterfaceBase::RecvResponse(uint8_t* pBuf, uint32_t* puiLength)
{
    return DoRecvResponse(pBuf, puiLength);
}

// What does not fit the caller's buffer is dropped, never written past it.
int32_t CFibreInterfaceBase::DoRecvResponse(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!m_pDriver || !pBuf || !puiLength)
        return -1;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED\n", __func__);
    uint32_t uiWords = 0;
    int32_t iResult = m_pDriver->getResponse(m_auiResponseBuffer, kResponseWords, &uiWords);
    if (iResult < 0) {
        iResult = -1;
    } else {
        uiWords = std::min(uiWords, kResponseWords);
        const uint32_t uiBytes = uiWords * 4;
        if (uiBytes <= *puiLength)
            *puiLength = uiBytes;
        std::memcpy(pBuf, m_auiResponseBuffer, std::min(*puiLength, uiBytes));
        iResult = static_cast<int32_t>(uiWords);
    }
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING\n", __func__);
    return iResult;
}

int32_t CFibreInterfaceBase::SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength)
{
    return DoSendRecvCommand(pCmd, uiLength, pResp, puiRespLength);
}

int32_t CFibreInterfaceBase::DoSendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp,
                                               uint32_t* puiRespLength)
{
    if (!pCmd || !pResp || !puiRespLength)
        return -1;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: Entered\n", __func__);
    int32_t iResult = DoSendCommand(pCmd, uiLength);
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    bool bAvailable = false;
    while (!bAvailable) {
        if (utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) > CWaitLimits::GetMS(CWaitLimits::LIMIT_RESPONSE) ||
            iResult < 0) {
            iResult = -1;
            break;
        }
        iResult = DoIsCommandDataAvailable(&bAvailable);
    }
    if (iResult >= 0)
        iResult = DoRecvResponse(pResp, puiRespLength);
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: Leaving\n", __func__);
    return iResult;
}

void CFibreInterfaceBase::FlushResponseData()
{
    if (!m_pDriver)
        return;
    bool bAvailable = false;
    while (DoIsCommandDataAvailable(&bAvailable) >= 0 && bAvailable) {
        uint32_t uiWords = 0;
        if (m_pDriver->getResponse(m_auiResponseBuffer, kResponseWords, &uiWords) < 0)
            break;
        CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Got %d dwords, First one= 0x%x \n", __func__, uiWords,
                             reinterpret_cast<const uint8_t*>(m_auiResponseBuffer)[0]);
        if (uiWords == 0)
            break;  // the adapter reports an answer it does not hand out
    }
}

// ---------------------------------------------------------------- images

// The adapter delivers whole multiples of 16 bytes. The 16-byte multiples of
// the image go straight into the caller's buffer; only the last, partial
// block passes through the DMA buffer, so that nothing lands past the bytes
// the caller asked for and the image is copied once.
int32_t CFibreInterfaceBase::RecvImageData(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!m_pDriver || !pBuf || !puiLength)
        return -1;
    const uint32_t uiWanted = *puiLength;
    m_pLog->log(CLOG_TRACE, "%s: ENTERED\n", __func__);
    const uint64_t uiNeeded64 = (static_cast<uint64_t>(uiWanted) + kDmaAlign - 1) / kDmaAlign * kDmaAlign;
    if (uiNeeded64 > UINT32_MAX)
        return -1;
    const uint32_t uiNeeded = static_cast<uint32_t>(uiNeeded64);
    const uint32_t uiBody = uiWanted / kDmaAlign * kDmaAlign;
    if (m_dmaPool.GetAlignedSize() < kDmaAlign) {
        m_dmaPool.free();
        m_dmaPool.allocate(kDmaAlign, 1);
    }
    CStreamBuffer* pTail = m_dmaPool.getBuffer();
    if (!pTail) {
        m_pLog->log(CLOG_ERROR, "%s: Buffer size %d allocated, but no buffer returned? \n", __func__, kDmaAlign);
        return -1;
    }
    if (pTail->m_uiSize < uiNeeded - uiBody) {
        m_pLog->log(CLOG_ERROR, "%s: Insufficient DMA buffer size %d allocated.  Needed %d \n", __func__,
                    pTail->m_uiSize, uiNeeded - uiBody);
        m_dmaPool.putBuffer(pTail, false);
        return -1;
    }
    uint32_t uiReceived = 0;
    int32_t iResult = 0;
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    while (uiReceived < uiNeeded && utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) < m_uiImagePipeTransferTimeout) {
        const bool bDirect = uiReceived < uiBody;
        uint8_t* pTarget = bDirect ? pBuf + uiReceived : pTail->m_pData + (uiReceived - uiBody);
        const uint32_t uiAsk = (bDirect ? uiBody : uiNeeded) - uiReceived;
        uint32_t uiGot = 0;
        const int32_t iRead = m_pDriver->dmaRead(pTarget, uiAsk, &uiGot, kDmaTimeoutMs);
        if (iRead < 0) {
            iResult = iRead;
            break;
        }
        uiReceived += std::min(uiGot, uiAsk);  // never more than was asked for
        iResult = iRead;
    }
    if (uiReceived > uiBody) {
        const uint32_t uiCopy = std::min(uiReceived, uiWanted) - uiBody;
        m_pLog->log(CLOG_TRACE_FIBRE, "%s: Copying %d (0x%x) bytes of data from %p to %p...\n", __func__, uiCopy,
                    uiCopy, static_cast<void*>(pTail->m_pData), static_cast<void*>(pBuf + uiBody));
        std::memcpy(pBuf + uiBody, pTail->m_pData, uiCopy);
        m_pLog->log(CLOG_TRACE_FIBRE, "%s: Done Copying %d bytes of data...\n", __func__, uiCopy);
    }
    *puiLength = std::min(uiReceived, uiWanted);
    m_dmaPool.putBuffer(pTail, false);
    m_pLog->log(CLOG_TRACE, "%s: LEAVING\n", __func__);
    return iResult;
}

int32_t CFibreInterfaceBase::IsFrameDataAvailable(bool* pbAvailable)
{
    if (!pbAvailable)
        return -1;
    *pbAvailable = false;
    return 0;
}

void CFibreInterfaceBase::CaptureStart()
{
    if (!m_pDriver || !IsNewGeneration())
        return;
    PCIEWriteRegister(REG_GEN_CONTROL, 2);
    PCIEWriteRegister(REG_GEN_CONTROL, 0);
}

int32_t CFibreInterfaceBase::ResetImageChannelHardware()
{
    if (!m_pDriver)
        return 0;
    m_pDriver->resetQSFP(false, true, false, KRO_QSFP_LOOPBACK_NONE);
    m_pDriver->resetQSFP(false, false, true, KRO_QSFP_LOOPBACK_NONE);
    return 0;
}

void CFibreInterfaceBase::SetImagePipeTransferTimeout(uint32_t uiMs)
{
    m_uiImagePipeTransferTimeout = uiMs == 0 ? kDefaultImagePipeTransferTimeout : uiMs;
}

int32_t CFibreInterfaceBase::StreamerReadControlRegister(uint32_t uiReg, uint32_t* puiValue)
{
    if (!m_pDriver || !puiValue)
        return -1;
    *puiValue = 0;
    const int32_t iResult = m_pDriver->readRegister(uiReg, puiValue, 1);
    if (iResult < 0)
        m_pLog->log(CLOG_ERROR, "%s: ERROR reading register %d (%d)\n", __func__, uiReg, iResult);
    return iResult;
}

int32_t CFibreInterfaceBase::StreamerWriteControlRegister(uint32_t uiReg, uint32_t uiValue)
{
    if (!m_pDriver)
        return -1;
    uint32_t uiOld = 0;
    if (StreamerReadControlRegister(uiReg, &uiOld) < 0)
        uiOld = 0;
    return m_pDriver->writeRegister(uiReg, (uiOld & ~0xFFu) | uiValue);
}

// ---------------------------------------------------------------- host information

uint32_t CFibreInterfaceBase::HostVersion()
{
    DRV_INFO info{};
    return m_pDriver && m_pDriver->getDriverInfo(&info) >= 0 ? info.uiFibreInfo[1] : 0;
}

int32_t CFibreInterfaceBase::GetHostDriverInfo(DRV_INFO* pInfo)
{
    if (!m_pDriver || !pInfo)
        return -1;
    m_pDriver->getDriverInfo(pInfo);
    return 0;
}

int32_t CFibreInterfaceBase::GetHostDriverVersion(uint32_t* puiVersion)
{
    DRV_INFO info{};
    if (!m_pDriver || !puiVersion)
        return -1;
    m_pDriver->getDriverInfo(&info);
    *puiVersion = info.uiDriverVersion;
    return 0;
}

int32_t CFibreInterfaceBase::GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength)
{
    const uint32_t uiVersion = HostVersion();
    uint32_t uiSecond = 0;
    if (uiVersion >= kNewGeneration)
        PCIEReadRegister(REG_VERSION2, &uiSecond);
    if (pszText && uiLength > 0) {
        // Cut to the caller's length, always terminated.
        wchar_t szVersion[32];
        std::swprintf(szVersion, std::size(szVersion), L"0x%08x:0x%08x", uiVersion, uiSecond);
        const size_t uiChars = std::min<size_t>(std::wcslen(szVersion), uiLength - 1);
        std::wmemcpy(pszText, szVersion, uiChars);
        pszText[uiChars] = L'\0';
    }
    return static_cast<int32_t>(uiVersion);
}

int32_t CFibreInterfaceBase::GetHostHardwareStatus(uint32_t& ruiStatus)
{
    return PCIEReadRegister(REG_LINK_STATUS, &ruiStatus);
}

// At most 32 flash bytes, cut at the first zero, into at most length - 1
// characters and a terminating zero; length 0 writes nothing.
int32_t CFibreInterfaceBase::DoGetSerialNumber(uint32_t uiDevice, wchar_t* pszText, uint32_t uiLength)
{
    if (!m_pDriver || !pszText)
        return -1;
    if (uiLength == 0)
        return 0;
    m_pDriver->ispSetFPGADevice(uiDevice);
    uint8_t* pScratch = reinterpret_cast<uint8_t*>(m_auiResponseBuffer);
    std::memset(pScratch, 0, kSerialBytes + 1);
    if (m_pDriver->ispReadBytes(kSerialAddress, pScratch, kSerialBytes) < 0 || Erased(pScratch[0]))
        return 0;
    char acSerial[kSerialBytes + 1] = {};
    std::memcpy(acSerial, pScratch, kSerialBytes);
    std::mbstate_t state{};
    const char* pSource = acSerial;
    const size_t uiMax = std::min<size_t>(kSerialBytes, uiLength - 1);
    const size_t uiChars = std::mbsrtowcs(pszText, &pSource, uiMax, &state);
    if (uiChars == static_cast<size_t>(-1)) {
        pszText[0] = L'\0';
        return 0;
    }
    pszText[std::min(uiChars, uiMax)] = L'\0';
    return static_cast<int32_t>(uiChars);
}

int32_t CFibreInterfaceBase::GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength)
{
    if (!m_pDriver)
        return -1;
    if (uiLength == 0)
        return -1;
    const bool bNew = IsNewGeneration();
    int32_t iResult = 0;
    if (pszFirst) {
        std::wmemset(pszFirst, L'\0', uiLength);
        iResult = DoGetSerialNumber(0, pszFirst, uiLength);
    }
    if (bNew && pszSecond) {
        std::wmemset(pszSecond, L'\0', uiLength);
        const int32_t iSecond = DoGetSerialNumber(1, pszSecond, uiLength);
        iResult = iResult < 0 ? iResult : iSecond;
    }
    return iResult;
}

int32_t CFibreInterfaceBase::PCIESetFPGASerialNumbers(wchar_t** ppszSerials, uint32_t uiCount)
{
    if (!m_pDriver || !ppszSerials)
        return -1;
    int32_t iResult = 0;
    for (uint32_t i = 0; i < uiCount && i < Clibkropcie::kIspDeviceCount; ++i) {
        if (!ppszSerials[i])
            continue;
        std::memset(m_acSerialBuffer, 0, sizeof(m_acSerialBuffer));
        m_pDriver->ispSetFPGADevice(i);
        m_pDriver->ispEraseSector(kSerialSector);
        const int64_t iBytes = utilWideToMbsBounded(ppszSerials[i], m_acSerialBuffer, kSerialBytes + 1, true);
        if (iBytes < 0) {
            iResult = -1;
            continue;
        }
        m_pDriver->ispProgramBytes(kSerialAddress, reinterpret_cast<const uint8_t*>(m_acSerialBuffer),
                                   static_cast<uint32_t>(iBytes) + 1);
        iResult = static_cast<int32_t>(iBytes);
    }
    return iResult;
}

// ---------------------------------------------------------------- hardware merge

int32_t CFibreInterfaceBase::GetHardwareMergeEnables(hw_merge_enables_t* pEnables)
{
    if (!m_pDriver || !pEnables)
        return -1;
    *pEnables = hw_merge_enables_t{};
    uint32_t uiValue = 0;
    const int32_t iResult = PCIEReadRegister(REG_MERGE, &uiValue);
    pEnables->bMergeEnable = (uiValue & MERGE_OFF) == 0;
    pEnables->eMergeFrames = (uiValue & MERGE_LOW)    ? OSTX_MERGE_FRAMES_1
                             : (uiValue & MERGE_HIGH) ? OSTX_MERGE_FRAMES_2
                                                      : OSTX_MERGE_FRAMES_0;
    pEnables->eMergeFormat = (uiValue & MERGE_TIFF) ? OSTX_IMAGE_FORMAT_TIFF : OSTX_IMAGE_FORMAT_RAW;
    return iResult;
}

int32_t CFibreInterfaceBase::SetHardwareMergeEnables(hw_merge_enables_t& rEnables, bool bDefaultFrames)
{
    if (!m_pDriver)
        return -1;
    uint32_t uiValue = MERGE_OFF;
    if (rEnables.bMergeEnable) {
        const uint32_t uiFormat = static_cast<uint32_t>(rEnables.eMergeFormat) == 1 ? MERGE_TIFF : 0;
        switch (static_cast<uint32_t>(rEnables.eMergeFrames)) {
        case 1: uiValue = uiFormat | MERGE_LOW; break;
        case 2: uiValue = uiFormat | MERGE_HIGH; break;
        default: uiValue = uiFormat | (bDefaultFrames ? MERGE_LOW : 0); break;
        }
    }
    return PCIEWriteRegister(REG_MERGE, uiValue);
}

int32_t CFibreInterfaceBase::SetHardwareMergeThresholds(uint16_t uiLow, uint16_t uiHigh)
{
    if (!m_pDriver)
        return -1;
    return PCIEWriteRegister(REG_THRESHOLDS, static_cast<uint32_t>(uiHigh) << 16 | uiLow);
}

int32_t CFibreInterfaceBase::GetHardwareMergeThresholds(uint16_t* puiLow, uint16_t* puiHigh)
{
    if (!m_pDriver)
        return -1;
    uint32_t uiValue = 0;
    const int32_t iResult = PCIEReadRegister(REG_THRESHOLDS, &uiValue);
    if (puiLow)
        *puiLow = static_cast<uint16_t>(uiValue & 0xFFFF);
    if (puiHigh)
        *puiHigh = static_cast<uint16_t>(uiValue >> 16);
    return iResult;
}

int32_t CFibreInterfaceBase::SetHardwareMergeFrameOffsets(uint32_t, uint32_t uiB, uint32_t uiC, uint32_t)
{
    if (!m_pDriver)
        return -1;
    return PCIEWriteRegister(REG_FRAME_OFFSET, uiB * uiC * 8);
}

int32_t CFibreInterfaceBase::PCIESetHardwareReferenceFrames(ref_frames_t* pFrames)
{
    if (!m_pDriver || !pFrames || !pFrames->pAdditiveLowGain || !pFrames->pAdditiveHighGain ||
        !pFrames->pMultiplicativeLowGain || !pFrames->pMultiplicativeHighGain)
        return -1;
    const uint64_t uiPixels = static_cast<uint64_t>(pFrames->uiWidth) * pFrames->uiHeight;
    // Eight bytes a pixel must fit the length register.
    if (uiPixels % REF_PIXEL_MULTIPLE != 0 || uiPixels * 8 > UINT32_MAX)
        return -1;
    if (m_vecReferenceChunk.empty()) {
        try {
            m_vecReferenceChunk.resize(kReferenceChunkWords);
        } catch (...) {
            return -1;
        }
    }
    m_pDriver->writeRegister(REG_REF_LOAD, REF_IDLE);
    if (m_pDriver->writeRegister(REG_REF_ADDRESS, 0) >= 0 &&
        m_pDriver->writeRegister(REG_REF_LENGTH, static_cast<uint32_t>(uiPixels * 8)) >= 0)
        m_pDriver->writeRegister(REG_REF_LOAD, REF_LOADING);
    const auto Word = [](uint16_t uiMultiplicative, int16_t iAdditive) {
        return static_cast<uint32_t>(uiMultiplicative) << 16 | static_cast<uint16_t>(iAdditive);
    };
    // The FIFO takes the pixels in order, a chunk a request.
    uint32_t* pChunk = m_vecReferenceChunk.data();
    for (uint64_t uiFirst = 0; uiFirst < uiPixels; uiFirst += kReferenceChunkWords / 2) {
        const uint64_t uiCount = std::min<uint64_t>(kReferenceChunkWords / 2, uiPixels - uiFirst);
        for (uint64_t i = 0; i < uiCount; ++i) {
            const uint64_t uiPixel = uiFirst + i;
            pChunk[2 * i] = Word(pFrames->pMultiplicativeLowGain[uiPixel], pFrames->pAdditiveLowGain[uiPixel]);
            pChunk[2 * i + 1] = Word(pFrames->pMultiplicativeHighGain[uiPixel], pFrames->pAdditiveHighGain[uiPixel]);
        }
        m_pDriver->writeReferenceFifo(REG_REF_FIFO, pChunk, static_cast<uint32_t>(2 * uiCount));
    }

    const uint64_t uiStart = utilTimeGetMS(nullptr);
    uint32_t uiStatus = 0;
    int32_t iPoll = 0;
    for (;;) {
        iPoll = m_pDriver->readRegister(REG_REF_STATUS, &uiStatus, 1);
        if (iPoll >= 0 && (uiStatus >> 16) == 0)
            break;
        if (utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) >= kReferenceDrainMs)
            break;
        utilSleep(1);
    }
    if (iPoll < 0 && (uiStatus >> 16) == 0)
        m_pLog->log(CLOG_ERROR, "%s: Error Sending Reference frames.  Pixels Left= %d status= 0x%x\n", __func__,
                    static_cast<uint32_t>(uiPixels), uiStatus);
    else if ((uiStatus >> 16) != 0)
        m_pLog->log(CLOG_ERROR, "%s: Reference FIFO Not empty! status= 0x%x\n", __func__, uiStatus);
    return m_pDriver->writeRegister(REG_REF_LOAD, REF_IDLE);
}

// ---------------------------------------------------------------- generators and raw access

int32_t CFibreInterfaceBase::PCIEEnablePixelGeneratorFibre(bool bEnable, uint32_t uiCount, bool bModeFlag)
{
    if (!m_pDriver)
        return -1;
    return m_pDriver->startTrafficGenFibre(bEnable, true, uiCount, 0, 0, bModeFlag);
}

int32_t CFibreInterfaceBase::PCIEConfigPixelGeneratorFibre(pcie_patgen_config_ex_t* pConfig)
{
    if (!m_pDriver || !pConfig)
        return -1;
    const pcie_patgen_config_ex_t& c = *pConfig;
    const uint64_t uiLineBytes = (static_cast<uint64_t>(c.uiLinePixels) * c.uiBitsPerPixel + 7) / 8;
    const uint32_t uiLine = static_cast<uint32_t>(uiLineBytes + (static_cast<uint64_t>(c.uiLeadBytes) << 16)) +
                            (c.uiFlag ? 0x10000000u : 0u);
    if (PCIEWriteRegister(REG_LINE, uiLine) >= 0)
        PCIEWriteRegister(REG_GEN_LINES, (c.uiLines << 16) + c.uiLinePixels);
    const uint32_t auiRegs[2] = {REG_CHANNEL_A, REG_CHANNEL_B};
    for (int i = 0; i < 2; ++i) {
        const uint32_t uiMode = c.uiChannelMode[i];
        if (uiMode == 0x20000 || uiMode == 0x40000 || uiMode == 0x80000)
            PCIEWriteRegister(auiRegs[i], uiMode);
        else if (uiMode == 1)
            PCIEWriteRegister(auiRegs[i], c.uiChannelValue[i] + 0x10000);
    }
    return PCIEWriteRegister(REG_MERGE, c.uiMergeControl + (c.uiFlag ? MERGE_HDR : 0));
}

int32_t CFibreInterfaceBase::PCIEReadRegister(uint32_t uiOffset, uint32_t* puiValue)
{
    if (!m_pDriver || !puiValue)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s:  ENTERED: uiOffset= 0x%x\n", __func__, uiOffset);
    const int32_t iResult = m_pDriver->readRegister(uiOffset, puiValue, 1);
    m_pLog->log(CLOG_REGRW, L"%s:  LEAVING: uiOffset= 0x%x, *pVal= 0x%x, iResult= %d\n", __func__, uiOffset, *puiValue,
                iResult);
    return iResult;
}

int32_t CFibreInterfaceBase::PCIEWriteRegister(uint32_t uiOffset, uint32_t uiValue)
{
    if (!m_pDriver)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s: ENTERED: uiOffset= 0x%x, uiVal= 0x%x\n", __func__, uiOffset, uiValue);
    const int32_t iResult = m_pDriver->writeRegister(uiOffset, uiValue);
    m_pLog->log(CLOG_REGRW, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CFibreInterfaceBase::PCIEFpgaReadISPControl(uint32_t* puiValue)
{
    if (!m_pDriver || !puiValue)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s:  ENTERED:\n", __func__);
    const int32_t iResult = m_pDriver->ispReadControl(puiValue);
    m_pLog->log(CLOG_REGRW, L"%s:  LEAVING: *pVal= 0x%x, iResult= %d\n", __func__, *puiValue, iResult);
    return iResult;
}

int32_t CFibreInterfaceBase::PCIEFpgaWriteISPControl(uint32_t uiValue)
{
    if (!m_pDriver)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s: ENTERED: uiVal= %d\n", __func__, uiValue);
    const int32_t iResult = m_pDriver->ispWriteControl(uiValue);
    m_pLog->log(CLOG_REGRW, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CFibreInterfaceBase::PCIESetISPDevice(uint32_t uiDevice)
{
    if (!m_pDriver)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s:        ENTERED: uiDev= %d\n", __func__, uiDevice);
    const int32_t iResult = m_pDriver->ispSetFPGADevice(uiDevice);
    m_pLog->log(CLOG_REGRW, L"%s:        LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CFibreInterfaceBase::PCIEGetFpgaEEPROMDeviceId(uint8_t* pBuf, uint32_t* puiLength)
{
    return m_pDriver ? m_pDriver->ispGetDeviceId(pBuf, puiLength) : -1;
}

int32_t CFibreInterfaceBase::PCIEGetFpgaEEPROMStatus(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!m_pDriver || !pBuf || !puiLength || *puiLength == 0)
        return -1;
    uint32_t uiStatus = 0;
    const int32_t iResult = m_pDriver->ispGetStatus(&uiStatus);
    if (iResult >= 0) {
        pBuf[0] = static_cast<uint8_t>(uiStatus);
        *puiLength = 1;
    }
    return iResult;
}

int32_t CFibreInterfaceBase::PCIEFpgaEEPROMgetFlagStatus(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!m_pDriver || !pBuf || !puiLength || *puiLength == 0)
        return -1;
    uint32_t uiFlags = 0;
    const int32_t iResult = m_pDriver->ispGetFlagStatus(&uiFlags);
    if (iResult >= 0) {
        pBuf[0] = static_cast<uint8_t>(uiFlags);
        *puiLength = 1;
    }
    return iResult;
}

// Thin forwards, a line each.
// clang-format off
int32_t CFibreInterfaceBase::PCIEFpgaEEPROMClearFlagStatus() { return m_pDriver ? m_pDriver->ispClearFlagStatus() : -1; }
int32_t CFibreInterfaceBase::PCIESetFpgaEEPROMWriteEnable(bool bEnable) { return m_pDriver ? m_pDriver->ispSetWriteEnable(bEnable) : -1; }
int32_t CFibreInterfaceBase::PCIEISPSPIReset() { return m_pDriver ? m_pDriver->ispSpiReset() : -1; }
int32_t CFibreInterfaceBase::PCIEFpgaEEPROMEraseSector(uint32_t uiSector) { return m_pDriver ? m_pDriver->ispEraseSector(uiSector) : -1; }
int32_t CFibreInterfaceBase::PCIEFpgaEEPROMProgramBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength) { return m_pDriver && pData ? m_pDriver->ispProgramBytes(uiAddress, pData, uiLength) : -1; }
int32_t CFibreInterfaceBase::PCIEFpgaEEPROMReadBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength) { return m_pDriver && pData ? m_pDriver->ispReadBytes(uiAddress, pData, uiLength) : -1; }
// clang-format on
