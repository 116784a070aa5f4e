// In-system programming of the card's SPI flash devices through the ISP
// register block of the selected device: the bytes of one SPI transaction go
// into the write FIFO, the block clocks them out and leaves the bytes clocked
// in at the same time in the read FIFO.
#include "connection/pcie/Clibkropcie.h"

#include <algorithm>
#include <cstring>

#include "common/CLog.h"
#include "common/CWaitLimits.h"
#include "common/util.h"

namespace CLIBKROPCIE {

namespace {

// Registers of an ISP block.
constexpr uint32_t ISP_FIFO_STATUS_A = 0xD0;
constexpr uint32_t ISP_FIFO_STATUS_B = 0xD4;
constexpr uint32_t ISP_CONTROL = 0xE0;
constexpr uint32_t ISP_WRITE_FIFO = 0xE4;
constexpr uint32_t ISP_READ_FIFO = 0xE8;
constexpr uint32_t ISP_STATUS = 0xEC;
constexpr uint32_t ISP_BLOCK_STRIDE = 0x1000;

constexpr uint32_t ISP_IDLE = 0, ISP_ENABLE_SPI = 1, ISP_START = 3, ISP_SPI_RESET = 4;
constexpr uint32_t ISP_COMPLETE = 1;

// SPI NOR flash instructions, 3-byte addresses.
enum EFlashCommand : uint8_t {
    FLASH_WRITE_ENABLE = 0x06,       // one byte
    FLASH_WRITE_DISABLE = 0x04,      // one byte
    FLASH_CLEAR_FLAG_STATUS = 0x50,  // one byte
    FLASH_READ_ID = 0x9F,
    FLASH_READ_STATUS = 0x05,  // 5 zero bytes; the flash repeats its status byte
    FLASH_READ_FLAG_STATUS = 0x70,
    FLASH_READ_DATA = 0x03,     // address, then a zero byte per byte read
    FLASH_PAGE_PROGRAM = 0x02,  // address, then the data of one page at most
    FLASH_SECTOR_ERASE = 0xD8,  // address: sector x 65536
};

constexpr uint32_t kStatusPadBytes = 5;
constexpr uint32_t kAddressBytes = 3;
constexpr uint32_t kDataOffset = 1 + kAddressBytes;  // received bytes before the data: command and address time
constexpr uint32_t kMaxTransferBytes = 263;
constexpr uint32_t kReadChunkBytes = 256;
constexpr uint32_t kIdBytes = 3;
constexpr uint8_t FLAG_READY = 0x80;
constexpr uint32_t kSectorShift = 16;

bool IsOneByteCommand(uint8_t uiCommand)
{
    return uiCommand == FLASH_WRITE_ENABLE || uiCommand == FLASH_WRITE_DISABLE || uiCommand == FLASH_CLEAR_FLAG_STATUS;
}

uint32_t PackWord(uint8_t uiFirst, const uint8_t* pData, uint32_t uiLength, uint32_t uiFrom)
{
    uint32_t uiWord = uiFirst;
    for (uint32_t i = uiFrom; i < uiFrom + 3; ++i)
        uiWord = uiWord << 8 | (i < uiLength ? pData[i] : 0u);
    return uiWord;
}

bool InFlash(uint32_t uiAddress, uint32_t uiLength)
{
    return uiAddress < Clibkropcie::kFlashBytes && uiLength <= Clibkropcie::kFlashBytes - uiAddress;
}

}  // namespace

int32_t Clibkropcie::ispSetFPGADevice(uint32_t uiDevice)
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    if (uiDevice < kIspDeviceCount)
        m_uiIspDeviceOffset = uiDevice * ISP_BLOCK_STRIDE;
    return 0;
}

int32_t Clibkropcie::ispReadControl(uint32_t* puiValue)
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    return readRegister(IspRegister(ISP_CONTROL), puiValue, 1);
}

int32_t Clibkropcie::ispWriteControl(uint32_t uiValue)
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    return writeRegister(IspRegister(ISP_CONTROL), uiValue);
}

int32_t Clibkropcie::ispSpiReset()
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiDiscarded = 0;
    ispWriteControl(ISP_SPI_RESET);
    ispReadControl(&uiDiscarded);
    ispWriteControl(ISP_IDLE);
    return 0;
}

// Words come most significant byte first, in the order the bytes were clocked;
// only the bytes asked for are stored.
int32_t Clibkropcie::ispFifoRead(uint8_t* pOut, uint32_t uiBytes)
{
    if (pOut == nullptr && uiBytes > 0)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiStatus = 0;
    readRegister(IspRegister(ISP_FIFO_STATUS_A), &uiStatus, 1);
    readRegister(IspRegister(ISP_FIFO_STATUS_B), &uiStatus, 1);
    for (uint32_t uiDone = 0; uiDone < uiBytes; uiDone += 4) {
        uint32_t uiWord = 0;
        const int32_t iResult = readRegister(IspRegister(ISP_READ_FIFO), &uiWord, 1);
        if (iResult < 0)
            return iResult;
        uint8_t aBytes[4];
        utilUint32ToBuf(uiWord, aBytes, 4);
        std::memcpy(pOut + uiDone, aBytes, std::min<uint32_t>(4, uiBytes - uiDone));
    }
    return 0;
}

// The command byte and the first three data bytes make the first word, every
// further four data bytes one more, zero-filled at the end.
int32_t Clibkropcie::ispWriteEEPROMCommand(uint8_t uiCommand, const uint8_t* pData, uint32_t uiLength,
                                           uint32_t& ruiCount)
{
    if (uiLength > 0 && pData == nullptr)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiWords = 0;
    for (uint32_t uiFrom = 0; uiWords == 0 || uiFrom < uiLength; ++uiWords) {
        const uint32_t uiWord = uiWords == 0 ? PackWord(uiCommand, pData, uiLength, 0)
                                             : PackWord(pData[uiFrom], pData, uiLength, uiFrom + 1);
        uiFrom += uiWords == 0 ? 3 : 4;
        const int32_t iResult = writeRegister(IspRegister(ISP_WRITE_FIFO), uiWord);
        if (iResult < 0)
            return iResult;
    }
    // A page program clocks exactly its bytes: the flash programs every byte
    // clocked, and the zero fill of the last word would clear the bytes behind
    // the data.
    if (IsOneByteCommand(uiCommand))
        ruiCount = 1;
    else if (uiCommand == FLASH_PAGE_PROGRAM)
        ruiCount = 1 + uiLength;
    else
        ruiCount = 4 * uiWords;
    return 0;
}

int32_t Clibkropcie::ispWaitForSPIComplete()
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    const uint64_t uiStart = utilTimeGetMS();
    const uint64_t uiLimitMs = CWaitLimits::GetMS(CWaitLimits::LIMIT_SPI_COMPLETE);
    uint32_t uiStatus = 0;
    while (readRegister(IspRegister(ISP_STATUS), &uiStatus, 1) >= 0) {
        if (uiStatus & ISP_COMPLETE)
            return 0;
        if (utilTimeDiff(uiStart, utilTimeGetMS()) > uiLimitMs)
            break;
    }
    m_pLog->log(CLOG_ERROR, "%s: SPI transaction FAILED to complete- must be timeout!", __func__);
    return ERR_DRIVER;
}

// A transaction that did not complete fails: its read FIFO holds nothing to
// report.
int32_t Clibkropcie::DoExecute(uint8_t uiCommand, const uint8_t* pData, uint32_t uiLength, bool bReadBack,
                               uint32_t& ruiCount)
{
    std::memset(m_uiReadFifoBuffer, 0, sizeof m_uiReadFifoBuffer);
    ruiCount = 0;
    if (uiLength > kMaxTransferBytes)
        return ERR_DRIVER;
    int32_t iResult = ispWriteControl(ISP_ENABLE_SPI);
    if (iResult < 0) {
        m_pLog->log(CLOG_ERROR, "Unable to Enable SPI on PCIe card!");
    } else if ((iResult = ispWriteEEPROMCommand(uiCommand, pData, uiLength, ruiCount)) < 0) {
        m_pLog->log(CLOG_ERROR, "Unable to send Command to EEPROM!");
    } else if ((iResult = ispWriteControl(ruiCount * 256 + ISP_START)) < 0) {
        m_pLog->log(CLOG_ERROR, "Unable to initiate SPI transaction on FPGA!");
    } else if ((iResult = ispWaitForSPIComplete()) >= 0 && bReadBack) {
        iResult = ispFifoRead(m_uiReadFifoBuffer, ruiCount);
    }
    const int32_t iIdle = ispWriteControl(ISP_IDLE);
    return iResult < 0 ? iResult : iIdle;
}

int32_t Clibkropcie::ispExecuteCommand(uint8_t uiCommand, const uint8_t* pData, uint32_t uiLength, uint8_t* pOut,
                                       uint32_t uiOutLength)
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiCount = 0;
    const bool bReadBack = pOut != nullptr && uiOutLength > 0;
    const int32_t iResult = DoExecute(uiCommand, pData, uiLength, bReadBack, uiCount);
    if (iResult >= 0 && bReadBack)
        std::memcpy(pOut, m_uiReadFifoBuffer, std::min(uiCount, uiOutLength));
    return iResult;
}

// Address most significant byte first, then the data, or as many zero bytes
// as are to be read back.
int32_t Clibkropcie::DoAddressed(uint8_t uiCommand, uint32_t uiAddress, const uint8_t* pData, uint32_t uiLength,
                                 uint32_t uiZeros)
{
    std::memset(m_uiWriteFifoBuffer, 0, sizeof m_uiWriteFifoBuffer);
    if (kAddressBytes + uiLength + uiZeros > kMaxTransferBytes)
        return ERR_DRIVER;
    utilUint32ToBuf(uiAddress, m_uiWriteFifoBuffer, kAddressBytes);
    if (uiLength > 0)
        std::memcpy(m_uiWriteFifoBuffer + kAddressBytes, pData, uiLength);
    uint32_t uiCount = 0;
    return DoExecute(uiCommand, m_uiWriteFifoBuffer, kAddressBytes + uiLength + uiZeros, uiZeros > 0, uiCount);
}

int32_t Clibkropcie::ispGetDeviceId(uint8_t* pId, uint32_t* puiLength)
{
    if (pId == nullptr || puiLength == nullptr || *puiLength < kIdBytes)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiCount = 0;
    const int32_t iResult = DoExecute(FLASH_READ_ID, nullptr, 0, true, uiCount);
    if (iResult >= 0) {
        std::memcpy(pId, m_uiReadFifoBuffer + 1, kIdBytes);
        *puiLength = kIdBytes;
    }
    return iResult;
}

int32_t Clibkropcie::ispGetStatus(uint32_t* puiStatus)
{
    if (puiStatus == nullptr)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    const uint8_t aPad[kStatusPadBytes] = {};
    uint32_t uiCount = 0;
    const int32_t iResult = DoExecute(FLASH_READ_STATUS, aPad, kStatusPadBytes, true, uiCount);
    if (iResult >= 0)
        *puiStatus = utilBufToUint32(m_uiReadFifoBuffer, false);
    return iResult;
}

int32_t Clibkropcie::ispClearFlagStatus()
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiCount = 0;
    return DoExecute(FLASH_CLEAR_FLAG_STATUS, nullptr, 0, false, uiCount);
}

int32_t Clibkropcie::ispGetFlagStatus(uint32_t* puiFlags)
{
    if (puiFlags == nullptr)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiCount = 0;
    const int32_t iResult = DoExecute(FLASH_READ_FLAG_STATUS, nullptr, 0, true, uiCount);
    if (iResult >= 0)
        *puiFlags = utilBufToUint32(m_uiReadFifoBuffer, false);
    return iResult;
}

int32_t Clibkropcie::ispSetWriteEnable(bool bEnable)
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    uint32_t uiCount = 0;
    return DoExecute(bEnable ? FLASH_WRITE_ENABLE : FLASH_WRITE_DISABLE, nullptr, 0, false, uiCount);
}

int32_t Clibkropcie::ispReadBytes(uint32_t uiAddress, uint8_t* pDst, uint32_t uiLength)
{
    if (uiLength > kMaxTransferBytes || (uiLength > 0 && (pDst == nullptr || !InFlash(uiAddress, uiLength))))
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    while (uiLength > 0) {
        const uint32_t uiChunk = std::min(uiLength, kReadChunkBytes);
        const int32_t iResult = DoAddressed(FLASH_READ_DATA, uiAddress, nullptr, 0, uiChunk);
        if (iResult < 0)
            return iResult;
        std::memcpy(pDst, m_uiReadFifoBuffer + kDataOffset, uiChunk);
        pDst += uiChunk;
        uiAddress += uiChunk;
        uiLength -= uiChunk;
    }
    return 0;
}

// The flash's program/erase controller is ready when bit 7 of its flag status
// is set: the first byte clocked in after the command.
int32_t Clibkropcie::ispWaitForProgramComplete(uint32_t uiMs)
{
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    const uint64_t uiStart = utilTimeGetMS();
    uint32_t uiFlags = 0;
    while (ispGetFlagStatus(&uiFlags) >= 0) {
        if ((uiFlags >> 16) & FLAG_READY)
            return 1;
        if (utilTimeDiff(uiStart, utilTimeGetMS()) > uiMs)
            break;
    }
    return 0;
}

int32_t Clibkropcie::ispDoEraseSector(uint32_t uiSector)
{
    if (uiSector >= kFlashSectorCount)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    const int32_t iResult = DoAddressed(FLASH_SECTOR_ERASE, uiSector << kSectorShift, nullptr, 0, 0);
    return iResult < 0
               ? iResult
               : ispWaitForProgramComplete(static_cast<uint32_t>(CWaitLimits::GetMS(CWaitLimits::LIMIT_ERASE_READY)));
}

// An erase the flash did not finish is a failure, though the flash is
// write-disabled again either way.
int32_t Clibkropcie::ispEraseSector(uint32_t uiSector)
{
    if (uiSector >= kFlashSectorCount)
        return ERR_DRIVER;
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    int32_t iErased = ispClearFlagStatus();
    if (iErased >= 0)
        iErased = ispSetWriteEnable(true);
    if (iErased >= 0)
        iErased = ispDoEraseSector(uiSector);
    const int32_t iDisabled = ispSetWriteEnable(false);
    if (iErased <= 0) {
        m_pLog->log(CLOG_ERROR, "%s: sector %u not erased (%d)", __func__, uiSector, iErased);
        return iErased < 0 ? iErased : ERR_DRIVER;
    }
    return iDisabled;
}

int32_t Clibkropcie::ispProgramBytes(uint32_t uiAddress, const uint8_t* pSrc, uint32_t uiLength)
{
    if (uiLength > kMaxTransferBytes || (uiLength > 0 && pSrc == nullptr) || !InFlash(uiAddress, uiLength))
        return ERR_DRIVER;
    if ((uiAddress % kFlashPageBytes) + uiLength > kFlashPageBytes) {
        m_pLog->log(CLOG_ERROR, "%s: ERROR- program data crosses page boundary: uiOffset= 0x%x, uiLength= 0x%x",
                    __func__, uiAddress, uiLength);
        return ERR_DRIVER;
    }
    std::lock_guard<std::recursive_mutex> guard(m_IspLock);
    int32_t iResult = ispSetWriteEnable(true);
    if (iResult >= 0)
        iResult = DoAddressed(FLASH_PAGE_PROGRAM, uiAddress, pSrc, uiLength, 0);
    if (iResult >= 0)
        iResult = ispWaitForSPIComplete();
    if (iResult >= 0)
        iResult =
            ispWaitForProgramComplete(static_cast<uint32_t>(CWaitLimits::GetMS(CWaitLimits::LIMIT_PROGRAM_READY)));
    const int32_t iDisabled = ispSetWriteEnable(false);
    return iResult == 1 && iDisabled < 0 ? iDisabled : iResult;
}

}  // namespace CLIBKROPCIE
