/*
 * Emulates a serial NOR flash together with the register block a host drives it through. Writes to
 * the write FIFO queue words, and a start value in the control register runs Execute, which
 * unpacks them into bytes, passes them to Transact and packs the answer into the read FIFO. The
 * contents live in a sparse map of sectors in which a missing sector reads as erased. Read and
 * Write reach the same contents directly, and changes made by Write or by flash instructions are
 * saved sector by sector when a backing file is named.
 */
#include "emu/adapter/CEmuSpiFlash.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ostxemu {

namespace {

// ISP block registers and control values.
constexpr uint32_t ISP_FIFO_LEVEL_WRITE = 0xD0, ISP_FIFO_LEVEL_READ = 0xD4, ISP_CONTROL = 0xE0;
constexpr uint32_t ISP_WRITE_FIFO = 0xE4, ISP_READ_FIFO = 0xE8, ISP_STATUS = 0xEC;
constexpr uint32_t CONTROL_ENABLE = 1, CONTROL_START = 3, CONTROL_RESET = 4;
// Equals 4096 bytes, the most that can be queued for one transaction.
constexpr size_t kFifoWords = 1024;

// Flash instructions, their identification and status bits.
enum : uint8_t {
    CMD_WRITE_ENABLE = 0x06,
    CMD_WRITE_DISABLE = 0x04,
    CMD_CLEAR_FLAGS = 0x50,
    CMD_READ_ID = 0x9F,
    CMD_READ_STATUS = 0x05,
    CMD_READ_FLAGS = 0x70,
    CMD_READ = 0x03,
    CMD_PROGRAM = 0x02,
    CMD_ERASE = 0xD8,
};
constexpr uint8_t kId[] = {0x20, 0xBA, 0x18};
constexpr uint8_t STATUS_BUSY = 0x01, STATUS_WRITE_ENABLED = 0x02, FLAGS_READY = 0x80;
constexpr uint8_t FLAGS_PROGRAM_ERROR = 0x10, FLAGS_ERASE_ERROR = 0x20;
constexpr uint8_t kIdle = 0xFF;  // what the flash drives while it is not answering
constexpr size_t kAddressEnd = 4;

// The address follows the instruction byte, highest byte first: 03 12 34 56 gives 0x123456. Three
// bytes reach at most 0xFFFFFF, the last byte of the flash. A shorter transaction yields 0, and
// Transact refuses to program or erase with it.
uint32_t Address(const std::vector<uint8_t>& vecOut)
{
    return vecOut.size() < kAddressEnd ? 0 : uint32_t(vecOut[1]) << 16 | uint32_t(vecOut[2]) << 8 | vecOut[3];
}

}  // namespace

CEmuSpiFlash::CEmuSpiFlash(const std::string& strSerial, std::string strFile, uint32_t uBusyMs, FaultCheck fnFault)
    : m_strFile(std::move(strFile)), m_uBusyMs(uBusyMs), m_fnFault(std::move(fnFault))
{
    std::ifstream file(m_strFile, std::ios::binary);
    if (!m_strFile.empty() && file) {
        const std::vector<uint8_t> vec((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // An image shorter than the flash leaves the rest erased, and anything beyond 16 MiB is
        // ignored. The serial number argument is not used when an image was loaded.
        Store(0, std::vector<uint8_t>(vec.begin(), vec.begin() + std::min<size_t>(vec.size(), kBytes)));
        return;
    }
    if (!strSerial.empty()) {
        // At most 32 characters and a terminating zero are stored. No file is written here; the
        // serial number reaches a new backing file with the first Save, which writes the whole
        // image.
        std::vector<uint8_t> vec(strSerial.begin(), strSerial.begin() + std::min<size_t>(strSerial.size(), 32));
        vec.push_back(0);
        Store(kSerialAddress, vec);
    }
}

bool CEmuSpiFlash::Ready() const
{
    // The fault is only consulted once the busy time has passed.
    return Clock::now() >= m_tBusyUntil && !m_fnFault(EEmuFault::FlashNeverReady);
}

uint8_t CEmuSpiFlash::Byte(uint32_t uAddress) const
{
    const auto it = m_mapSectors.find(uAddress / kSectorBytes);
    // Reading does not create the sector, so the map grows through stores and programming only.
    return it == m_mapSectors.end() ? 0xFF : it->second[uAddress % kSectorBytes];
}

uint8_t& CEmuSpiFlash::SectorByte(uint32_t uAddress)
{
    // A sector new to the map starts as an empty vector and must be filled with 0xFF, or
    // programming, which can only clear bits, would leave zeros. Address 0xFF0005 is byte 5 of
    // sector 255.
    std::vector<uint8_t>& vecSector = m_mapSectors[uAddress / kSectorBytes];
    if (vecSector.empty()) {
        vecSector.assign(kSectorBytes, 0xFF);
    }
    return vecSector[uAddress % kSectorBytes];
}

std::vector<uint8_t> CEmuSpiFlash::Read(uint32_t uAddress, uint32_t uLength) const
{
    std::vector<uint8_t> vec;
    for (uint32_t i = 0; i < uLength; ++i) {
        // Reads wrap at the end of the flash: two bytes from 0xFFFFFF are the last byte and then
        // byte 0.
        vec.push_back(Byte((uAddress + i) % kBytes));
    }
    return vec;
}

void CEmuSpiFlash::Store(uint32_t uAddress, const std::vector<uint8_t>& vecData)
{
    for (size_t i = 0; i < vecData.size(); ++i) {
        SectorByte(uint32_t((uAddress + i) % kBytes)) = vecData[i];
    }
}

void CEmuSpiFlash::Write(uint32_t uAddress, const std::vector<uint8_t>& vecData)
{
    Store(uAddress, vecData);
    // Ten bytes at 0xFFFB end in the next sector, so sectors 0 and 1 are both saved.
    for (uint32_t uSector = uAddress / kSectorBytes; uSector <= (uAddress + vecData.size()) / kSectorBytes; ++uSector) {
        Save(uSector);
    }
}

// Writes one sector through to the backing file, which holds the whole image.
void CEmuSpiFlash::Save(uint32_t uSector) const
{
    // The bound matters for Write, whose loop reaches sector 256 when the data ends exactly at the
    // end of the flash.
    if (m_strFile.empty() || uSector >= kBytes / kSectorBytes) {
        return;
    }
    // Opening for both input and output neither creates nor truncates the file, so the other
    // sectors survive. A missing file makes the open fail, and the whole image is then created
    // first.
    std::fstream file(m_strFile, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) {
        std::ofstream create(m_strFile, std::ios::binary);
        const std::vector<uint8_t> vecImage = Read(0, kBytes);
        create.write(reinterpret_cast<const char*>(vecImage.data()), std::streamsize(vecImage.size()));
        create.close();
        file.open(m_strFile, std::ios::binary | std::ios::in | std::ios::out);
    }
    const std::vector<uint8_t> vec = Read(uSector * kSectorBytes, kSectorBytes);
    file.seekp(std::streamoff(uSector) * kSectorBytes);
    file.write(reinterpret_cast<const char*>(vec.data()), std::streamsize(vec.size()));
}

uint32_t CEmuSpiFlash::ReadRegister(uint32_t uOffset)
{
    switch (uOffset) {
    // Both levels count 32-bit words, not bytes.
    case ISP_FIFO_LEVEL_WRITE: return uint32_t(m_deqWriteFifo.size());
    case ISP_FIFO_LEVEL_READ: return uint32_t(m_deqReadFifo.size());
    case ISP_CONTROL: return m_uControl;
    case ISP_STATUS: return m_bComplete ? 1 : 0;
    case ISP_READ_FIFO: {
        // Reading this register consumes a word, so the order and number of reads matter. An empty
        // FIFO answers all ones.
        if (m_deqReadFifo.empty()) {
            return 0xFFFFFFFF;
        }
        const uint32_t uWord = m_deqReadFifo.front();
        m_deqReadFifo.pop_front();
        return uWord;
    }
    default: return 0;
    }
}

void CEmuSpiFlash::WriteRegister(uint32_t uOffset, uint32_t uValue)
{
    if (uOffset == ISP_WRITE_FIFO) {
        // Words beyond the FIFO's capacity are dropped without an error.
        if (m_deqWriteFifo.size() < kFifoWords) {
            m_deqWriteFifo.push_back(uValue);
        }
        return;
    }
    if (uOffset != ISP_CONTROL) {
        return;
    }
    m_uControl = uValue;
    // Both values must match exactly, and both discard queued words and unread answers. Starting a
    // transaction does not, so its answer is appended behind whatever was left unread.
    if (uValue == CONTROL_ENABLE || uValue == CONTROL_RESET) {
        m_deqWriteFifo.clear();
        m_deqReadFifo.clear();
        m_bComplete = false;
    } else if ((uValue & 0xFF) == CONTROL_START) {
        // The byte count sits above the low control byte: 0x0503 starts a transaction of 5 bytes.
        Execute(uValue >> 8);
    }
}

// Clocks the first uBytes of the write FIFO out and what the flash answers in.
void CEmuSpiFlash::Execute(uint32_t uBytes)
{
    ++m_uTransactions;
    std::vector<uint8_t> vecOut;
    while (vecOut.size() < uBytes && !m_deqWriteFifo.empty()) {
        // Words go out highest byte first and are removed whole: 5 bytes take two words, and the
        // last three bytes of the second are lost.
        const uint32_t uWord = m_deqWriteFifo.front();
        m_deqWriteFifo.pop_front();
        for (int iShift = 24; iShift >= 0 && vecOut.size() < uBytes; iShift -= 8) {
            vecOut.push_back(uint8_t(uWord >> iShift));
        }
    }
    vecOut.resize(uBytes, 0);  // an empty FIFO clocks zeros
    // Transact reads the instruction from the first byte, so it must not be called with an empty
    // transaction.
    std::vector<uint8_t> vecIn = uBytes > 0 ? Transact(vecOut) : std::vector<uint8_t>();
    // The answer is padded to whole words, 5 bytes becoming 8, because the loop below reads four
    // bytes at a time.
    vecIn.resize((vecIn.size() + 3) / 4 * 4, kIdle);
    for (size_t i = 0; i < vecIn.size(); i += 4) {
        m_deqReadFifo.push_back(uint32_t(vecIn[i]) << 24 | uint32_t(vecIn[i + 1]) << 16 | uint32_t(vecIn[i + 2]) << 8 |
                                vecIn[i + 3]);
    }
    // The answer is already in the read FIFO even when the fault keeps completion from showing.
    m_bComplete = !m_fnFault(EEmuFault::SpiNeverCompletes);
}

// One instruction with NOR semantics; the answer has a byte per byte clocked.
std::vector<uint8_t> CEmuSpiFlash::Transact(const std::vector<uint8_t>& vecOut)
{
    // Byte i of the answer is clocked in while byte i goes out, so the instruction byte itself is
    // answered by idle.
    std::vector<uint8_t> vecIn(vecOut.size(), kIdle);
    const auto fill = [&](size_t uFrom, auto fnByte) {
        for (size_t i = uFrom; i < vecIn.size(); ++i) {
            vecIn[i] = fnByte(i);
        }
    };
    // Sampled once, so every byte of a status or flag answer agrees.
    const bool bReady = Ready();
    const uint32_t uAddress = Address(vecOut);
    switch (vecOut[0]) {
    case CMD_WRITE_ENABLE: m_bWriteEnabled = true; break;
    case CMD_WRITE_DISABLE: m_bWriteEnabled = false; break;
    case CMD_CLEAR_FLAGS: m_uFlagErrors = 0; break;
    // Five bytes clocked answer FF 20 BA 18 FF.
    case CMD_READ_ID: fill(1, [](size_t i) { return i - 1 < std::size(kId) ? kId[i - 1] : kIdle; }); break;
    case CMD_READ_STATUS: {
        const uint8_t uStatus = uint8_t((bReady ? 0 : STATUS_BUSY) | (m_bWriteEnabled ? STATUS_WRITE_ENABLED : 0));
        fill(1, [&](size_t) { return uStatus; });
        break;
    }
    case CMD_READ_FLAGS: {
        const uint8_t uFlags = uint8_t((bReady ? FLAGS_READY : 0) | m_uFlagErrors);
        fill(1, [&](size_t) { return uFlags; });
        break;
    }
    case CMD_READ:
        // Data starts after the instruction and three address bytes, so answer byte 4 holds the
        // addressed byte.
        fill(kAddressEnd, [&](size_t i) { return Byte(uint32_t((uAddress + i - kAddressEnd) % kBytes)); });
        break;
    case CMD_PROGRAM:
    case CMD_ERASE:
        if (!m_bWriteEnabled || !bReady || vecOut.size() < kAddressEnd) {
            // The error bit stays set until the clear-flags instruction, and a refused instruction
            // leaves the write enable as it was.
            m_uFlagErrors |= vecOut[0] == CMD_PROGRAM ? FLAGS_PROGRAM_ERROR : FLAGS_ERASE_ERROR;
            break;
        }
        if (vecOut[0] == CMD_PROGRAM) {
            // every byte clocked is programmed, wrapping inside the page
            const uint32_t uPage = uAddress - uAddress % kPageBytes;
            for (size_t i = kAddressEnd; i < vecOut.size(); ++i) {
                // Programming only clears bits: 0xF0 programmed with 0x3C becomes 0x30. Four bytes
                // from 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101. A page never crosses a sector,
                // so saving one sector is enough.
                SectorByte(uPage + uint32_t((uAddress + i - kAddressEnd) % kPageBytes)) &= vecOut[i];
            }
            Save(uAddress / kSectorBytes);
        } else {
            // Dropping the entry erases the sector, since Byte answers 0xFF for it and Save writes
            // that out. Any address inside the sector selects it.
            m_mapSectors.erase(uAddress / kSectorBytes);
            Save(uAddress / kSectorBytes);
        }
        // Each program or erase uses up the write enable, so the host must send it again before
        // the next one. The contents have already changed; the busy time only delays readiness.
        m_bWriteEnabled = false;
        m_tBusyUntil = Clock::now() + std::chrono::milliseconds(m_uBusyMs);
        break;
    default: break;
    }
    return vecIn;
}

}  // namespace ostxemu
