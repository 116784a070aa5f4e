/*
 * Moves bytes between a caller's buffer and the camera's non-volatile store over the driver
 * connection. Reading and saving first ask the camera for the store's size, refuse a transfer that
 * does not lie wholly inside it, and then loop over pieces that never cross a 256-byte page. The
 * connection passed in is kept in the object, so the helper methods work only after ReadNVData or
 * SaveNVData has set it. That pointer and the command buffers are shared without a lock, so one
 * object serves one transfer at a time.
 */
#include "device/CNVStorageInterface.h"

#include <algorithm>
#include <cstring>

#include "common/CInterfaceLog.h"
#include "common/util.h"
#include "connection/ICamDriverInterface.h"
#include "device/KROCamRegisters.h"

namespace {

constexpr SRegField kWriteProtect = FpgaReg::kStorageWriteProtect;
constexpr uint32_t kPagePause = 50;

}  // namespace

// The answer is two 32-bit words, first and size. uiLength goes in as the buffer's capacity and
// comes back as the number of bytes received; the outputs are written only after a full answer.
int32_t CNVStorageInterface::GetNVStorageInfo(uint32_t& ruiFirst, uint32_t& ruiSize)
{
    uint8_t cmd[2] = {0x02, 0x10};
    uint8_t resp[8] = {};
    uint32_t uiLength = sizeof(resp);
    const int32_t iResult = m_pConnection->SendRecvCommand(cmd, sizeof(cmd), resp, &uiLength);
    if (iResult < 0)
        return iResult;
    // A short answer carries no size: the store then counts as empty.
    if (uiLength < sizeof(resp))
        return -1;
    ruiFirst = utilBufToUint32(resp, false);
    ruiSize = utilBufToUint32(resp + 4, false);
    return iResult;
}

int32_t CNVStorageInterface::CheckRange(uint32_t uiOffset, uint32_t uiLength, uint32_t uiSize, const char* pszCaller)
{
    // Comparing the length first keeps the subtraction from going below zero. With a size of 1024
    // and a length of 256, offset 768 passes and 769 fails. A plain sum could wrap: 0xFFFFFF00 +
    // 0x200 gives 0x100 and would look valid.
    if (uiLength <= uiSize && uiOffset <= uiSize - uiLength)
        return 0;
    CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error offset (%d) + length (%d) out of range.  Max= %d\n", pszCaller,
                         uiOffset, uiLength, uiSize);
    return -1;
}

// Returns the number of bytes read, or -1. A zero length returns 0 without contacting the camera.
int32_t CNVStorageInterface::ReadNVData(ICamDriverInterface* pConn, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength)
{
    if (!pBuf || !pConn)
        return -1;
    if (uiLength == 0)
        return 0;
    m_pConnection = pConn;
    uint32_t uiFirst = 0;
    uint32_t uiSize = 0;
    if (GetNVStorageInfo(uiFirst, uiSize) < 0)
        return -1;
    if (CheckRange(uiOffset, uiLength, uiSize, __func__) < 0)
        return -1;
    const int32_t iResult = DoReadNVData(kBusAddress, uiOffset, pBuf, uiLength);
    if (iResult < 0)
        CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error reading NV Data from camera- check the device!\n", __func__);
    else
        CInterfaceLog::Write(OSTX_LOG_INFO, L"%s: Read %d bytes from NV Storage on camera!\n", __func__, iResult);
    return iResult;
}

int32_t CNVStorageInterface::ReadNVData(ICamDriverInterface* pConn, uint32_t uiOffset)
{
    if (uiOffset >= kDataBufferBytes)
        return -1;
    // The data lands at the start of m_data, so GetData()[0] is the byte at uiOffset. Offset 1000
    // reads 24 bytes. A store smaller than 1024 bytes fails the range check.
    return ReadNVData(pConn, uiOffset, m_data, kDataBufferBytes - uiOffset);
}

// The bus address is ignored. A failure part way returns -1, with the earlier pieces already in
// pBuf.
int32_t CNVStorageInterface::DoReadNVData(uint8_t, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength)
{
    if (!pBuf)
        return -1;
    if (uiLength == 0)
        return 0;
    // The total is returned as a signed number, where a larger length would look like an error.
    if (uiLength > static_cast<uint32_t>(INT32_MAX))
        return -1;
    CInterfaceLog::Write(OSTX_LOG_DEBUG, L"%s: Reading %d bytes from offset %d\n", __func__, uiLength, uiOffset);
    uint32_t uiTotal = 0;
    while (uiTotal < uiLength) {
        // Ends each piece at a page boundary: 100 bytes from offset 0x1F0 are read as 16 bytes,
        // then 84 from 0x200.
        const uint32_t uiChunk = std::min(uiLength - uiTotal, kPageBytes - (uiOffset & 0xFF));
        uint8_t cmd[10] = {0x02, 0x12};
        utilUint32ToBuf(uiOffset, cmd + 2, 4);
        utilUint32ToBuf(uiChunk, cmd + 6, 4);
        CInterfaceLog::Write(OSTX_LOG_DEBUG,
                             L"%s: sending command: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x "
                             L"0x%02x\n",
                             __func__, cmd[0], cmd[1], cmd[2], cmd[3], cmd[4], cmd[5], cmd[6], cmd[7], cmd[8], cmd[9]);
        // The answer must be exactly the chunk: a short one would leave old
        // bytes in the caller's buffer that look like storage contents.
        uint32_t uiReceived = uiChunk;
        if (m_pConnection->SendRecvCommand(cmd, sizeof(cmd), pBuf + uiTotal, &uiReceived) < 0 || uiReceived != uiChunk)
            return -1;
        uiOffset += uiChunk;
        uiTotal += uiChunk;
    }
    return static_cast<int32_t>(uiTotal);
}

// Lifts the write protection, writes and restores it. The result starts at -1, so a failed size
// query or a failed unlock reports an error without writing.
int32_t CNVStorageInterface::SaveNVData(ICamDriverInterface* pConn, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength)
{
    if (!pBuf || !pConn)
        return -1;
    if (uiLength == 0)
        return 0;
    m_pConnection = pConn;
    int32_t iResult = -1;
    uint32_t uiFirst = 0;
    uint32_t uiSize = 0;
    if (GetNVStorageInfo(uiFirst, uiSize) >= 0) {
        if (CheckRange(uiOffset, uiLength, uiSize, __func__) < 0) {
            iResult = -1;
        } else if (!EnableFx3EEPromWrite(true)) {
            CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error Enabling EEPROM Writes- check the device!\n", __func__);
        } else {
            iResult = DoWriteNVData(kBusAddress, uiOffset, pBuf, uiLength);
            if (iResult < 0)
                CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error writing NV Data to camera- check the device!\n",
                                     __func__);
            else
                CInterfaceLog::Write(OSTX_LOG_INFO, L"%s: Wrote %d bytes to NV Storage on camera!\n", __func__,
                                     iResult);
        }
    }
    // Reached on every path past the argument checks, even when the unlock reported failure,
    // because the bit may have changed by then. A failure here is only logged; the caller still
    // gets the result of the write.
    if (!EnableFx3EEPromWrite(false))
        CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error restoring the EEPROM write protection- check the device!\n",
                             __func__);
    return iResult;
}

int32_t CNVStorageInterface::DoWriteNVData(uint8_t, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength)
{
    if (uiLength == 0)
        return 0;
    if (!pBuf || uiLength > static_cast<uint32_t>(INT32_MAX))
        return -1;
    uint32_t uiTotal = 0;
    while (uiTotal < uiLength) {
        // An EEPROM page write that runs past the page end typically wraps to the page's start and
        // overwrites data there, so pieces stop at the boundary.
        const uint32_t uiChunk = std::min(uiLength - uiTotal, kPageBytes - (uiOffset & 0xFF));
        std::memset(m_command, 0, sizeof(m_command));
        m_command[0] = 0x01;
        m_command[1] = 0x11;
        utilUint32ToBuf(uiOffset, m_command + 2, 4);
        utilUint32ToBuf(uiChunk, m_command + 6, 4);
        std::memcpy(m_command + 10, pBuf + uiTotal, uiChunk);
        // Ten header bytes, two of code, four of offset and four of length, precede the data. A
        // failure leaves the pages already sent in the store.
        if (m_pConnection->SendCommand(m_command, uiChunk + 10) < 0) {
            CInterfaceLog::Write(OSTX_LOG_ERROR, L"%s: Error programming %d bytes at offset 0x%x\n", __func__, uiChunk,
                                 uiOffset);
            return -1;
        }
        // An EEPROM is busy programming for a while after a page write and may not accept the next
        // one at once.
        utilSleep(kPagePause);
        uiOffset += uiChunk;
        uiTotal += uiChunk;
    }
    return static_cast<int32_t>(uiTotal);
}

// Returns true when the protection already is as wanted or the write command was sent; the bit is
// not read back afterwards.
bool CNVStorageInterface::EnableFx3EEPromWrite(bool bEnable)
{
    std::memset(m_command, 0xFF, sizeof(m_command));
    m_command[0] = FpgaReg::kReadCommand;
    m_command[1] = static_cast<uint8_t>(kWriteProtect.uiReg);
    uint32_t uiLength = 4;
    if (m_pConnection->SendRecvCommand(m_command, 2, m_response, &uiLength) < 0 || uiLength < 4)
        return false;
    const uint32_t uiCurrent = utilBufToUint32(m_response, false);
    const bool bProtected = kWriteProtect.IsSet(uiCurrent);
    // The bit means protected, so unequal values mean there is nothing to do: enabling while
    // unprotected, or disabling while protected.
    if (bEnable != bProtected)
        return true;
    // Only bit 0 changes: enabling turns 0x5 into 0x4, disabling turns 0x4 back into 0x5.
    const uint32_t uiWanted = (uiCurrent & ~kWriteProtect.Mask()) | kWriteProtect.Place(!bEnable);
    uint8_t cmd[6] = {FpgaReg::kWriteCommand, static_cast<uint8_t>(kWriteProtect.uiReg)};
    utilUint32ToBuf(uiWanted, cmd + 2, 4);
    return m_pConnection->SendCommand(cmd, sizeof(cmd)) >= 0;
}
