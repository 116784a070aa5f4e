/*
 * Gives the process one shared access object for the host adapter's driver and turns its calls
 * into ioctl requests on a device node. Two counts are kept apart: getInstance and releaseInstance
 * count users of the object, while open and close count uses of the node. The node must be open
 * before registers, messages, image reads or the generator and link sequences can work, as they
 * all pass m_iDevice to the driver. Register, message and read calls leave their step and result
 * in thread-local s_LastOp and s_LastError, so threads do not overwrite each other's.
 */
#include "connection/pcie/Clibkropcie.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>

#include "common/CLog.h"
#include "common/CWaitLimits.h"
#include "common/alutil_string.h"
#include "common/util.h"

namespace CLIBKROPCIE {

namespace {

// Driver requests (type 'u'), with the argument records as the driver expects
// them on a 64-bit host.
enum : unsigned long {
    // These values and the record layouts below are the binary interface to the driver; changing
    // either on this side alone breaks the requests.
    REQ_READ_REGISTER = 0x80087541,
    REQ_WRITE_REGISTER = 0x40087542,
    REQ_DRIVER_INFO = 0x7543,
    REQ_SEND_MESSAGE = 0x40087544,
    REQ_GET_RESPONSE = 0x40087545,
    REQ_DMA_READ = 0x40087546,
    REQ_STREAMER_INIT = 0x40087547,
    REQ_STREAMER_DEINIT = 0x7548,
    REQ_STREAM_READ = 0x40087549,
    REQ_WRITE_REFERENCE_FIFO = 0x4008754A,
};

// uiValue carries the data in for a write and out for a read. uiSpace is 0 or 1, chosen by
// Register from the address.
struct SRegisterRecord {
    uint32_t uiOffset;
    uint32_t uiValue;
    uint32_t uiSpace;
};

struct SBufferRecord {
    uint32_t uiLength;  // dwords or bytes, as the request has it
    // Fills the gap before the 8-byte aligned pointer, so the driver gets a defined 0 there.
    uint32_t uiPad;
    // const so that sendMessage can pass read-only data; for getResponse and Transfer the driver
    // writes through the same pointer.
    const void* pData;
};

struct SStreamerRecord {
    uint32_t uiBufferSize;
    uint32_t uiCount;
    uint8_t** ppBuffers;
};

// Adapter registers, byte offsets in the first space.
constexpr uint32_t REG_QSFP = 0x20;
constexpr uint32_t REG_WATERMARKS = 0xA0;
constexpr uint32_t REG_HOST_OPTIONS = 0xA4;
constexpr uint32_t REG_FIBRE_GEN_CONTROL = 0xB0;
constexpr uint32_t REG_FIBRE_GEN_COUNT = 0xB4;
constexpr uint32_t REG_FIBRE_GEN_START = 0xB8;
constexpr uint32_t REG_FIBRE_GEN_DELAY = 0xBC;
constexpr uint32_t REG_PCIE_GEN_CONTROL = 0x1020;
constexpr uint32_t REG_PCIE_GEN_COUNT = 0x1024;
constexpr uint32_t REG_PCIE_GEN_START = 0x1028;
constexpr uint32_t REG_PCIE_GEN_DELAY_SIZE = 0x102C;

constexpr uint32_t QSFP_SOFT_RESET = 0x10, QSFP_IMAGE_RESET = 0x20, QSFP_DATA_RESET = 0x40;
// All three bits must be set: a status of 0x30000 still counts as not ready.
constexpr uint32_t QSFP_READY = 0x70000;  // bits 16 to 18
constexpr uint32_t QSFP_POLL_MS = 10;
constexpr uint32_t FIBRE_GEN_RUN = 1, FIBRE_GEN_RESET = 2, FIBRE_GEN_MODE = 4, FIBRE_GEN_PATTERN = 8;
constexpr uint32_t HOST_OPTION_PATTERN = 4;
// The largest delay whose product with the unit below fits 32 bits: 655 * 6553600 is 4292608000,
// while 656 would pass 4294967295 and wrap.
constexpr uint32_t FIBRE_GEN_MAX_DELAY = 655;
constexpr uint32_t FIBRE_GEN_DELAY_UNIT = 6553600;
constexpr uint32_t PCIE_GEN_RESET = 2, PCIE_GEN_IDLE = 0, PCIE_GEN_RUN = 1;

const char kNodePrefix[] = "/dev/kropcie_cam";
constexpr size_t kMaxNodeDigits = 3;

// The only nodes this access opens: "/dev/kropcie_cam" and 1 to 3 digits;
// any other path could make it send its requests to an unrelated driver.
bool IsAdapterNode(const char* pPath)
{
    // sizeof counts the terminator, which must not take part in the prefix comparison.
    const size_t uiPrefix = sizeof kNodePrefix - 1;
    if (std::strncmp(pPath, kNodePrefix, uiPrefix) != 0)
        return false;
    const char* pDigits = pPath + uiPrefix;
    const size_t uiDigits = std::strspn(pDigits, "0123456789");
    // The terminator check refuses anything after the digits. "/dev/kropcie_cam7" passes;
    // "/dev/kropcie_cam", "/dev/kropcie_cam1234" and "/dev/kropcie_cam0/x" do not.
    return uiDigits >= 1 && uiDigits <= kMaxNodeDigits && pDigits[uiDigits] == '\0';
}

std::string SystemErrorText(int iErrno)
{
    char cText[128];
    // The returned text may lie in cText, so it is copied into the string before the buffer goes
    // out of scope.
    return strerror_r(iErrno, cText, sizeof cText);
}

}  // namespace

// Non-null exactly while the counter is above zero; both change under s_InstanceCS.
Clibkropcie* Clibkropcie::s_Instance = nullptr;
uint32_t Clibkropcie::s_uiInstanceCounter = 0;
std::mutex Clibkropcie::s_InstanceCS;

// One set per thread: a caller has to read its error on the thread that made the call.
thread_local int32_t Clibkropcie::s_LastError = 0;
thread_local int32_t Clibkropcie::s_LastOp = 0;
thread_local wchar_t Clibkropcie::s_ErrorMsgW[128];
thread_local wchar_t Clibkropcie::s_wcDevPath[kPathChars];
thread_local char Clibkropcie::s_cDevPath[kPathChars];

// ---------------------------------------------------------------- instance

Clibkropcie* Clibkropcie::getInstance(const char*, const char*, uint32_t, uint32_t)
{
    // The arguments are ignored. Each call that returns an object has to be matched by one
    // releaseInstance.
    std::lock_guard<std::mutex> guard(s_InstanceCS);
    if (s_Instance == nullptr)
        s_Instance = new (std::nothrow) Clibkropcie();
    // A failed allocation is not counted, so a caller that got null owes no release.
    if (s_Instance != nullptr)
        ++s_uiInstanceCounter;
    return s_Instance;
}

void Clibkropcie::releaseInstance()
{
    std::lock_guard<std::mutex> guard(s_InstanceCS);
    // Ignores a surplus release, which would otherwise wrap the unsigned counter.
    if (s_uiInstanceCounter == 0)
        return;
    if (--s_uiInstanceCounter == 0) {
        // The destructor takes m_DeviceLock while s_InstanceCS is held, so code holding
        // m_DeviceLock must not call getInstance or releaseInstance.
        delete s_Instance;
        s_Instance = nullptr;
    }
}

// The application's log threshold stays as it set it: creating this access
// must not turn on tracing for the whole library.
Clibkropcie::Clibkropcie() : m_pLog(CLog::getInstance())
{
    m_pLog->log(CLOG_TRACE, "--> Clibkropcie()");
    m_pLog->log(CLOG_TRACE, "%s: libVer=%S, drvVer=%S, drvPath=%s", __func__,
                ALUTIL::getVersionStrW(static_cast<int>(kLibraryVersion)).c_str(),
                ALUTIL::getVersionStrW(static_cast<int>(m_DrvInfo.uiDriverVersion)).c_str(), kNodePrefix);
}

Clibkropcie::~Clibkropcie()
{
    // The guard ends with this body, before the mutex member itself is destroyed.
    std::lock_guard<std::mutex> guard(m_DeviceLock);
    // Forced, so the node is closed even when some open was never matched by a close.
    DoClose(true);
}

const wchar_t* Clibkropcie::getErrorMsgW(int32_t iCode)
{
    // Only the number as text, in a per-thread buffer that the next call on the same thread
    // overwrites.
    swprintf(s_ErrorMsgW, sizeof s_ErrorMsgW / sizeof s_ErrorMsgW[0], L"%d", iCode);
    return s_ErrorMsgW;
}

// ---------------------------------------------------------------- device node

int32_t Clibkropcie::open(const wchar_t* pPath)
{
    m_pLog->log(CLOG_TRACE, "%s ENTERED (%ls)", __func__, pPath != nullptr ? pPath : L"(null)");
    std::lock_guard<std::mutex> guard(m_DeviceLock);
    s_LastOp = OP_OPEN;
    s_LastError = DoOpenNode(pPath);
    // Counts the first open and each repeated open of the same node, but no refused or failed one.
    // Each successful open therefore needs its own close.
    if (isOpen() && s_LastError >= 0)
        ++m_uiOpenCount;
    m_pLog->log(CLOG_TRACE, "%s LEAVING...", __func__);
    // Callers get the general driver error, while s_LastError keeps the precise reason.
    return s_LastError == ERR_OTHER_NODE_OPEN ? ERR_DRIVER : s_LastError;
}

// The steps of open that decide whether the node is (still) open.
int32_t Clibkropcie::DoOpenNode(const wchar_t* pPath)
{
    const char* pFunc = "open";
    s_wcDevPath[0] = L'\0';
    s_cDevPath[0] = '\0';
    // The length test leaves room for the terminator. The multibyte form can be longer than the
    // wide one, so its conversion checks the size again and fails rather than cut the path.
    const bool bCopied = pPath != nullptr && std::wcslen(pPath) < kPathChars &&
                         std::wcscpy(s_wcDevPath, pPath) != nullptr &&
                         utilWideToMbsBounded(s_wcDevPath, s_cDevPath, kPathChars, false) >= 0;
    if (!bCopied || !IsAdapterNode(s_cDevPath)) {
        m_pLog->log(CLOG_ERROR, "%s: refused device path %ls: not a host adapter node", pFunc,
                    pPath != nullptr ? pPath : L"(null)");
        // Set after logging, which may itself change errno.
        errno = EINVAL;
        return ERR_DRIVER;
    }
    if (isOpen()) {
        // One object serves one node at a time. Going on with another path would leave the caller
        // talking to a different adapter than it asked for.
        if (m_sOpenPath != s_cDevPath) {
            m_pLog->log(CLOG_ERROR, "%s: %s is open, refusing %s", pFunc, m_sOpenPath.c_str(), s_cDevPath);
            return ERR_OTHER_NODE_OPEN;
        }
        m_pLog->log(CLOG_WARNING, "%s: device is already open)", pFunc);
        // Nothing is sent to the driver again; open just raises the count.
        return 0;
    }
    s_LastOp = OP_OPEN_NODE;
    // O_CLOEXEC keeps programs started by this process from inheriting the node and holding it
    // open.
    const int iDevice = ::open(s_cDevPath, O_RDWR | O_CLOEXEC);
    if (iDevice < 0) {
        // Kept aside because logging may change errno, which the caller may still want to read.
        const int iErrno = errno;
        m_pLog->log(CLOG_ERROR, "%s: Error %d (%s) opening device: %s", pFunc, iErrno, SystemErrorText(iErrno).c_str(),
                    s_cDevPath);
        errno = iErrno;
        return ERR_OPEN_NODE;
    }
    // Stored before the driver is questioned, so that DoClose can undo the open if the next
    // request fails.
    m_iDevice = iDevice;
    m_sOpenPath = s_cDevPath;
    // Buffers an earlier user of the card left registered are released.
    ::ioctl(iDevice, REQ_STREAMER_DEINIT, nullptr);
    s_LastOp = OP_DRIVER_INFO;
    const int iInfo = ::ioctl(iDevice, REQ_DRIVER_INFO, &m_DrvInfo);
    if (iInfo < 0) {
        const int iErrno = errno;
        // The open count is still 0 at this point, so even the unforced form goes straight on to
        // close the node.
        DoClose(false);
        m_pLog->log(CLOG_ERROR, "%s: getDriverInfo ioctl returned error: %d", pFunc, iInfo);
        errno = iErrno;
        return iInfo;
    }
    m_pLog->log(CLOG_INFO, "%s: Connected to Fibre info %08x,%08x : PCIE info %08x,%0x8", pFunc,
                m_DrvInfo.uiFibreInfo[0], m_DrvInfo.uiFibreInfo[1], m_DrvInfo.uiPcieInfo[0], m_DrvInfo.uiPcieInfo[1]);
    return iInfo;
}

int32_t Clibkropcie::close()
{
    std::lock_guard<std::mutex> guard(m_DeviceLock);
    m_pLog->log(CLOG_TRACE, "%s ENTERED...", __func__);
    const int32_t iResult = DoClose(false);
    m_pLog->log(CLOG_TRACE, "%s LEAVING...", __func__);
    return iResult;
}

int32_t Clibkropcie::DoClose(bool bForce)
{
    // The caller must hold m_DeviceLock. With a count of 3, an unforced close lowers it to 2 and
    // returns 2, the node staying open; with a count of 1 it falls through and closes.
    if (bForce) {
        m_uiOpenCount = 0;
    } else if (m_uiOpenCount > 0 && --m_uiOpenCount > 0) {
        return static_cast<int32_t>(m_uiOpenCount);
    }
    // The member becomes -1 before the descriptor is closed, so a call that loads it from then on
    // passes an invalid number and not one the system may have given to another file.
    const int iDevice = m_iDevice.exchange(-1);
    m_sOpenPath.clear();
    // Closing when no node is open is no error and gives 0.
    return iDevice >= 0 ? ::close(iDevice) : 0;
}

uint32_t Clibkropcie::getOpenCount()
{
    std::lock_guard<std::mutex> guard(m_DeviceLock);
    return m_uiOpenCount;
}

int32_t Clibkropcie::getDriverInfo(DRV_INFO* pInfo)
{
    if (pInfo == nullptr)
        return ERR_DRIVER;
    // Copies the record kept from open under the lock, so a concurrent open cannot change it
    // halfway; the driver is not asked again.
    std::lock_guard<std::mutex> guard(m_DeviceLock);
    *pInfo = m_DrvInfo;
    return 0;
}

// ---------------------------------------------------------------- registers

int32_t Clibkropcie::Register(bool bWrite, uint32_t uiAddr, uint32_t* puiValues, uint32_t uiCount)
{
    const char* pFunc = bWrite ? "writeRegister" : "readRegister";
    const char* pVerb = bWrite ? "writing" : "reading";
    s_LastOp = OP_REGISTER;
    s_LastError = 0;
    // Tested before the pointer, so a null pointer with a count of zero succeeds.
    if (uiCount == 0)
        return 0;
    if (puiValues == nullptr) {
        m_pLog->log(CLOG_ERROR, "%s: null data pointer %s register %d", pFunc, pVerb, uiAddr);
        return s_LastError = ERR_NULL_DATA;
    }
    // The mask drops the space bit and aligns the offset to a dword: 0x1023 becomes 0x1020.
    SRegisterRecord record{uiAddr & 0xFFFCu, 0, (uiAddr & kSpaceSelect) != 0 ? 1u : 0u};
    // Values go to consecutive dwords: two values at 0xA0 reach 0xA0 and 0xA4. The first failure
    // ends the loop, and what was transferred before it stays in effect.
    for (uint32_t i = 0; i < uiCount; ++i, record.uiOffset += 4) {
        record.uiValue = bWrite ? puiValues[i] : 0;
        const int iResult = ::ioctl(m_iDevice.load(), bWrite ? REQ_WRITE_REGISTER : REQ_READ_REGISTER, &record);
        if (iResult < 0) {
            const int iErrno = errno;
            m_pLog->log(CLOG_ERROR, "%s: Error %d (%s) %s register %d", pFunc, iErrno, SystemErrorText(iErrno).c_str(),
                        pVerb, uiAddr);
            errno = iErrno;
            return s_LastError = iResult;
        }
        if (!bWrite)
            puiValues[i] = record.uiValue;
    }
    return s_LastError;
}

int32_t Clibkropcie::readRegister(uint32_t uiAddr, uint32_t* puiValues, uint32_t uiCount)
{
    return Register(false, uiAddr, puiValues, uiCount);
}

uint32_t Clibkropcie::readRegister(uint32_t uiAddr)
{
    uint32_t uiValue = 0;
    // A failed read also gives 0, so a caller that must tell it from a register holding 0 has to
    // look at s_LastError or use the other form.
    return readRegister(uiAddr, &uiValue, 1) == 0 ? uiValue : 0;
}

int32_t Clibkropcie::writeRegister(uint32_t uiAddr, uint32_t* puiValues, uint32_t uiCount)
{
    return Register(true, uiAddr, puiValues, uiCount);
}

int32_t Clibkropcie::writeRegister(uint32_t uiAddr, uint32_t uiValue)
{
    return Register(true, uiAddr, &uiValue, 1);
}

// ---------------------------------------------------------------- messages and images

int32_t Clibkropcie::writeReferenceFifo(uint32_t uiAddr, const uint32_t* puiData, uint32_t uiWords)
{
    s_LastOp = OP_REFERENCE_FIFO;
    s_LastError = 0;
    if (puiData == nullptr) {
        m_pLog->log(CLOG_ERROR, "<-> writeReferenceFifo: null data pointer");
        return s_LastError = ERR_NULL_DATA;
    }
    // An empty transfer is an error here, unlike in Register, where it succeeds.
    if (uiWords == 0) {
        m_pLog->log(CLOG_ERROR, "<-> writeReferenceFifo: invalid length: %d", uiWords);
        return s_LastError = ERR_LENGTH;
    }
    m_pLog->log(CLOG_TRACE, "--> writeReferenceFifo, addr=0x%04x, val=0x%08x, nwords=%u", uiAddr, puiData[0], uiWords);
    // The driver knows where the FIFO is: the address is not part of the request.
    std::lock_guard<std::mutex> guard(m_DeviceLock);
    // With the lock held, a close on another thread waits until the write has finished.
    SBufferRecord record{uiWords, 0, puiData};
    const int iResult = ::ioctl(m_iDevice.load(), REQ_WRITE_REFERENCE_FIFO, &record);
    if (iResult < 0) {
        const int iErrno = errno;
        m_pLog->log(CLOG_ERROR, "%s: Error %d (%s) writing reference fifo", __func__, iErrno,
                    SystemErrorText(iErrno).c_str());
        errno = iErrno;
        // Only a negative result is passed on; any other leaves s_LastError at 0, which is what
        // the caller gets.
        s_LastError = iResult;
    }
    return s_LastError;
}

int32_t Clibkropcie::sendMessage(const uint32_t* puiData, uint32_t uiWords)
{
    s_LastOp = OP_SEND_MESSAGE;
    if (puiData == nullptr || uiWords == 0) {
        m_pLog->log(CLOG_ERROR, "%s: no message to send (%d dwords)\n", __func__, uiWords);
        return s_LastError = puiData == nullptr ? ERR_NULL_DATA : ERR_LENGTH;
    }
    SBufferRecord record{uiWords, 0, puiData};
    // A result of zero or more is also stored in s_LastError and returned, so success has to be
    // tested as not negative.
    s_LastError = ::ioctl(m_iDevice.load(), REQ_SEND_MESSAGE, &record);
    if (s_LastError < 0) {
        const int iErrno = errno;
        m_pLog->log(CLOG_ERROR, "%s: Error %d (%s) sending message of length %d dwords\n", __func__, iErrno,
                    SystemErrorText(iErrno).c_str(), uiWords);
        errno = iErrno;
    }
    return s_LastError;
}

int32_t Clibkropcie::getResponse(uint32_t* puiBuffer, uint32_t uiCapacityWords, uint32_t* puiWords)
{
    s_LastOp = OP_GET_RESPONSE;
    if (puiBuffer == nullptr || uiCapacityWords == 0) {
        m_pLog->log(CLOG_ERROR, "%s: no room for a response (%d dwords)\n", __func__, uiCapacityWords);
        return s_LastError = puiBuffer == nullptr ? ERR_NULL_DATA : ERR_LENGTH;
    }
    // The capacity is given in dwords, while Transfer gives its length in bytes through the same
    // field.
    SBufferRecord record{uiCapacityWords, 0, puiBuffer};
    const int iResult = ::ioctl(m_iDevice.load(), REQ_GET_RESPONSE, &record);
    if (iResult < 0) {
        const int iErrno = errno;
        m_pLog->log(CLOG_ERROR, "%s: Error %d (%s) getting a response of up to %d dwords\n", __func__, iErrno,
                    SystemErrorText(iErrno).c_str(), uiCapacityWords);
        errno = iErrno;
        s_LastError = iResult;
        return iResult;
    }
    s_LastError = 0;
    // The count is optional and set only on success; after a failure *puiWords keeps its old
    // value.
    if (puiWords != nullptr)
        *puiWords = static_cast<uint32_t>(iResult);
    return iResult;
}

// Common body of dmaRead and streamRead, which differ only in the request. pCaller puts the public
// call's name into the log.
int32_t Clibkropcie::Transfer(const char* pCaller, unsigned long ulRequest, void* pBuffer, uint32_t uiBytes,
                              uint32_t* puiGot)
{
    s_LastOp = OP_READ;
    if (pBuffer == nullptr || uiBytes == 0) {
        m_pLog->log(CLOG_ERROR, "%s: no buffer to read into (%d bytes)\n", pCaller, uiBytes);
        return s_LastError = pBuffer == nullptr ? ERR_NULL_DATA : ERR_LENGTH;
    }
    SBufferRecord record{uiBytes, 0, pBuffer};
    const int iResult = ::ioctl(m_iDevice.load(), ulRequest, &record);
    if (iResult < 0) {
        const int iErrno = errno;
        m_pLog->log(CLOG_ERROR, "%s: Error %d (%s) data of length %d dwords\n", pCaller, iErrno,
                    SystemErrorText(iErrno).c_str(), uiBytes);
        errno = iErrno;
        s_LastError = iResult;
        return iResult;
    }
    s_LastError = 0;
    // As in getResponse, the result of the request is taken as the amount received, and the output
    // stays untouched on failure.
    if (puiGot != nullptr)
        *puiGot = static_cast<uint32_t>(iResult);
    return iResult;
}

int32_t Clibkropcie::dmaRead(void* pBuffer, uint32_t uiBytes, uint32_t* puiGot, uint32_t)
{
    // __func__ is evaluated here, so the log shows dmaRead and not Transfer.
    return Transfer(__func__, REQ_DMA_READ, pBuffer, uiBytes, puiGot);
}

int32_t Clibkropcie::streamRead(void* pBuffer, uint32_t uiBytes, uint32_t* puiGot, uint32_t)
{
    return Transfer(__func__, REQ_STREAM_READ, pBuffer, uiBytes, puiGot);
}

int32_t Clibkropcie::streamerInit(uint8_t** ppBuffers, uint32_t uiCount, uint32_t uiBufferSize)
{
    if (ppBuffers == nullptr || uiCount == 0)
        return ERR_DRIVER;
    // The pointer array is copied and the copy freed on return, so the caller's array is not
    // handed to the driver. The buffers themselves are not copied and stay the caller's.
    std::unique_ptr<uint8_t*[]> ppCopy(new (std::nothrow) uint8_t*[uiCount]);
    if (!ppCopy)
        return ERR_DRIVER;
    std::memcpy(ppCopy.get(), ppBuffers, uiCount * sizeof(uint8_t*));
    std::printf("ppBuffers= 0x%p\n", static_cast<void*>(ppCopy.get()));
    for (uint32_t i = 0; i < uiCount; ++i)
        std::printf("    ppBuffers[%d]= %p\n", i, static_cast<void*>(ppCopy[i]));
    SStreamerRecord record{uiBufferSize, uiCount, ppCopy.get()};
    // The result goes straight back; s_LastOp and s_LastError are not updated here.
    return ::ioctl(m_iDevice.load(), REQ_STREAMER_INIT, &record);
}

int32_t Clibkropcie::streamerDeinit()
{
    return ::ioctl(m_iDevice.load(), REQ_STREAMER_DEINIT, nullptr);
}

int32_t Clibkropcie::setWaterMarks(uint16_t uiHigh, uint16_t uiLow)
{
    m_pLog->log(CLOG_TRACE, "%s: ENTERED: uiHigh= 0x%x, uiLow= 0x%x\n", __func__, uiHigh, uiLow);
    // Both marks share one register: 0x0200 and 0x0100 are written as 0x02000100.
    s_LastError = writeRegister(REG_WATERMARKS, static_cast<uint32_t>(uiHigh) << 16 | uiLow);
    m_pLog->log(CLOG_TRACE, "%s: LEAVING: s_LastError= %d\n", __func__, s_LastError);
    return s_LastError;
}

// ---------------------------------------------------------------- link and generators

int32_t Clibkropcie::startTrafficGenPCIE(bool bEnable, uint32_t uiSizeKiB, uint32_t uiCount, uint32_t uiDelay,
                                         uint32_t uiStart)
{
    m_pLog->log(CLOG_TRACE, "--> startTrafficGenPCIE en=%u, kb= %u, n=%u, dly=%u, start=%u", bEnable, uiSizeKiB,
                uiCount, uiDelay, uiStart);
    m_pLog->log(CLOG_INFO, "    startTrafficGenPCIE, Resetting traffic generator...");
    // The order matters: reset, load the settings, take the reset away, then run. Delay and size
    // share a register with 16 bits each, so a delay of 2 and a size of 64 give 0x00020040, and
    // higher bits of either are lost.
    const struct {
        uint32_t uiReg, uiValue;
    } steps[] = {
        {REG_PCIE_GEN_CONTROL, PCIE_GEN_RESET},
        {REG_PCIE_GEN_COUNT, uiCount},
        {REG_PCIE_GEN_DELAY_SIZE, uiDelay << 16 | (uiSizeKiB & 0xFFFF)},
        {REG_PCIE_GEN_START, uiStart},
        {REG_PCIE_GEN_CONTROL, PCIE_GEN_IDLE},
        {REG_PCIE_GEN_CONTROL, PCIE_GEN_RUN},
    };
    // Disabling leaves out the last step, so the generator ends reset and idle with its settings
    // loaded.
    const size_t uiSteps = bEnable ? std::size(steps) : std::size(steps) - 1;
    for (size_t i = 0; i < uiSteps; ++i) {
        const int32_t iResult = writeRegister(steps[i].uiReg, steps[i].uiValue);
        if (iResult < 0)
            return iResult;
    }
    return 0;
}

int32_t Clibkropcie::FibreGenFailed(int32_t iResult)
{
    m_pLog->log(CLOG_ERROR, "<-- startTrafficGenFibre: writeRegister returned error: %ls", getErrorMsgW(iResult));
    // The register write before this call set s_LastOp to OP_REGISTER; the failure is recorded
    // under the generator's step instead.
    s_LastOp = OP_TRAFFIC_GEN;
    return s_LastError = iResult;
}

int32_t Clibkropcie::startTrafficGenFibre(bool bEnable, bool bPatternSelect, uint32_t uiCount, uint32_t uiDelay,
                                          uint32_t uiStart, bool bModeFlag)
{
    m_pLog->log(CLOG_TRACE, "--> startTrafficGenFibre en=%u, n=%u, dly=%u, start=%u", bEnable, uiCount, uiDelay,
                uiStart);
    s_LastOp = OP_TRAFFIC_GEN;
    m_pLog->log(CLOG_INFO, "    startTrafficGenFibre, Resetting traffic generator...");
    // Reset comes first for enabling and disabling alike, so new settings never go into a running
    // generator.
    int32_t iResult = writeRegister(REG_FIBRE_GEN_CONTROL, FIBRE_GEN_RESET);
    s_LastOp = OP_TRAFFIC_GEN;
    // s_LastError already holds this result from Register.
    if (iResult < 0)
        return iResult;
    uint32_t uiControl = 0;
    if (bEnable) {
        if (uiDelay > FIBRE_GEN_MAX_DELAY) {
            m_pLog->log(CLOG_ERROR, "startTrafficGenFibre, invalid frame DELAY: %u", uiDelay);
            return FibreGenFailed(ERR_FRAME_DELAY);
        }
        // The options register holds other bits as well, so it is read first and only the pattern
        // bit is changed.
        const uint32_t uiOptions = readRegister(REG_HOST_OPTIONS);
        // The last entry writes the control register without the run bit, which ends the reset;
        // running starts with the separate write after the loop.
        const struct {
            uint32_t uiReg, uiValue;
        } steps[] = {
            {REG_FIBRE_GEN_START, uiStart},
            {REG_FIBRE_GEN_COUNT, uiCount},
            {REG_FIBRE_GEN_DELAY, uiDelay * FIBRE_GEN_DELAY_UNIT},
            {REG_HOST_OPTIONS, bPatternSelect ? uiOptions | HOST_OPTION_PATTERN : uiOptions & ~HOST_OPTION_PATTERN},
            {REG_FIBRE_GEN_CONTROL, (bModeFlag ? FIBRE_GEN_MODE : 0) | (bPatternSelect ? FIBRE_GEN_PATTERN : 0)},
        };
        for (const auto& step : steps)
            if ((iResult = writeRegister(step.uiReg, step.uiValue)) < 0)
                return FibreGenFailed(iResult);
        // Repeats the mode bits just written and adds run: with both flags set the control value
        // goes from 12 to 13.
        uiControl = steps[std::size(steps) - 1].uiValue | FIBRE_GEN_RUN;
    }
    // When disabling, uiControl is 0, which clears the reset and leaves the generator stopped.
    if ((iResult = writeRegister(REG_FIBRE_GEN_CONTROL, uiControl)) < 0)
        return FibreGenFailed(iResult);
    m_pLog->log(CLOG_TRACE, "<-- startTrafficGenFibre");
    s_LastOp = OP_TRAFFIC_GEN;
    return s_LastError = 0;
}

int32_t Clibkropcie::resetQSFP(bool bSoft, bool bImage, bool bData, KroQsfpLoopbackMode eLoopback)
{
    m_pLog->log(CLOG_TRACE, "--> resetQSFP, soft=%u, image=%u, data=%u, loopback=%u", bSoft, bImage, bData, eLoopback);
    s_LastOp = OP_QSFP_RESET;
    m_pLog->log(CLOG_INFO, "    resetQSFP, setting loopback mode to %d", eLoopback);
    m_pLog->log(CLOG_INFO, "    resetQSFP, stopping traffic generator");
    // The generator is stopped before the link is reset; if that fails, the link is left
    // untouched.
    int32_t iResult = startTrafficGenFibre(false, false, 1, 0, 0, false);
    if (iResult >= 0) {
        m_pLog->log(CLOG_INFO, "    resetQSFP, resetting QSFP control");
        const uint32_t uiResets =
            (bSoft ? QSFP_SOFT_RESET : 0) | (bImage ? QSFP_IMAGE_RESET : 0) | (bData ? QSFP_DATA_RESET : 0);
        // Clears the register, raises the chosen resets, then drops them while the loopback mode
        // stays. With soft and data reset and a loopback value of 0, the writes are 0, 0x50 and 0.
        for (uint32_t uiValue : {0u, uiResets + eLoopback, static_cast<uint32_t>(eLoopback)})
            if ((iResult = writeRegister(REG_QSFP, uiValue)) < 0)
                break;
    }
    // The nested calls changed s_LastOp, so it is set back before either outcome is reported.
    s_LastOp = OP_QSFP_RESET;
    if (iResult < 0) {
        m_pLog->log(CLOG_ERROR, "<-- resetQSFP, writeRegister returned error: %ls", getErrorMsgW(iResult));
        return s_LastError = iResult;
    }
    // Read once, so a limit changed during the wait takes effect only at the next reset. It comes
    // from CWaitLimits, not CPcieWaitLimits, which has an entry of the same name.
    const uint32_t uiLimitMs = static_cast<uint32_t>(CWaitLimits::GetMS(CWaitLimits::LIMIT_QSFP_READY));
    uint32_t uiStatus = 0;
    // Counts the requested sleeps, not the time passed. With a limit of 5000 the status is read up
    // to 501 times, with 500 sleeps between the reads.
    for (uint32_t uiWaitedMs = 0;; uiWaitedMs += QSFP_POLL_MS) {
        // A failed read leaves uiStatus as it was, which is not ready, so the loop simply tries
        // again until the limit.
        readRegister(REG_QSFP, &uiStatus, 1);
        s_LastOp = OP_QSFP_RESET;
        if ((uiStatus & QSFP_READY) == QSFP_READY) {
            m_pLog->log(CLOG_TRACE, "<-- resetQSFP, kropcie interface ready in %d mSec, status: 0x%08x", uiWaitedMs,
                        uiStatus);
            return s_LastError = 0;
        }
        // Tested after the read, so the status is looked at once more when the full time has been
        // waited.
        if (uiWaitedMs >= uiLimitMs)
            break;
        utilSleep(QSFP_POLL_MS);
    }
    m_pLog->log(CLOG_ERROR, "<-- resetQSFP, kropcie interface not ready after %d mSec, status: 0x%08x", uiLimitMs,
                uiStatus);
    return s_LastError = ERR_NOT_READY;
}

}  // namespace CLIBKROPCIE
