// One SPI NOR flash of the adapter (16 MiB, 64 KiB sectors, 256-byte pages)
// behind its ISP register block: the host fills the write FIFO, starts a
// transaction of n bytes, and reads the n bytes clocked in from the read FIFO.
// Not locked: the adapter serialises calls.
#pragma once

#include "emu/control/EmuControl.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ostxemu {

class CEmuSpiFlash {
public:
    static constexpr uint32_t kBytes = 16u << 20;
    static constexpr uint32_t kSectorBytes = 64u << 10;
    static constexpr uint32_t kPageBytes = 256;
    static constexpr uint32_t kSerialAddress = 0xFF0000;

    // Whether a fault of this kind fires now.
    using FaultCheck = std::function<bool(EEmuFault)>;

    // The image of strFile when it exists (and written through to it), else
    // erased with the serial number at 0xFF0000 (none when empty).
    CEmuSpiFlash(const std::string& strSerial, std::string strFile, uint32_t uBusyMs, FaultCheck fnFault);

    // Registers of the ISP block, by offset inside the block (0xD0 to 0xEC).
    uint32_t ReadRegister(uint32_t uOffset);
    void WriteRegister(uint32_t uOffset, uint32_t uValue);
    static bool IsIspRegister(uint32_t uOffset) { return uOffset >= 0xD0 && uOffset <= 0xEC; }

    std::vector<uint8_t> Read(uint32_t uAddress, uint32_t uLength) const;
    void Write(uint32_t uAddress, const std::vector<uint8_t>& vecData);  // plain store, no NOR rules
    uint64_t Transactions() const { return m_uTransactions; }

private:
    using Clock = std::chrono::steady_clock;

    void Execute(uint32_t uBytes);
    std::vector<uint8_t> Transact(const std::vector<uint8_t>& vecOut);
    bool Ready() const;
    uint8_t Byte(uint32_t uAddress) const;
    uint8_t& SectorByte(uint32_t uAddress);
    void Store(uint32_t uAddress, const std::vector<uint8_t>& vecData);
    void Save(uint32_t uSector) const;

    std::map<uint32_t, std::vector<uint8_t>> m_mapSectors;  // sectors not erased
    std::string m_strFile;
    uint32_t m_uBusyMs;
    std::deque<uint32_t> m_deqWriteFifo, m_deqReadFifo;
    uint32_t m_uControl = 0;
    bool m_bComplete = false;
    bool m_bWriteEnabled = false;
    uint8_t m_uFlagErrors = 0;
    Clock::time_point m_tBusyUntil{};
    FaultCheck m_fnFault;
    uint64_t m_uTransactions = 0;
};

}  // namespace ostxemu
