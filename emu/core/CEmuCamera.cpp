#include "emu/core/CEmuCamera.h"

#include "emu/frames/CMetaRecordEncoder.h"
#include "emu/frames/CNVMergeSettingsEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ostxemu {

namespace {

constexpr uint32_t FPGA = 0x31;
constexpr uint32_t STORAGE_PAGE = 256;
constexpr size_t TRUTH_KEPT = 64;
constexpr uint32_t STORAGE_READ_MAX = 1u << 20;

// One flag for all cameras of the process. It is read when a pack is built, so a change leaves
// packs that already exist as they are.
std::atomic<bool> s_bKeepTruthPlanes{true};

// Most significant byte first: 00 00 01 02 gives 258. The caller must have checked that four bytes
// are there.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The inverse of Be32: 258 becomes 00 00 01 02.
std::vector<uint8_t> Word(uint32_t uValue)
{
    return {uint8_t(uValue >> 24), uint8_t(uValue >> 16), uint8_t(uValue >> 8), uint8_t(uValue)};
}

void AppendWord(std::vector<uint8_t>& vec, uint32_t uValue)
{
    const std::vector<uint8_t> w = Word(uValue);
    vec.insert(vec.end(), w.begin(), w.end());
}

// Names and serial numbers go out as (character, 0) units with a terminating zero unit.
std::vector<uint8_t> Wide(const std::string& str)
{
    // The result has 2n + 2 bytes: "AB" becomes 41 00 42 00 00 00, and an empty string still gives
    // the two zero bytes.
    std::vector<uint8_t> vec;
    for (char c : str) {
        vec.push_back(uint8_t(c));
        vec.push_back(0);
    }
    vec.push_back(0);
    vec.push_back(0);
    return vec;
}

// Register 9: bits that act on their 0->1 edge, the self-clearing ones and the settings.
constexpr uint32_t RUN = 1u << 0, TRIGGER_ENABLE = 1u << 1, TRIGGER_TYPE_A = 1u << 2, DATA_PATH_RESET = 1u << 3;
constexpr uint32_t SENSOR_READ = 1u << 6, LED = 1u << 7, SHUTTER_OVERRIDE = 1u << 8, SHUTTER_OPEN = 1u << 9;
constexpr uint32_t ILLUMINATION = 1u << 10, END_REQUEST = 1u << 11, BURST_DISABLE = 1u << 13;
constexpr uint32_t EXPOSURE_ACTIVE_HIGH = 1u << 15, BUFFER_BYPASS = 1u << 16, EXPOSURE_IMMEDIATE = 1u << 21;
constexpr uint32_t TEMPERATURE_READ = 1u << 22, ONE_FRAME_PER_TRIGGER = 1u << 31;
// Register 10
constexpr uint32_t DUMMY_ENABLE = 1u << 8, IMAGE_DATA_ENABLE = 1u << 9, HDR = 1u << 27, BACK_SIDE = 1u << 29;
// Register 12
constexpr uint32_t THUMBNAIL_MODE = 1u << 0, TRIGGER_TYPE_B = 1u << 6, FRAME_ACKNOWLEDGE = 1u << 11;
constexpr uint32_t THUMBNAIL_GET = 1u << 27;
// Register 79 (GSENSE6060)
constexpr uint32_t ELECTRICALLY_BLACK = 1u << 31;
// What a failed temperature sensor reads: the controller's lowest reading, all ones at the FPGA.
constexpr uint16_t FAILED_8051_TEMPERATURE = 0x8000, FAILED_SENSOR_TEMPERATURE = 0xFFFF;

}  // namespace

// Each row holds the group byte, the sub-command, the shortest length accepted and the handler.
// The length counts the two command bytes, so 6 leaves room for one argument word and 10 for two.
// Handlers read their arguments without checking again, so a new row must state a length that
// covers all its handler reads.
const CEmuCamera::CommandEntry CEmuCamera::s_aCommands[] = {
    {0x02, 0x02, 2, &CEmuCamera::CmdCapsLength},
    {0x02, 0x03, 2, &CEmuCamera::CmdCaps},
    {0x02, 0x04, 2, &CEmuCamera::CmdModeCount},
    {0x02, 0x05, 6, &CEmuCamera::CmdMode},
    {0x02, 0x0A, 2, &CEmuCamera::CmdFirmware},
    {0x02, 0x10, 2, &CEmuCamera::CmdStorageInfo},
    {0x02, 0x12, 10, &CEmuCamera::CmdStorageRead},
    {0x02, 0x14, 2, &CEmuCamera::CmdBinningTable},
    {0x02, 0x15, 2, &CEmuCamera::CmdNameLength},
    {0x02, 0x16, 2, &CEmuCamera::CmdName},
    {0x02, 0x17, 2, &CEmuCamera::CmdSerialLength},
    {0x02, 0x18, 2, &CEmuCamera::CmdSerial},
    {0x02, 0x1A, 2, &CEmuCamera::CmdGps},
    {0x01, 0x05, 6, &CEmuCamera::CmdSetMode},
    {0x01, 0x0B, 2, &CEmuCamera::CmdResetImageChannel},
    {0x01, 0x11, 10, &CEmuCamera::CmdStorageWrite},
    {0x01, 0x19, 6, &CEmuCamera::CmdGainIndex},
};

// The calibration a camera leaves the factory with: a version 4 merge settings record
// with electrons per count for four gain indices of each channel and one merge entry.
std::vector<uint8_t> CEmuCamera::FactoryStorage()
{
    CNVMergeSettingsEncoder rec;
    for (uint32_t i = 0; i < 4; ++i) {
        // Index 0 to 3 gives 0.5, 0.25, 0.167 and 0.125 on the high channel, and 20, 10, 6.67 and
        // 5 on the low one.
        rec.m_aHigh.push_back({i, 0.5 / (i + 1)});
        rec.m_aLow.push_back({i, 20.0 / (i + 1)});
    }
    CNVMergeSettingsEncoder::SMergeEntry entry;
    entry.uiHighIndex = 1;
    entry.uiLowIndex = 0;
    rec.m_aGainPairs.push_back(entry);
    // The default is the same entry as the one gain pair, so it refers to a pair that the record
    // contains.
    rec.m_aDefaults.push_back(entry);
    return rec.Encode();
}

// The capture's callback holds this object's address, so a camera must not be copied or moved once
// it is built.
CEmuCamera::CEmuCamera(CEmuTraits traits, CEmuFaultInjector& faults, int iId)
    : m_traits(std::move(traits)), m_faults(faults), m_iId(iId),
      m_capture(m_clock, m_counters, [this](const CEmuCapture::Slot& slot) { return Produce(slot); }),
      m_thermal(m_traits.config.dblCoolingRate, m_traits.config.bThermalModel)
{
    // Storage starts out erased and the initial content is laid over its beginning. A readable
    // storage file wins over oStorage, which wins over the factory record. A file that exists but
    // is empty therefore gives blank storage, while one that cannot be opened leaves the
    // configured content.
    m_vecStorage.assign(m_traits.uStorageSize, 0xFF);
    std::vector<uint8_t> vec = m_traits.config.oStorage.value_or(FactoryStorage());
    if (!m_traits.config.strStorageFile.empty()) {
        std::ifstream file(m_traits.config.strStorageFile, std::ios::binary);
        if (file) {
            vec.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    // Content longer than the storage is cut off, and shorter content leaves 0xFF behind it.
    std::copy_n(vec.begin(), std::min<size_t>(vec.size(), m_vecStorage.size()), m_vecStorage.begin());
    PowerOn();
}

void CEmuCamera::SaveStorage() const
{
    // The whole image is rewritten for each change, so the file has the full storage size even
    // after a write of one byte.
    if (!m_traits.config.strStorageFile.empty()) {
        std::ofstream file(m_traits.config.strStorageFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(m_vecStorage.data()), std::streamsize(m_vecStorage.size()));
    }
}

void CEmuCamera::SetGpsPosition(double dblLatitude, double dblLongitude)
{
    // Converted once here; Produce copies the words into the state of a frame, so a new position
    // shows from the next frame produced.
    m_uLatitude = CMetaRecordEncoder::GpsWord(dblLatitude);
    m_uLongitude = CMetaRecordEncoder::GpsWord(dblLongitude);
}

void CEmuCamera::SetTruthPlanesKept(bool bKeep)
{
    s_bKeepTruthPlanes = bKeep;
}

void CEmuCamera::PowerOn()
{
    const CEmuProfile& profile = *m_traits.pProfile;
    m_aFpga.fill(0);
    m_mapDeviceRegs.clear();
    m_aFpga[0] = m_traits.uFpgaVersion;
    m_aFpga[115] = m_traits.uFpgaVersion2;
    m_aFpga[7] = 1u << 2;
    m_aFpga[9] = 1u << 13;  // burst mode off until the host turns it on
    m_aFpga[10] = IMAGE_DATA_ENABLE | (1u << 19) | (1u << 23) | (profile.bBackSide ? BACK_SIDE : 0);
    m_aFpga[11] = 1;  // storage write protected
    m_aFpga[14] = 1;
    m_aFpga[15] = 100;
    m_aFpga[17] = 0xFFFFFFFF;
    m_aFpga[53] = ((m_traits.uHeight - 1) << 14) | (m_traits.uWidth - 1);
    m_aFpga[127] = m_uSensorTempRaw;
    m_aFpga[243] = 0x00010001;
    if (profile.eFamily == EEmuFamily::Mirex) {
        // read-out bookkeeping the SDK expects to find consistent without writing it
        const uint32_t uHalfW = m_traits.uWidth / 2, uHalfH = m_traits.uHeight / 2;
        m_aFpga[175] = 15;
        m_aFpga[49] = 0x00010001;
        m_aFpga[171] = 0x00010001;
        m_aFpga[173] = 0;
        m_aFpga[174] = ((uHalfH - 1) << 16) | (uHalfW - 1);
        m_aFpga[172] = (uHalfH << 16) | (uHalfW + (m_traits.uDummyWord >> 16));
    }
    m_vec8051.assign(0x10000, 0);
    CEmuThermal::PowerOn(m_vec8051);
    m_vec8051[0x0E] = 0x01;  // controller version 1.7
    m_vec8051[0x0F] = 0x07;
    m_aFtm.fill(0);
    m_aFtm[6] = 100;
    m_aImx.fill(0);
    m_uMode = 0;
    m_uGainIndex = 0;
    ApplyMode(0);
    m_capture.Reset();
    m_pPack.reset();
    m_pThumbnailSource.reset();
    m_pThumbnail.reset();
    m_uPackedSceneVersion = ~0ull;
    ApplySettings();
}

uint32_t CEmuCamera::TransferBlock() const
{
    // Derived from register 0 at each call, so a version set through WriteRegister counts here
    // too.
    return CEmuGeometry::TransferBlock(*m_traits.pProfile, m_aFpga[0]);
}

CEmuGeometry CEmuCamera::Geometry() const
{
    // Describes the registers as they stand now. Frames of a running capture keep the layout of
    // m_pPack, which may differ.
    return CEmuGeometry::Compute(m_traits, m_aFpga, TransferBlock());
}

// ---------------------------------------------------------------- command dispatch

Response CEmuCamera::Command(const uint8_t* pCmd, size_t uLen)
{
    // An empty result means that no response goes out, which is normal for most writes and also
    // the answer to a malformed packet. Except for the codes handled first, the first byte is a
    // device id shifted left by one, with the low bit set for a read: 63 0F reads register 15 of
    // device 0x31, and 62 0F with four more bytes writes it.
    ++m_counters.uCommands;
    Sync();
    if (uLen < 2) {
        return std::nullopt;
    }
    const uint8_t uCode = pCmd[0];
    if (uCode == 0x01 || uCode == 0x02) {
        for (const CommandEntry& entry : s_aCommands) {
            if (entry.uGroup == uCode && entry.uSub == pCmd[1]) {
                return uLen >= entry.uMinLength ? (this->*entry.pHandler)(pCmd, uLen) : std::nullopt;
            }
        }
        return std::nullopt;  // unknown commands get no response
    }
    // These codes must be caught before the generic path, which would take them for device 0x62.
    if (uCode == 0xC5 || uCode == 0xC4) {
        if (!m_traits.bHas8051 || uLen < size_t(uCode == 0xC5 ? 3 : 4)) {
            return std::nullopt;
        }
        const uint32_t uReg = uint32_t(pCmd[1]) << 8 | pCmd[2];
        if (uCode == 0xC5) {
            return std::vector<uint8_t>{Read8051(uReg)};
        }
        // Stored without a Sync of its own; the thermal model sees the new value at the next one.
        m_vec8051[uReg] = pCmd[3];
        return std::nullopt;
    }
    const uint32_t uDevice = uCode >> 1;
    const uint32_t uReg = pCmd[1];
    if (uCode & 1) {
        // The dereference holds because the shift leaves a device below 0x80 and the register is
        // one byte, and ReadRegister has a value for all such pairs.
        return Word(*ReadRegister(uDevice, uReg));
    }
    // A write needs the code, the register number and a four-byte value.
    if (uLen < 6) {
        return std::nullopt;
    }
    if (uDevice == FPGA) {
        WriteFpga(uReg, Be32(pCmd + 2));
    } else {
        // The first write to a device creates its bank; until then ReadRegister answers 0 for it.
        m_mapDeviceRegs[uDevice][uReg] = Be32(pCmd + 2);
    }
    return std::nullopt;
}

Response CEmuCamera::CmdCapsLength(const uint8_t*, size_t)
{
    // This length has its own setting, so it can differ from the number of bytes CmdCaps sends.
    return Word(m_traits.uCapsLengthReply);
}

Response CEmuCamera::CmdCaps(const uint8_t*, size_t)
{
    return m_traits.vecCapabilities;
}

Response CEmuCamera::CmdModeCount(const uint8_t*, size_t)
{
    // The number of modes, then the index of the current one: two modes with the first active give
    // 00 00 00 02 00 00 00 00.
    std::vector<uint8_t> vec = Word(uint32_t(m_traits.pProfile->vecModes.size()));
    AppendWord(vec, m_uMode);
    return vec;
}

// Length word (4 + name bytes, 0 for an unknown index), index, name: at most 32 bytes,
// NUL-terminated when shorter.
Response CEmuCamera::CmdMode(const uint8_t* pCmd, size_t)
{
    const uint32_t uIndex = Be32(pCmd + 2);
    const std::vector<CEmuMode>& vecModes = m_traits.pProfile->vecModes;
    if (uIndex >= vecModes.size()) {
        std::vector<uint8_t> vec = Word(0);
        AppendWord(vec, uIndex);
        return vec;
    }
    const char* szName = vecModes[uIndex].szName;
    // The count includes the terminating zero: a name of three characters gives 4 bytes and a
    // length word of 8. At 32 characters or more the name is cut to 32 and goes out without the
    // zero.
    const size_t uNameBytes = std::min<size_t>(std::strlen(szName) + 1, 32);
    std::vector<uint8_t> vec = Word(uint32_t(4 + uNameBytes));
    AppendWord(vec, uIndex);
    vec.insert(vec.end(), szName, szName + uNameBytes);
    return vec;
}

Response CEmuCamera::CmdFirmware(const uint8_t*, size_t)
{
    const uint8_t* p = m_traits.pProfile->aFirmware;
    return std::vector<uint8_t>(p, p + 4);
}

Response CEmuCamera::CmdStorageInfo(const uint8_t*, size_t)
{
    // Page size, then total size: 65536 bytes give 00 00 01 00 00 01 00 00.
    std::vector<uint8_t> vec = Word(STORAGE_PAGE);
    AppendWord(vec, uint32_t(m_vecStorage.size()));
    return vec;
}

Response CEmuCamera::CmdStorageRead(const uint8_t* pCmd, size_t)
{
    const uint32_t uOffset = Be32(pCmd + 2);
    // The length comes from the host and sizes an allocation, so it is capped at 1 MiB first.
    const uint32_t uLength = std::min(Be32(pCmd + 6), STORAGE_READ_MAX);
    return ReadStorage(uOffset, uLength);
}

// Little-endian words, unlike everything else on the command channel.
Response CEmuCamera::CmdBinningTable(const uint8_t*, size_t)
{
    std::vector<uint8_t> vec;
    // Lowest byte first: the entry 0x00010002 goes out as 02 00 01 00.
    for (uint32_t uEntry : m_traits.vecBinning) {
        for (int i = 0; i < 4; ++i) {
            vec.push_back(uint8_t(uEntry >> (8 * i)));
        }
    }
    if (m_traits.config.oBinningTableBytesSent) {
        // The override can shorten the answer, even in the middle of an entry, but does not pad
        // it.
        vec.resize(std::min<size_t>(vec.size(), *m_traits.config.oBinningTableBytesSent));
    }
    return vec;
}

Response CEmuCamera::CmdNameLength(const uint8_t*, size_t)
{
    // Counts bytes, not characters, of exactly what CmdName sends: "Demo" gives 10.
    return Word(uint32_t(Wide(m_traits.strFriendlyName).size()));
}
Response CEmuCamera::CmdName(const uint8_t*, size_t)
{
    return Wide(m_traits.strFriendlyName);
}
Response CEmuCamera::CmdSerialLength(const uint8_t*, size_t)
{
    return Word(uint32_t(Wide(m_traits.strSerialNumber).size()));
}
Response CEmuCamera::CmdSerial(const uint8_t*, size_t)
{
    return Wide(m_traits.strSerialNumber);
}
Response CEmuCamera::CmdGps(const uint8_t*, size_t)
{
    return Word(m_uGpsWord);
}

Response CEmuCamera::CmdSetMode(const uint8_t* pCmd, size_t)
{
    const uint32_t uIndex = Be32(pCmd + 2);
    // An unknown index leaves the mode as it is, and the reply is the same zero word in both
    // cases.
    if (uIndex < m_traits.pProfile->vecModes.size()) {
        ApplyMode(uIndex);
    }
    return Word(0);
}

Response CEmuCamera::CmdResetImageChannel(const uint8_t*, size_t)
{
    FlushImages();
    return Word(0);
}

// Ignored while write protected. A write that crosses a page end wraps inside the page,
// as the EEPROM does, and keeps the I2C bus busy for a while.
Response CEmuCamera::CmdStorageWrite(const uint8_t* pCmd, size_t uLen)
{
    // Bit 0 of register 11 is set at power-on, so a host has to clear it before its first write.
    // An ignored write leaves the busy time alone.
    if (m_aFpga[11] & 1) {
        ++m_counters.uStorageWritesIgnored;
        return std::nullopt;
    }
    const uint32_t uOffset = Be32(pCmd + 2);
    // The shorter of the announced length and the data that came is used. The subtraction cannot
    // wrap, since the command table demands at least 10 bytes.
    const size_t uLength = std::min<size_t>(Be32(pCmd + 6), uLen - 10);
    // Ten bytes at offset 506 fill 506 to 511 and then 256 to 259. The 64-bit address keeps
    // offsets near the top of the 32-bit range from wrapping to the start of storage.
    const uint64_t uPage = uOffset / STORAGE_PAGE * uint64_t(STORAGE_PAGE);
    for (size_t i = 0; i < uLength; ++i) {
        const uint64_t uAddress = uPage + (uOffset % STORAGE_PAGE + i) % STORAGE_PAGE;
        // An offset past the end is tolerated: those bytes are dropped, but the write still counts
        // and makes the bus busy.
        if (uAddress < m_vecStorage.size()) {
            m_vecStorage[uAddress] = pCmd[10 + i];
        }
    }
    ++m_counters.uStorageWrites;
    SaveStorage();
    // Set after the file is saved, so the time that takes does not eat into the busy period.
    m_tI2CBusyUntil = EmuClock::now() + std::chrono::milliseconds(m_traits.config.uI2CBusyAfterWriteMs);
    return std::nullopt;
}

Response CEmuCamera::CmdGainIndex(const uint8_t* pCmd, size_t)
{
    // Taken unchecked; Produce passes it on to the metadata.
    m_uGainIndex = Be32(pCmd + 2);
    return std::nullopt;
}

void CEmuCamera::ApplyMode(uint32_t uIndex)
{
    // The index must be valid, which CmdSetMode checks. Bits are cleared before others are set, so
    // a bit in both masks ends up set. The registers are changed directly, without the edge
    // handling of WriteFpga, so a mode change itself starts or stops no capture; trigger and
    // buffer settings follow at the next Sync.
    const CEmuMode& mode = m_traits.pProfile->vecModes[uIndex];
    m_uMode = uIndex;
    m_aFpga[10] = (m_aFpga[10] & ~mode.uReg10Clear) | mode.uReg10Set;
    m_aFpga[9] = (m_aFpga[9] & ~mode.uReg9Clear) | mode.uReg9Set;
    m_aFpga[16] = (m_aFpga[16] & ~mode.uReg16Clear) | mode.uReg16Set;
}

// ---------------------------------------------------------------- registers

bool CEmuCamera::HasReadBack() const
{
    // Tells whether registers 113 and 114 report applied values. Two families do so above a
    // certain version of register 0; without it ReadFpga answers 0.
    switch (m_traits.pProfile->eFamily) {
    case EEmuFamily::GSense400: return m_aFpga[0] > 15;
    case EEmuFamily::GSense4040: return m_aFpga[0] > 37;
    default: return true;
    }
}

uint32_t CEmuCamera::AppliedExposure() const
{
    // Exposures below two units are raised to 2, both for the timing and for what register 113
    // reports.
    return std::max<uint32_t>(m_aFpga[15], 2);
}

// Nanoseconds of one unit of the exposure and interval registers.
uint64_t CEmuCamera::RowUnitNs() const
{
    const CEmuProfile& profile = *m_traits.pProfile;
    switch (profile.eFamily) {
    // Up to version 12 a unit is one sensor row, from 13 on it is 10 microseconds, so an exposure
    // register of 100 then means 1 ms.
    case EEmuFamily::GSense400: return m_aFpga[0] <= 12 ? profile.uRowTimeNs : 10000;
    case EEmuFamily::GSense4040: return m_aFpga[0] <= 37 ? profile.uRowTimeNs : 10000;
    case EEmuFamily::GSense2020:
    case EEmuFamily::IMX183:
    case EEmuFamily::FTM: return profile.uRowTimeNs;
    default: return 10000;
    }
}

uint64_t CEmuCamera::ExposureNs() const
{
    const CEmuProfile& profile = *m_traits.pProfile;
    if (profile.eFamily == EEmuFamily::FTM) {
        // This family takes its exposure from FTM register 6 and not from register 15. The 64-bit
        // clamp also keeps the product from overflowing 32 bits.
        return std::clamp<uint64_t>(m_aFtm[6], 5, 65535) * RowUnitNs();
    }
    uint64_t uRows = AppliedExposure();
    // With version 14, HDR on and 100 in register 15, this makes 200 units of 10 microseconds, or
    // 2 ms.
    if (profile.eFamily == EEmuFamily::GSense400 && m_aFpga[0] <= 15 && (m_aFpga[10] & HDR)) {
        uRows *= 2;  // old GSENSE400 FPGAs count the exposure twice in HDR
    }
    return uRows * RowUnitNs();
}

uint32_t CEmuCamera::ReadFpga(uint32_t uReg) const
{
    switch (uReg) {
    case 108: return 0;
    case 113: return HasReadBack() ? AppliedExposure() : 0;
    // The interval in force is not shorter than the exposure: 50 in register 13 with an exposure
    // of 100 reads as 100. Bit 31 is not part of the interval.
    case 114: return HasReadBack() ? std::max(m_aFpga[13] & 0x7FFFFFFFu, AppliedExposure()) : 0;
    default: return m_aFpga[uReg];
    }
}

uint8_t CEmuCamera::Read8051(uint32_t uReg)
{
    // Registers 0 to 3 hold two temperatures, low byte first, so a failed sensor reads 0x00 at
    // even and 0x80 at odd numbers. Each byte read is an event of its own for the fault rules.
    if (uReg < 4 && m_faults.Fire(EEmuFault::TemperatureSensorFail, m_iId)) {
        return uint8_t(FAILED_8051_TEMPERATURE >> (uReg % 2 ? 8 : 0));
    }
    return m_vec8051[uReg];
}

void CEmuCamera::WriteFpga(uint32_t uReg, uint32_t uValue)
{
    const uint32_t uOld = m_aFpga[uReg];
    switch (uReg) {
    case 0: return;  // version words are read-only
    case 115:
        if (m_traits.pProfile->eFamily != EEmuFamily::FTM) {
            return;
        }
        break;
    case 10: uValue = (uValue & ~BACK_SIDE) | (uOld & BACK_SIDE); break;
    case 17:
        if (m_traits.pProfile->eFamily == EEmuFamily::IMX183 && (uValue & 0xFFFF) == 0x0081) {
            m_aImx[(uValue >> 16) & 0xFF] = uint8_t(uValue >> 24);
        } else if (m_traits.pProfile->eFamily == EEmuFamily::FTM && uValue != 0xFFFFFFFF) {
            const uint32_t uFtmReg = (uValue >> 16) & 0xFF;
            if ((uValue >> 24) == 0x01) {
                m_aFtm[uFtmReg] = uint16_t(uValue);
                if (uFtmReg == 6 && m_capture.Running()) {
                    m_capture.SetExposure(ExposureNs(), (m_aFpga[9] & EXPOSURE_IMMEDIATE) != 0);
                }
            } else if ((uValue >> 24) == 0x02) {
                m_aFpga[115] = m_aFtm[uFtmReg];
            }
        }
        break;
    case 108: m_capture.Acknowledge(uValue); return;  // reads back 0
    default: break;
    }
    m_aFpga[uReg] = uValue;
    const uint32_t uRising = uValue & ~uOld;
    if (uReg == 15 && m_capture.Running() && m_traits.pProfile->eFamily != EEmuFamily::FTM) {
        m_capture.SetExposure(ExposureNs(), (m_aFpga[9] & EXPOSURE_IMMEDIATE) != 0);
    } else if (uReg == 12 && (uRising & THUMBNAIL_GET)) {
        if (m_pThumbnailSource) {
            m_capture.QueueThumbnail(std::make_unique<CEmuFrame>(Thumbnail(), std::vector<uint8_t>{}, 0));
        } else {
            ++m_counters.uWarnings;  // nothing was taken
        }
    } else if (uReg == 9) {
        if (uRising & DATA_PATH_RESET) {
            AbortCapture();
            m_aFpga[9] &= ~TRIGGER_ENABLE;
        } else {
            if ((uRising & SENSOR_READ) && (uValue & TEMPERATURE_READ)) {
                const bool bFailed = m_faults.Fire(EEmuFault::TemperatureSensorFail, m_iId).has_value();
                m_aFpga[127] = (m_aFpga[127] & 0xFFFF0000u) | (bFailed ? FAILED_SENSOR_TEMPERATURE : m_uSensorTempRaw);
            }
            ApplySettings();
            const bool bRunFell = (uOld & RUN) && !(uValue & RUN);
            if (uRising & RUN) {
                StartCapture();
            } else if ((uRising & END_REQUEST) || ((uValue & END_REQUEST) && bRunFell)) {
                m_capture.End();
            } else if (bRunFell) {
                m_capture.Stop();
            }
        }
    }
    Sync();
}

// Capture settings follow the registers as they change, whoever wrote them.
void CEmuCamera::ApplySettings()
{
    // Runs at each Sync, so it hands over the full settings and must do no harm when nothing
    // changed. Bypassing the buffer leaves room for one frame, and the burst bit is inverted
    // because it disables.
    const uint32_t r9 = m_aFpga[9], r12 = m_aFpga[12];
    const bool bLevelTrigger = (r12 & TRIGGER_TYPE_B) != 0;  // types 2 and 3
    m_capture.SetTrigger((r9 & TRIGGER_ENABLE) != 0, (r9 & ONE_FRAME_PER_TRIGGER) != 0, bLevelTrigger);
    m_capture.SetBuffer((r9 & BUFFER_BYPASS) ? 1 : m_traits.config.uCameraBufferFrames, !(r9 & BURST_DISABLE));
    m_capture.SetAcknowledge((r12 & FRAME_ACKNOWLEDGE) != 0);
    m_capture.SetDataEnabled((m_aFpga[10] & IMAGE_DATA_ENABLE) != 0);
}

// The trigger input of a demo host's camera: an event every period of camera time. Events
// that come while the camera is busy with the frames of the last one are ignored.
void CEmuCamera::RunTriggerGenerator()
{
    // Widened before the multiplication: 5 seconds are 5,000,000,000 ns, more than 32 bits hold.
    const uint64_t uPeriod = uint64_t(m_traits.config.uTriggerPeriodUs) * 1000;
    if (uPeriod == 0) {
        return;
    }
    // Puts the first event one period after time zero instead of at zero.
    m_uNextTriggerNs = std::max(m_uNextTriggerNs, uPeriod);
    if (CEmuClock::Pulled() && m_capture.WaitingForTrigger()) {
        m_clock.AdvanceTo(m_uNextTriggerNs);  // the host waiting is the time passing
    }
    const uint64_t uNow = m_clock.Now();
    // Catches up on missed events in order. With a period of 1 ms, the next event at 3 ms and the
    // time at 5.5 ms, it handles 3, 4 and 5 and leaves 6. The capture is advanced to each event
    // first, so whether it waits is judged at that moment and not at the present.
    while (m_uNextTriggerNs <= uNow) {
        m_capture.Advance(m_uNextTriggerNs);
        if (m_capture.WaitingForTrigger()) {
            m_capture.Trigger(0, m_uNextTriggerNs);
        } else if (!m_capture.TriggerMode()) {
            // Saves stepping through a long idle time: from 3 ms to a present of 1003.5 ms this
            // jumps to 1003, and the step below moves on to 1004 and ends the loop.
            m_uNextTriggerNs += (uNow - m_uNextTriggerNs) / uPeriod * uPeriod;  // nobody listens: on to now
        }
        m_uNextTriggerNs += uPeriod;
    }
}

void CEmuCamera::Sync()
{
    // Settings come first so that triggers and capture run under the current registers, and the
    // self-clearing bits last so that they reflect the outcome. Produce can run from within the
    // capture calls, so it must not call Sync itself.
    ApplySettings();
    RunTriggerGenerator();
    m_capture.Advance();
    if (!m_capture.Running()) {
        m_aFpga[9] &= ~RUN;
    }
    if (!m_capture.Ending()) {
        m_aFpga[9] &= ~END_REQUEST;
    }
    m_thermal.Update(m_vec8051, m_clock.Now());
}

std::optional<uint32_t> CEmuCamera::ReadRegister(uint32_t uBank, uint32_t uReg)
{
    // Gives no value for an unknown bank or a number out of range. Host reads arrive here too, so
    // both see the same time and the same injected sensor failures.
    Sync();
    switch (uBank) {
    case EMU_BANK_FPGA: return uReg < 256 ? std::optional(ReadFpga(uReg)) : std::nullopt;
    case EMU_BANK_8051: return uReg < m_vec8051.size() ? std::optional<uint32_t>(Read8051(uReg)) : std::nullopt;
    case EMU_BANK_FTM: return uReg < 256 ? std::optional<uint32_t>(m_aFtm[uReg]) : std::nullopt;
    case EMU_BANK_IMX: return uReg < 256 ? std::optional<uint32_t>(m_aImx[uReg]) : std::nullopt;
    default: {
        if (uBank >= 0x80 || uReg >= 256) {
            return std::nullopt;
        }
        const auto it = m_mapDeviceRegs.find(uBank);
        return it == m_mapDeviceRegs.end() ? 0 : it->second[uReg];
    }
    }
}

bool CEmuCamera::WriteRegister(uint32_t uBank, uint32_t uReg, uint32_t uValue)
{
    // The read serves as the range check, and its Sync brings the camera up to the present before
    // the value changes.
    if (!ReadRegister(uBank, uReg)) {
        return false;
    }
    switch (uBank) {
    // Stored without the edge handling of WriteFpga: a run bit set here starts nothing, and the
    // Sync below clears it unless a capture is running.
    case EMU_BANK_FPGA: m_aFpga[uReg] = uValue; break;
    case EMU_BANK_8051: m_vec8051[uReg] = uint8_t(uValue); break;
    case EMU_BANK_FTM: m_aFtm[uReg] = uint16_t(uValue); break;
    case EMU_BANK_IMX: m_aImx[uReg] = uint8_t(uValue); break;
    default: m_mapDeviceRegs[uBank][uReg] = uValue; break;
    }
    Sync();
    return true;
}

std::vector<uint8_t> CEmuCamera::ReadStorage(uint32_t uOffset, uint32_t uLength) const
{
    // The result has the requested length in any case; an offset beyond the end gives 0xFF
    // throughout.
    std::vector<uint8_t> vec(uLength, 0xFF);  // bytes past the end read as erased
    if (uOffset < m_vecStorage.size()) {
        const size_t n = std::min<size_t>(uLength, m_vecStorage.size() - uOffset);
        std::copy_n(m_vecStorage.begin() + uOffset, n, vec.begin());
    }
    return vec;
}

bool CEmuCamera::WriteStorage(uint32_t uOffset, const std::vector<uint8_t>& vecData)
{
    // Testing the offset first keeps the subtraction from wrapping. Unlike the host's command, a
    // write here is all or nothing, does not wrap inside a page and leaves the bus free.
    if (uOffset > m_vecStorage.size() || vecData.size() > m_vecStorage.size() - uOffset) {
        return false;
    }
    std::copy(vecData.begin(), vecData.end(), m_vecStorage.begin() + uOffset);
    SaveStorage();
    return true;
}

// ---------------------------------------------------------------- frames

bool CEmuCamera::SetScenePlanes(const std::vector<uint16_t>& vecLow, const std::vector<uint16_t>& vecHigh)
{
    m_vecSceneLow = vecLow;
    m_vecSceneHigh = vecHigh;
    // The new version makes PackFor rebuild at the next capture start. A running capture goes on
    // with the pack it began with.
    ++m_uSceneVersion;
    return true;
}

// The scene as the registers in force alter it.
CEmuSceneOptions CEmuCamera::SceneOptions() const
{
    CEmuSceneOptions options;
    const bool bImx = m_traits.pProfile->eFamily == EEmuFamily::IMX183;
    options.ePattern = CEmuTestPattern::Select(m_aFpga[12], bImx, m_aImx);
    if (m_traits.pProfile->eFamily == EEmuFamily::GSense6060 && (m_aFpga[79] & ELECTRICALLY_BLACK)) {
        options.bBlackReference = true;
        options.uBlackLow = uint16_t(m_aFpga[5] >> 5);
        options.uBlackHigh = uint16_t(m_aFpga[6] >> 3);
    }
    // The Mirex dummy columns are sent whether or not they are on; off, they read 0.
    if (m_traits.pProfile->eFamily == EEmuFamily::Mirex && !(m_aFpga[10] & DUMMY_ENABLE)) {
        options.bBlackReference = true;
    }
    return options;
}

// The scene packed in the geometry, reused while neither changes.
std::shared_ptr<const CEmuFramePack> CEmuCamera::PackFor(const CEmuGeometry& geometry)
{
    const CEmuSceneOptions options = SceneOptions();
    // All inputs of the pack have to be compared here; one that is left out would let a capture
    // send stale image data.
    const bool bSame = m_pPack && m_pPack->geometry.SameLayout(geometry) && m_uPackedSceneVersion == m_uSceneVersion &&
                       m_packedOptions == options;
    if (!bSame) {
        std::shared_ptr<CEmuFramePack> pPack =
            CEmuFrameBuilder::Pack(m_traits, geometry, m_vecSceneLow, m_vecSceneHigh, options);
        if (!s_bKeepTruthPlanes) {
            // The planes are dropped while the pack is still private, before it is shared as
            // constant.
            pPack->vecLow = {};
            pPack->vecHigh = {};
        }
        // Frames and kept records made earlier hold their own reference, so the old pack lives
        // until the last of them is gone.
        m_pPack = std::move(pPack);
        m_uPackedSceneVersion = m_uSceneVersion;
        m_packedOptions = options;
    }
    return m_pPack;
}

// Taken at once, kept until the host asks for it; no frame is queued. The
// same scene in the same layout gives the same thumbnail, which is kept. Its
// samples are made from the packed scene only when asked for: most taken
// thumbnails are replaced before anyone reads them.
void CEmuCamera::TakeThumbnail(const CEmuGeometry& geometry)
{
    const CEmuSceneOptions options = SceneOptions();
    const bool bSame = m_pThumbnailSource && m_thumbnailGeometry.SameLayout(geometry) &&
                       m_uThumbnailSceneVersion == m_uSceneVersion && m_thumbnailOptions == options;
    if (!bSame) {
        // the capture's pack serves while it keeps the scene planes the samples come from
        m_pThumbnailSource = s_bKeepTruthPlanes
                                 ? PackFor(geometry)
                                 : CEmuFrameBuilder::Pack(m_traits, geometry, m_vecSceneLow, m_vecSceneHigh, options);
        m_pThumbnail.reset();
        m_thumbnailGeometry = geometry;
        m_uThumbnailSceneVersion = m_uSceneVersion;
        m_thumbnailOptions = options;
    }
    ++m_counters.uThumbnails;
}

const std::shared_ptr<const CEmuFramePack>& CEmuCamera::Thumbnail()
{
    if (!m_pThumbnail && m_pThumbnailSource) {
        m_pThumbnail = CEmuFrameBuilder::Thumbnail(*m_pThumbnailSource);
    }
    return m_pThumbnail;
}

const std::vector<uint16_t>& CEmuCamera::ThumbnailSamples()
{
    static const std::vector<uint16_t> s_vecNone;
    return Thumbnail() ? m_pThumbnail->vecLow : s_vecNone;
}

void CEmuCamera::StartCapture()
{
    const CEmuGeometry geometry = Geometry();
    if (!geometry.bValid) {
        ++m_counters.uWarnings;
        return;  // nothing to capture: the run bit clears
    }
    if (m_aFpga[12] & THUMBNAIL_MODE) {
        TakeThumbnail(geometry);
        return;
    }
    if (!PackFor(geometry)->geometry.strWarning.empty()) {
        ++m_counters.uWarnings;
    }
    m_aCaptureRegs = m_aFpga;
    CEmuCapture::Timing timing;
    timing.uExposureNs = ExposureNs();
    timing.uIntervalNs = (m_aFpga[13] & 0x7FFFFFFFu) * RowUnitNs();
    timing.uReadoutNs = geometry.ReadoutNs();
    m_capture.Start(m_aFpga[14], timing);
}

std::unique_ptr<CEmuFrame> CEmuCamera::Produce(const CEmuCapture::Slot& slot)
{
    // A lost slot leaves neither a frame nor a truth record, and uFramesProduced does not count
    // it.
    if (m_faults.Fire(EEmuFault::DropFrame, m_iId)) {
        return nullptr;
    }
    // Brings the temperatures to the end of the exposure before the metadata reads them.
    m_thermal.Update(m_vec8051, slot.uStartNs + slot.uExposureNs);
    CEmuFrameState state;
    state.pFpga = &m_aCaptureRegs;
    state.p8051 = &m_vec8051;
    state.uStartNs = slot.uStartNs;
    state.uExposureNs = slot.uExposureNs;
    // Taken from the live register, not from the copy made at the start, so a reading latched
    // during the capture appears.
    state.uSensorTemp = m_aFpga[127] & 0xFFFF;
    state.uGainIndex = m_uGainIndex;
    state.uGpsWord = m_uGpsWord;
    state.uLatitude = m_uLatitude;
    state.uLongitude = m_uLongitude;
    state.uImxGain = m_aImx[0x11];
    std::vector<uint8_t> vecMetadata = CEmuFrameBuilder::Metadata(m_traits, *m_pPack, state, slot.uNumber);
    ++m_counters.uFramesProduced;
    // The record is copied here and moved into the frame below; the other way round the truth
    // would be empty.
    m_deqTruth.push_back({slot.uNumber, m_pPack, vecMetadata});
    // Keeps the newest 64 records. Those with the same pack share its planes, so they add little
    // more than their metadata.
    if (m_deqTruth.size() > TRUTH_KEPT) {
        m_deqTruth.pop_front();
    }
    return std::make_unique<CEmuFrame>(m_pPack, std::move(vecMetadata), slot.uNumber);
}

CEmuFrame* CEmuCamera::FrontFrame()
{
    // Camera time is brought up to the present first, so a frame that has just become ready is
    // found.
    Sync();
    return m_capture.Front();
}

void CEmuCamera::FrameSent()
{
    m_capture.FrameSent();
    // Lets the run and end bits follow at once if this frame was the last one the capture waited
    // for.
    Sync();
}

void CEmuCamera::AbortCapture()
{
    m_capture.Abort();
    // Cleared here rather than left to the next Sync, so the registers agree with the aborted
    // capture at once.
    m_aFpga[9] &= ~(RUN | END_REQUEST);
}

void CEmuCamera::FlushImages()
{
    m_capture.Flush();
}

// ---------------------------------------------------------------- time and live state

void CEmuCamera::AdvanceTime(uint64_t uNs)
{
    m_clock.Advance(uNs);
    Sync();
}

bool CEmuCamera::ProduceFrame()
{
    Sync();
    // Asked after the first Sync, so pending work is accounted for. Without a coming frame the
    // clock stays where it is; otherwise the second Sync carries the capture past the end of the
    // read-out.
    const std::optional<uint64_t> oReady = m_capture.NextReadyNs();
    if (oReady) {
        m_clock.AdvanceTo(*oReady);
        Sync();
    }
    return oReady.has_value();
}

bool CEmuCamera::Trigger(uint64_t uPulseNs)
{
    Sync();
    if (m_faults.Fire(EEmuFault::TriggerLost, m_iId)) {
        // Reported as taken, just like a trigger that arrives.
        return true;  // the pulse never reaches the camera
    }
    const bool bTaken = m_capture.Trigger(uPulseNs);
    Sync();
    return bTaken;
}

void CEmuCamera::SetAuxInputs(uint8_t uLevels)
{
    // Pins go to bits 28 to 31: levels 0x05 give 0x50000000. The temperature in the low half
    // stays.
    m_aFpga[127] = (m_aFpga[127] & 0x0FFFFFFFu) | uint32_t(uLevels & 15) << 28;
}

void CEmuCamera::SetAmbientTemperature(double dblCelsius)
{
    // The model first runs up to the present with the old ambient value, so the new one does not
    // act backwards in time.
    Sync();
    CEmuThermal::SetAmbient(m_vec8051, dblCelsius);
}

EmuLiveState CEmuCamera::LiveState()
{
    Sync();
    const auto temperature = [&](uint32_t uReg) {
        // Signed 1/256 degrees, low byte first: 0x80 followed by 0x19 is 0x1980, or 25.5 degrees.
        // Going through Read8051 lets an injected sensor failure show here as well.
        return int16_t(uint16_t(Read8051(uReg + 1) << 8 | Read8051(uReg))) / 256.0;
    };
    const uint32_t r9 = m_aFpga[9], r12 = m_aFpga[12], r58 = m_aFpga[58];
    EmuLiveState live;
    live.uTimeNs = m_clock.Now();
    live.bCapturing = m_capture.Running();
    live.bExposing = m_capture.InExposure();
    live.dblCoolerC = temperature(0);
    live.dblBaseC = temperature(2);
    live.dblAmbientC = temperature(6);
    live.dblSetPointC = temperature(0x40);
    // Here the high byte comes first, unlike the temperatures: 0x32 followed by 0x00 gives 50
    // percent.
    live.dblCoolerDutyPercent = int16_t(uint16_t(m_vec8051[4] << 8 | m_vec8051[5])) / 256.0;
    live.bFan = m_vec8051[0x42] != 0;
    live.uHeaterPower = m_vec8051[0x44];
    live.bShutterOverride = (r9 & SHUTTER_OVERRIDE) != 0;
    live.bShutterOpen = live.bShutterOverride ? (r9 & SHUTTER_OPEN) != 0 : live.bExposing;
    live.bIlluminationOn = (r9 & ILLUMINATION) != 0;
    live.uIlluminationOnDelay = m_aFpga[55] & 0xFFFF;
    live.uIlluminationOffDelay = m_aFpga[55] >> 16;
    live.bLedOn = (r9 & LED) != 0;
    live.uLedDuration = m_aFpga[60];
    live.uGpsWord = m_uGpsWord;
    // Register 58 holds the directions in bits 4 to 7 and the levels in bits 0 to 3. For 0x35 the
    // directions are 3, and the levels 5 are masked to 1, since pins set as inputs drive nothing.
    live.uAuxDirections = (r58 >> 4) & 15;
    live.uAuxOutputs = r58 & live.uAuxDirections;
    live.uAuxInputs = (m_aFpga[127] >> 28) & 15;
    live.uExposureSignalType = (r12 >> 9) & 3;
    live.bExposureActiveHigh = (r9 & EXPOSURE_ACTIVE_HIGH) != 0;
    // The output is high while exposing if it is active high, and high while idle if it is active
    // low.
    live.bExposureSignal = live.bExposing == live.bExposureActiveHigh;
    live.bTriggerEnabled = (r9 & TRIGGER_ENABLE) != 0;
    // The type is spread over two registers: bit 2 of register 9 is its low bit and bit 6 of
    // register 12 its high bit, so both set give 3, a low level.
    live.uTriggerType = ((r9 & TRIGGER_TYPE_A) ? 1 : 0) | ((r12 & TRIGGER_TYPE_B) ? 2 : 0);
    live.bOneFramePerTrigger = (r9 & ONE_FRAME_PER_TRIGGER) != 0;
    live.bBurst = !(r9 & BURST_DISABLE);
    live.bBufferBypass = (r9 & BUFFER_BYPASS) != 0;
    live.bFrameAcknowledge = (r12 & FRAME_ACKNOWLEDGE) != 0;
    return live;
}

std::vector<EmuFrameTruth> CEmuCamera::Frames(size_t uLast) const
{
    std::vector<EmuFrameTruth> vec;
    // Asking for more than is kept starts at the oldest record: with 64 kept, 3 starts at index 61
    // and 100 at 0.
    const size_t uFirst = m_deqTruth.size() > uLast ? m_deqTruth.size() - uLast : 0;
    for (size_t i = uFirst; i < m_deqTruth.size(); ++i) {
        const Truth& truth = m_deqTruth[i];
        const CEmuFramePack& pack = *truth.pPack;
        EmuFrameTruth out;
        out.uFrameNumber = truth.uFrameNumber;
        out.uBytes = uint32_t(pack.geometry.uFrameBytes);
        out.uPaddedBytes = uint32_t(pack.geometry.uPaddedBytes);
        out.uPlaneWidth = pack.uPlaneWidth;
        out.uPlaneHeight = pack.uPlaneHeight;
        out.bDualGain = pack.geometry.bDualGain;
        // Empty when the pack was built while truth planes were switched off.
        out.vecLow = pack.vecLow;
        out.vecHigh = pack.vecHigh;
        out.vecMetadata = truth.vecMetadata;
        out.strWarning = pack.geometry.strWarning;
        vec.push_back(std::move(out));
    }
    return vec;
}

}  // namespace ostxemu
