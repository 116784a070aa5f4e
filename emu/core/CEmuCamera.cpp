#include "emu/core/CEmuCamera.h"

#include "emu/core/CEmuFrameBuilder.h"
#include "emu/frames/CNVMergeSettingsEncoder.h"

#include "emu/frames/CMetaRecordEncoder.h"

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

std::atomic<bool> s_bKeepTruthPlanes{true};

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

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
    std::vector<uint8_t> vec;
    for (char c : str) {
        vec.push_back(uint8_t(c));
        vec.push_back(0);
    }
    vec.push_back(0);
    vec.push_back(0);
    return vec;
}

// Bits of register 9 that act on their 0->1 edge, and the self-clearing ones.
constexpr uint32_t RUN = 1u << 0, TRIGGER_ENABLE = 1u << 1, DATA_PATH_RESET = 1u << 3, SENSOR_READ = 1u << 6;
constexpr uint32_t END_REQUEST = 1u << 11, TEMPERATURE_READ = 1u << 22;
constexpr uint32_t IMAGE_DATA_ENABLE = 1u << 9, BACK_SIDE = 1u << 29;

}  // namespace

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
        rec.m_aHigh.push_back({i, 0.5 / (i + 1)});
        rec.m_aLow.push_back({i, 20.0 / (i + 1)});
    }
    CNVMergeSettingsEncoder::SMergeEntry entry;
    entry.uiHighIndex = 1;
    entry.uiLowIndex = 0;
    rec.m_aGainPairs.push_back(entry);
    rec.m_aDefaults.push_back(entry);
    return rec.Encode();
}

CEmuCamera::CEmuCamera(CEmuTraits traits) : m_traits(std::move(traits))
{
    m_vecStorage.assign(m_traits.uStorageSize, 0xFF);
    std::vector<uint8_t> vec = m_traits.config.oStorage.value_or(FactoryStorage());
    if (!m_traits.config.strStorageFile.empty()) {
        std::ifstream file(m_traits.config.strStorageFile, std::ios::binary);
        if (file) {
            vec.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    std::copy_n(vec.begin(), std::min<size_t>(vec.size(), m_vecStorage.size()), m_vecStorage.begin());
    PowerOn();
}

void CEmuCamera::SaveStorage() const
{
    if (!m_traits.config.strStorageFile.empty()) {
        std::ofstream file(m_traits.config.strStorageFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(m_vecStorage.data()), std::streamsize(m_vecStorage.size()));
    }
}

void CEmuCamera::SetGpsPosition(double dblLatitude, double dblLongitude)
{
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
    // temperatures: low byte first, 1/256 degree; duty cycle high byte first, 1/256 %
    const uint8_t a8051[][2] = {{0x00, 0x00}, {0x01, 0xF6}, {0x02, 0x00}, {0x03, 0x19}, {0x04, 0x28},
                                {0x05, 0x00}, {0x06, 0x80}, {0x07, 0x16}, {0x0E, 0x01}, {0x0F, 0x07},
                                {0x40, 0x00}, {0x41, 0xF6}, {0x42, 0x01}, {0x44, 0x00}};
    for (const auto& entry : a8051) {
        m_vec8051[entry[0]] = entry[1];
    }
    m_aFtm.fill(0);
    m_aFtm[6] = 100;
    m_aImx.fill(0);
    m_uMode = 0;
    m_uGainIndex = 0;
    ApplyMode(0);
    m_bRunning = false;
    m_deqFrames.clear();
    m_pPack.reset();
    m_uPackedSceneVersion = ~0ull;
}

uint32_t CEmuCamera::TransferBlock() const
{
    return CEmuGeometry::TransferBlock(*m_traits.pProfile, m_aFpga[0]);
}

CEmuGeometry CEmuCamera::Geometry() const
{
    return CEmuGeometry::Compute(m_traits, m_aFpga, TransferBlock());
}

// ---------------------------------------------------------------- command dispatch

Response CEmuCamera::Command(const uint8_t* pCmd, size_t uLen)
{
    ++m_counters.uCommands;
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
    if (uCode == 0xC5 || uCode == 0xC4) {
        if (!m_traits.bHas8051 || uLen < size_t(uCode == 0xC5 ? 3 : 4)) {
            return std::nullopt;
        }
        const uint32_t uReg = uint32_t(pCmd[1]) << 8 | pCmd[2];
        if (uCode == 0xC5) {
            return std::vector<uint8_t>{m_vec8051[uReg]};
        }
        m_vec8051[uReg] = pCmd[3];
        return std::nullopt;
    }
    const uint32_t uDevice = uCode >> 1;
    const uint32_t uReg = pCmd[1];
    if (uCode & 1) {
        return Word(*ReadRegister(uDevice, uReg));
    }
    if (uLen < 6) {
        return std::nullopt;
    }
    if (uDevice == FPGA) {
        WriteFpga(uReg, Be32(pCmd + 2));
    } else {
        m_mapDeviceRegs[uDevice][uReg] = Be32(pCmd + 2);
    }
    return std::nullopt;
}

Response CEmuCamera::CmdCapsLength(const uint8_t*, size_t)
{
    return Word(m_traits.uCapsLengthReply);
}

Response CEmuCamera::CmdCaps(const uint8_t*, size_t)
{
    return m_traits.vecCapabilities;
}

Response CEmuCamera::CmdModeCount(const uint8_t*, size_t)
{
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
    std::vector<uint8_t> vec = Word(STORAGE_PAGE);
    AppendWord(vec, uint32_t(m_vecStorage.size()));
    return vec;
}

Response CEmuCamera::CmdStorageRead(const uint8_t* pCmd, size_t)
{
    const uint32_t uOffset = Be32(pCmd + 2);
    const uint32_t uLength = std::min(Be32(pCmd + 6), STORAGE_READ_MAX);
    return ReadStorage(uOffset, uLength);
}

// Little-endian words, unlike everything else on the command channel.
Response CEmuCamera::CmdBinningTable(const uint8_t*, size_t)
{
    std::vector<uint8_t> vec;
    for (uint32_t uEntry : m_traits.vecBinning) {
        for (int i = 0; i < 4; ++i) {
            vec.push_back(uint8_t(uEntry >> (8 * i)));
        }
    }
    if (m_traits.config.oBinningTableBytesSent) {
        vec.resize(std::min<size_t>(vec.size(), *m_traits.config.oBinningTableBytesSent));
    }
    return vec;
}

Response CEmuCamera::CmdNameLength(const uint8_t*, size_t)
{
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
    if (m_aFpga[11] & 1) {
        ++m_counters.uStorageWritesIgnored;
        return std::nullopt;
    }
    const uint32_t uOffset = Be32(pCmd + 2);
    const size_t uLength = std::min<size_t>(Be32(pCmd + 6), uLen - 10);
    const uint64_t uPage = uOffset / STORAGE_PAGE * uint64_t(STORAGE_PAGE);
    for (size_t i = 0; i < uLength; ++i) {
        const uint64_t uAddress = uPage + (uOffset % STORAGE_PAGE + i) % STORAGE_PAGE;
        if (uAddress < m_vecStorage.size()) {
            m_vecStorage[uAddress] = pCmd[10 + i];
        }
    }
    ++m_counters.uStorageWrites;
    SaveStorage();
    m_tI2CBusyUntil = EmuClock::now() + std::chrono::milliseconds(m_traits.config.uI2CBusyAfterWriteMs);
    return std::nullopt;
}

Response CEmuCamera::CmdGainIndex(const uint8_t* pCmd, size_t)
{
    m_uGainIndex = Be32(pCmd + 2);
    return std::nullopt;
}

void CEmuCamera::ApplyMode(uint32_t uIndex)
{
    const CEmuMode& mode = m_traits.pProfile->vecModes[uIndex];
    m_uMode = uIndex;
    m_aFpga[10] = (m_aFpga[10] & ~mode.uReg10Clear) | mode.uReg10Set;
    m_aFpga[9] = (m_aFpga[9] & ~mode.uReg9Clear) | mode.uReg9Set;
    m_aFpga[16] = (m_aFpga[16] & ~mode.uReg16Clear) | mode.uReg16Set;
}

// ---------------------------------------------------------------- registers

bool CEmuCamera::HasReadBack() const
{
    switch (m_traits.pProfile->eFamily) {
    case EEmuFamily::GSense400: return m_aFpga[0] > 15;
    case EEmuFamily::GSense4040: return m_aFpga[0] > 37;
    default: return true;
    }
}

uint32_t CEmuCamera::AppliedExposure() const
{
    return std::max<uint32_t>(m_aFpga[15], 2);
}

uint32_t CEmuCamera::ReadFpga(uint32_t uReg) const
{
    switch (uReg) {
    case 108: return 0;
    case 113: return HasReadBack() ? AppliedExposure() : 0;
    case 114: return HasReadBack() ? std::max(m_aFpga[13] & 0x7FFFFFFFu, AppliedExposure()) : 0;
    default: return m_aFpga[uReg];
    }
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
            } else if ((uValue >> 24) == 0x02) {
                m_aFpga[115] = m_aFtm[uFtmReg];
            }
        }
        break;
    default: break;
    }
    m_aFpga[uReg] = uValue;
    if (uReg != 9) {
        return;
    }
    const uint32_t uRising = uValue & ~uOld;
    if (uRising & DATA_PATH_RESET) {
        AbortCapture();
        m_aFpga[9] &= ~TRIGGER_ENABLE;
        return;
    }
    if ((uRising & SENSOR_READ) && (uValue & TEMPERATURE_READ)) {
        m_aFpga[127] = (m_aFpga[127] & 0xFFFF0000u) | m_uSensorTempRaw;
    }
    if (uRising & RUN) {
        StartCapture();
    } else if ((uOld & RUN) && !(uValue & RUN)) {
        StopCapture();
    }
    if ((uValue & END_REQUEST) && !(uValue & RUN)) {
        StopCapture();  // frames are complete when they are queued: nothing is left to finish
        m_aFpga[9] &= ~END_REQUEST;
    }
}

std::optional<uint32_t> CEmuCamera::ReadRegister(uint32_t uBank, uint32_t uReg) const
{
    switch (uBank) {
    case EMU_BANK_FPGA: return uReg < 256 ? std::optional(ReadFpga(uReg)) : std::nullopt;
    case EMU_BANK_8051: return uReg < m_vec8051.size() ? std::optional<uint32_t>(m_vec8051[uReg]) : std::nullopt;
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
    if (!ReadRegister(uBank, uReg)) {
        return false;
    }
    switch (uBank) {
    case EMU_BANK_FPGA: m_aFpga[uReg] = uValue; break;
    case EMU_BANK_8051: m_vec8051[uReg] = uint8_t(uValue); break;
    case EMU_BANK_FTM: m_aFtm[uReg] = uint16_t(uValue); break;
    case EMU_BANK_IMX: m_aImx[uReg] = uint8_t(uValue); break;
    default: m_mapDeviceRegs[uBank][uReg] = uValue; break;
    }
    return true;
}

std::vector<uint8_t> CEmuCamera::ReadStorage(uint32_t uOffset, uint32_t uLength) const
{
    std::vector<uint8_t> vec(uLength, 0xFF);  // bytes past the end read as erased
    if (uOffset < m_vecStorage.size()) {
        const size_t n = std::min<size_t>(uLength, m_vecStorage.size() - uOffset);
        std::copy_n(m_vecStorage.begin() + uOffset, n, vec.begin());
    }
    return vec;
}

bool CEmuCamera::WriteStorage(uint32_t uOffset, const std::vector<uint8_t>& vecData)
{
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
    ++m_uSceneVersion;
    return true;
}

void CEmuCamera::StartCapture()
{
    const CEmuGeometry geometry = Geometry();
    if (!geometry.bValid) {
        ++m_counters.uWarnings;
        m_aFpga[9] &= ~RUN;  // nothing to capture
        return;
    }
    const bool bSameGeometry = m_pPack && m_pPack->geometry.SameLayout(geometry);
    if (!bSameGeometry || m_uPackedSceneVersion != m_uSceneVersion) {
        std::shared_ptr<CEmuFramePack> pPack =
            CEmuFrameBuilder::Pack(m_traits, geometry, m_vecSceneLow, m_vecSceneHigh);
        if (!s_bKeepTruthPlanes) {
            pPack->vecLow = {};
            pPack->vecHigh = {};
        }
        m_pPack = std::move(pPack);
        m_uPackedSceneVersion = m_uSceneVersion;
    }
    if (!m_pPack->geometry.strWarning.empty()) {
        ++m_counters.uWarnings;
    }
    m_bRunning = true;
    m_uFramesLeft = m_aFpga[14];
    m_bContinuous = m_uFramesLeft == 0;
    m_uFrameNumber = 0;
    TopUp();
}

// Frames are produced as the camera buffer has room. While image data is disabled the
// capture pauses: without a clock there is nothing to expose.
void CEmuCamera::TopUp()
{
    while (m_bRunning && (m_aFpga[10] & IMAGE_DATA_ENABLE) &&
           m_deqFrames.size() < std::max<uint32_t>(m_traits.config.uCameraBufferFrames, 1) &&
           (m_bContinuous || m_uFramesLeft > 0)) {
        ProduceFrame();
    }
    if (m_bRunning && !m_bContinuous && m_uFramesLeft == 0) {
        m_bRunning = false;
        m_aFpga[9] &= ~RUN;
    }
}

void CEmuCamera::ProduceFrame()
{
    CEmuFrameState state;
    state.pFpga = &m_aFpga;
    state.p8051 = &m_vec8051;
    state.uAppliedExposure = AppliedExposure();
    state.uGainIndex = m_uGainIndex;
    state.uGpsWord = m_uGpsWord;
    state.uLatitude = m_uLatitude;
    state.uLongitude = m_uLongitude;
    state.uImxGain = m_aImx[0x11];
    state.uFtmExposure = std::clamp<uint32_t>(m_aFtm[6], 5, 65535);
    const uint32_t uNumber = m_uFrameNumber;
    m_uFrameNumber = (m_uFrameNumber + 1) & 0xFFFF;
    if (!m_bContinuous) {
        --m_uFramesLeft;
    }
    std::vector<uint8_t> vecMetadata = CEmuFrameBuilder::Metadata(m_traits, *m_pPack, state, uNumber);
    ++m_counters.uFramesProduced;
    m_deqTruth.push_back({uNumber, m_pPack, vecMetadata});
    if (m_deqTruth.size() > TRUTH_KEPT) {
        m_deqTruth.pop_front();
    }
    m_deqFrames.push_back(std::make_unique<CEmuFrame>(m_pPack, std::move(vecMetadata), uNumber));
}

CEmuFrame* CEmuCamera::FrontFrame()
{
    TopUp();
    return m_deqFrames.empty() ? nullptr : m_deqFrames.front().get();
}

void CEmuCamera::FrameSent()
{
    if (!m_deqFrames.empty()) {
        m_deqFrames.pop_front();
        ++m_counters.uFramesSent;
    }
    TopUp();
}

void CEmuCamera::AbortCapture()
{
    StopCapture();
    m_aFpga[9] &= ~RUN;
    FlushImages();
}

void CEmuCamera::FlushImages()
{
    m_counters.uFramesFlushed += m_deqFrames.size();
    m_deqFrames.clear();
}

std::vector<EmuFrameTruth> CEmuCamera::Frames(size_t uLast) const
{
    std::vector<EmuFrameTruth> vec;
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
        out.vecLow = pack.vecLow;
        out.vecHigh = pack.vecHigh;
        out.vecMetadata = truth.vecMetadata;
        out.strWarning = pack.geometry.strWarning;
        vec.push_back(std::move(out));
    }
    return vec;
}

}  // namespace ostxemu
