#include "emu/adapter/CEmuAdapter.h"

#include "emu/adapter/CEmuFrameFraming.h"
#include "emu/adapter/CEmuHardwareMerge.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ostxemu {

namespace {

// The driver's requests and their argument records on a 64-bit host.
enum : unsigned long {
    // Ioctl compares the whole value, so these must equal what the caller passes, bit for bit.
    REQ_READ_REGISTER = 0x80087541,
    REQ_WRITE_REGISTER = 0x40087542,
    REQ_DRIVER_INFO = 0x7543,
    REQ_SEND_MESSAGE = 0x40087544,
    REQ_GET_RESPONSE = 0x40087545,
    REQ_DMA_READ = 0x40087546,
    REQ_STREAMER_INIT = 0x40087547,
    REQ_STREAMER_DEINIT = 0x7548,
    REQ_STREAM_READ = 0x40087549,
    REQ_REFERENCE_FIFO = 0x4008754A,
};
struct SRegisterRecord {
    uint32_t uOffset, uValue, uSpace;
};
// uLength has no fixed unit: it counts 32-bit words for messages, responses and the reference
// FIFO, but bytes for DMA and stream reads.
struct SBufferRecord {
    uint32_t uLength, uPad;
    void* pData;
};
struct SStreamerRecord {
    uint32_t uBufferBytes, uCount;
    uint8_t** ppBuffers;
};

// Registers with behaviour, byte offsets in the first space.
constexpr uint32_t REG_QSFP = 0x20, REG_CHANNEL = 0x40, REG_LINE = 0x60, REG_GEN_LINES = 0x64;
constexpr uint32_t REG_HOST_OPTIONS = 0xA4, REG_GEN_CONTROL = 0xB0, REG_GEN_COUNT = 0xB4, REG_GEN_START = 0xB8;
constexpr uint32_t REG_GEN_DELAY = 0xBC, REG_TEMPERATURE = 0xC0, REG_VERSION2 = 0x1004;
constexpr uint32_t REG_REF_ADDRESS = 0x1040, REG_REF_LOAD = 0x1048;  // 0x1044, the length, is only stored
constexpr uint32_t REG_REF_STATUS = 0x104C, REG_TEMPERATURE2 = 0x10C0;
constexpr uint32_t REG_MERGE = 0x1038, REG_THRESHOLDS = 0x1070, REG_FRAME_OFFSET = 0x1074;
constexpr uint32_t MERGE_OFF = 0x01;
constexpr uint32_t ISP_BLOCK_STRIDE = 0x1000;

// Both masks are merged into the link register on reading; they are worked out from the clock and
// not stored.
constexpr uint32_t LANES_UP = 0xF80000, INTERFACE_READY = 0x70000;
constexpr uint32_t RESET_BITS = 0x70, RESET_IMAGE = 0x20, RESET_DATA = 0x40;
constexpr uint32_t CHANNEL_DOWN = 0x2C0, CHANNEL_UP = 0x200;
constexpr uint32_t RESPONSE_READY = 1u << 8, TRANSFER_BUSY = 1u << 10, WAITING_MAX = 0xFFF;
constexpr uint32_t GEN_RUN = 1, GEN_RESET = 2, OPTION_PATTERN = 4;
// The delay register is divided by the unit in whole steps, then multiplied by 10 ms: 13107200
// gives 2 steps, or 20 ms, and anything below 6553600 gives no delay.
constexpr uint32_t GEN_DELAY_UNIT = 6553600, GEN_DELAY_MS = 10;
constexpr uint32_t MAX_MESSAGE_WORDS = 512;
constexpr uint32_t MAX_STREAM_BUFFERS = 1024;
// Counted in 32-bit words, so the limit is 256 MiB.
constexpr size_t MAX_REFERENCE_WORDS = size_t(1) << 26;
constexpr size_t MAX_WRITES_KEPT = 1u << 16;

// Driver information beyond the generation word, ours to choose.
constexpr uint32_t DRIVER_VERSION = 0x01020003, FIBRE_INFO = 0x00000001, PCIE_INFO = 0x00010004;
constexpr uint32_t NEW_VERSION2 = 0x00020001;

// Gives the next multiple of 16: 0 stays 0, 16 stays 16 and 17 becomes 32. Frame sizes and stream
// buffer bounds both use it, so a padded frame fits a buffer registered with the unpadded size.
constexpr size_t RoundUp16(size_t u)
{
    return (u + 15) / 16 * 16;
}

// Gives a positive errno value, with EIO when the fault names none. Open returns it as it is, the
// request handlers negate it.
int Errno(const EmuFault& fault)
{
    return fault.iError > 0 ? fault.iError : EIO;
}

// Copies the record out because pArg is untyped and its alignment is not known. The result is a
// copy, so a handler that answers through the record has to copy it back.
template <typename T>
T Record(const void* pArg)
{
    T record;
    std::memcpy(&record, pArg, sizeof record);
    return record;
}

// A configured serial wins. Otherwise index 3, device 1 gives "KPA3-1" on a new generation card,
// while the second device of an old one gets an empty serial.
std::string Serial(const EmuAdapterConfig& config, uint32_t uDevice)
{
    if (!config.astrSerial[uDevice].empty()) {
        return config.astrSerial[uDevice];
    }
    if (uDevice == 1 && !config.bNewGeneration) {
        return "";
    }
    return "KPA" + std::to_string(config.uIndex) + "-" + std::to_string(uDevice);
}

}  // namespace

// A new request needs its number, a handler and a row here; without the row Ioctl answers ENOTTY.
const CEmuAdapter::RequestEntry CEmuAdapter::s_aRequests[] = {
    {REQ_READ_REGISTER, &CEmuAdapter::ReqReadRegister}, {REQ_WRITE_REGISTER, &CEmuAdapter::ReqWriteRegister},
    {REQ_DRIVER_INFO, &CEmuAdapter::ReqDriverInfo},     {REQ_SEND_MESSAGE, &CEmuAdapter::ReqSendMessage},
    {REQ_GET_RESPONSE, &CEmuAdapter::ReqGetResponse},   {REQ_DMA_READ, &CEmuAdapter::ReqDmaRead},
    {REQ_STREAMER_INIT, &CEmuAdapter::ReqStreamerInit}, {REQ_STREAMER_DEINIT, &CEmuAdapter::ReqStreamerDeinit},
    {REQ_STREAM_READ, &CEmuAdapter::ReqStreamRead},     {REQ_REFERENCE_FIFO, &CEmuAdapter::ReqReferenceFifo},
};

CEmuAdapter::CEmuAdapter(int iId, const EmuAdapterConfig& config, std::unique_ptr<CEmuCamera> pCamera,
                         CEmuFaultInjector& faults, CEmuTrafficLog& traffic)
    : m_iId(iId), m_config(config), m_faults(faults), m_traffic(traffic), m_pCamera(std::move(pCamera))
{
    for (uint32_t i = 0; i < m_apFlash.size(); ++i) {
        m_apFlash[i] = std::make_unique<CEmuSpiFlash>(Serial(config, i), config.astrFlashFile[i], config.uFlashBusyMs,
                                                      [this](EEmuFault eKind) { return Fire(eKind); });
    }
    PowerOnRegisters();
    if (m_pCamera) {
        m_pCamera->SetLink([this](CEmuFrame& frame) { return TakeFrame(frame); });
    }
}

void CEmuAdapter::PowerOnRegisters()
{
    for (auto& vec : m_aRegs) {
        vec.assign(0x10000 / 4, 0);
    }
    Reg(0, REG_TEMPERATURE) = 400;
    Reg(0, REG_TEMPERATURE2) = 410;
    Reg(0, REG_MERGE) = MERGE_OFF;  // frames pass through until the host enables the merge
    if (m_config.bNewGeneration) {
        Reg(0, REG_VERSION2) = NEW_VERSION2;
    }
}

// ---------------------------------------------------------------- node

int CEmuAdapter::NodeExists()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_bPlugged) {
            return ENOENT;
        }
    }
    return Fire(EEmuFault::NodeMissing) ? ENOENT : 0;
}

uint64_t CEmuAdapter::PlugCycle() const
{
    std::lock_guard lock(m_mutex);
    return m_bPlugged ? m_uPlugCycle : UINT64_MAX;
}

// Returns a positive errno value, unlike Ioctl. A missing node is tested first and so takes
// precedence over an open error.
int CEmuAdapter::Open()
{
    if (NodeExists() != 0) {
        return ENOENT;
    }
    if (const auto fault = FireFault(EEmuFault::NodeOpenError)) {
        return Errno(*fault);
    }
    std::lock_guard lock(m_mutex);
    ++m_uOpenDescriptors;
    ++m_counters.uOpens;
    m_vecStreamBuffers.clear();  // what an earlier user left registered
    return 0;
}

void CEmuAdapter::Close()
{
    std::lock_guard lock(m_mutex);
    // Stops at zero, so a surplus close cannot wrap the unsigned count.
    m_uOpenDescriptors -= m_uOpenDescriptors > 0 ? 1 : 0;
}

// An unknown request is refused before its argument is looked at. The lock is handed on to the
// handler because Read has to release it while it waits for a frame.
long CEmuAdapter::Ioctl(unsigned long uRequest, void* pArg)
{
    const auto it = std::find_if(std::begin(s_aRequests), std::end(s_aRequests),
                                 [&](const RequestEntry& entry) { return entry.uRequest == uRequest; });
    if (it == std::end(s_aRequests)) {
        return -ENOTTY;
    }
    // Deinit is the one request that takes no argument; the other handlers rely on this check and
    // use pArg without testing it.
    const bool bNeedsArg = uRequest != REQ_STREAMER_DEINIT;
    if (bNeedsArg && pArg == nullptr) {
        return -EFAULT;
    }
    Lock lock(m_mutex);
    return (this->*it->pHandler)(pArg, lock);
}

// ---------------------------------------------------------------- registers

long CEmuAdapter::RegisterFault(uint32_t uSpace, uint32_t uOffset, uint32_t uDirection)
{
    const uint32_t uAddress = (uSpace != 0 ? 0x10000u : 0u) | uOffset;
    const auto fault = m_faults.Fire(EEmuFault::RegisterError, m_iId, [&](const EmuFault& f) {
        return f.uSize == uAddress && (f.uRequest == 0 || f.uRequest == uDirection);
    });
    return fault ? -Errno(*fault) : 0;
}

long CEmuAdapter::ReqReadRegister(void* pArg, Lock&)
{
    SRegisterRecord record = Record<SRegisterRecord>(pArg);
    // Offsets are in bytes and must fall on a whole word: 0x24 passes, 0x26 does not.
    if (record.uSpace > 1 || record.uOffset >= 0x10000 || record.uOffset % 4 != 0) {
        return -EINVAL;
    }
    if (const long lFault = RegisterFault(record.uSpace, record.uOffset, 1)) {
        return lFault;
    }
    record.uValue = ReadRegister(record.uSpace, record.uOffset);
    std::memcpy(pArg, &record, sizeof record);
    return 0;
}

long CEmuAdapter::ReqWriteRegister(void* pArg, Lock&)
{
    const SRegisterRecord record = Record<SRegisterRecord>(pArg);
    if (record.uSpace > 1 || record.uOffset >= 0x10000 || record.uOffset % 4 != 0) {
        return -EINVAL;
    }
    if (const long lFault = RegisterFault(record.uSpace, record.uOffset, 2)) {
        return lFault;
    }
    if (m_vecWrites.size() == MAX_WRITES_KEPT) {
        m_vecWrites.erase(m_vecWrites.begin(), m_vecWrites.begin() + MAX_WRITES_KEPT / 2);
    }
    m_vecWrites.push_back({record.uSpace, record.uOffset, record.uValue});
    SyncCamera();
    WriteRegister(record.uSpace, record.uOffset, record.uValue);
    m_cvFrames.notify_all();
    return 0;
}

// Finds the flash device behind a register, or null for an ordinary one. The offset is split by
// 0x1000: 0x1010 means device 1, inner offset 0x10. Only the first space has these blocks.
CEmuSpiFlash* CEmuAdapter::IspBlock(uint32_t uSpace, uint32_t uOffset)
{
    const uint32_t uDevice = uOffset / ISP_BLOCK_STRIDE;
    return uSpace == 0 && uDevice < m_apFlash.size() && CEmuSpiFlash::IsIspRegister(uOffset % ISP_BLOCK_STRIDE)
               ? m_apFlash[uDevice].get()
               : nullptr;
}

bool CEmuAdapter::LanesUp(Clock::time_point tNow) const
{
    // A switch takes effect at m_tInterfaceAt and the former state holds until then: after a down
    // request the lanes still count as up until the time is reached. The initial values give an
    // interface that is up from the start.
    const bool bInterface = m_bInterfaceUp ? tNow >= m_tInterfaceAt : tNow < m_tInterfaceAt;
    return m_pCamera && m_bCameraPowered && bInterface;
}

uint32_t CEmuAdapter::ReadyResponseWords(Clock::time_point tNow) const
{
    uint32_t uWords = 0;
    for (const QueuedResponse& response : m_deqResponses) {
        // Responses are fetched strictly from the front, so one that is not ready yet hides those
        // behind it, even if their own time has come.
        if (response.tReady > tNow) {
            break;
        }
        uWords += uint32_t(response.vecWords.size());
    }
    return uWords;
}

uint32_t CEmuAdapter::ReadRegister(uint32_t uSpace, uint32_t uOffset)
{
    // Flash registers come first and live in the flash object, so their values are not found in
    // m_aRegs.
    if (CEmuSpiFlash* pFlash = IspBlock(uSpace, uOffset)) {
        return pFlash->ReadRegister(uOffset % ISP_BLOCK_STRIDE);
    }
    const Clock::time_point tNow = Clock::now();
    if (uSpace == 0 && uOffset == REG_QSFP) {
        // The upper bits show the live state and the low 16 bits the last value written: after
        // writing 0x40, with lanes up and the interface ready, this reads 0xFF0040.
        return (LanesUp(tNow) ? LANES_UP : 0) | (tNow >= m_tReadyAt ? INTERFACE_READY : 0) |
               (Reg(0, REG_QSFP) & 0xFFFF);
    }
    if (uSpace == 0 && uOffset == REG_CHANNEL) {
        const uint32_t uWords = std::min(ReadyResponseWords(tNow), WAITING_MAX);
        // The word count sits from bit 16 up, capped at 0xFFF: three waiting words read as 0x30100
        // while no busy fault fires.
        return (uWords > 0 ? RESPONSE_READY | uWords << 16 : 0) | (Fire(EEmuFault::TransferBusy) ? TRANSFER_BUSY : 0);
    }
    if (uSpace == 0 && uOffset == REG_REF_STATUS) {
        return uint32_t(std::min<uint64_t>(m_uReferenceQueued, 0xFFFF)) << 16;
    }
    return Reg(uSpace, uOffset);
}

void CEmuAdapter::WriteRegister(uint32_t uSpace, uint32_t uOffset, uint32_t uValue)
{
    if (CEmuSpiFlash* pFlash = IspBlock(uSpace, uOffset)) {
        pFlash->WriteRegister(uOffset % ISP_BLOCK_STRIDE, uValue);
        m_counters.uSpiTransactions = m_apFlash[0]->Transactions() + m_apFlash[1]->Transactions();
        return;
    }
    // Stored before the side effects, because LinkReset and StartGenerator may be followed by
    // reads of the same register, and the second space has storage only.
    Reg(uSpace, uOffset) = uValue;
    if (uSpace != 0) {
        return;
    }
    const Clock::time_point tNow = Clock::now();
    switch (uOffset) {
    case REG_QSFP: LinkReset(uValue); break;
    case REG_CHANNEL:
        if (uValue == CHANNEL_DOWN && !Fire(EEmuFault::LanesStuckUp)) {
            m_bInterfaceUp = false;
            m_tInterfaceAt = tNow + std::chrono::milliseconds(m_config.uLanesDownMs);
        } else if (uValue == CHANNEL_UP && !m_bInterfaceUp) {
            m_bInterfaceUp = true;
            // The largest time point is never reached by the clock, so the lanes stay down until a
            // later down and up request replaces it.
            m_tInterfaceAt = Fire(EEmuFault::LanesStuckDown) ? Clock::time_point::max()
                                                             : tNow + std::chrono::milliseconds(m_config.uLanesUpMs);
        }
        break;
    case REG_GEN_CONTROL: StartGenerator(uValue); break;
    case REG_REF_LOAD:
        if (uValue == 1) {
            m_uReferenceLoaded = 0;
        }
        break;
    default: break;
    }
}

// Reset bits take the interface out of service until it is ready again; the
// image reset flushes the frame FIFO, the data reset the message channel.
void CEmuAdapter::LinkReset(uint32_t uValue)
{
    if ((uValue & RESET_BITS) == 0) {
        return;
    }
    ++m_counters.uLinkResets;
    m_tReadyAt = Fire(EEmuFault::QsfpNeverReady) ? Clock::time_point::max()
                                                 : Clock::now() + std::chrono::milliseconds(m_config.uQsfpReadyMs);
    // The flushes are independent: 0x60 empties both queues, while 0x10 only restarts the ready
    // time.
    if (uValue & RESET_IMAGE) {
        m_counters.uFramesFlushed += m_deqFrames.size();
        m_deqFrames.clear();
    }
    if (uValue & RESET_DATA) {
        m_counters.uResponsesFlushed += m_deqResponses.size();
        m_deqResponses.clear();
    }
}

// ---------------------------------------------------------------- driver information

long CEmuAdapter::ReqDriverInfo(void* pArg, Lock&)
{
    if (const auto fault = FireFault(EEmuFault::DriverInfoError)) {
        return -Errno(*fault);
    }
    const uint32_t aWords[8] = {DRIVER_VERSION,
                                FIBRE_INFO,
                                m_config.bNewGeneration ? EMU_ADAPTER_NEW_VERSION : EMU_ADAPTER_OLD_VERSION,
                                PCIE_INFO,
                                0,
                                0,
                                0,
                                0};
    // Eight words are written, so the caller's buffer must hold 32 bytes.
    std::memcpy(pArg, aWords, sizeof aWords);
    return 0;
}

// ---------------------------------------------------------------- message channel

// A message is the command length (big-endian) and the command bytes, in
// memory order; it reaches the camera only while the lanes are up.
long CEmuAdapter::ReqSendMessage(void* pArg, Lock&)
{
    const SBufferRecord record = Record<SBufferRecord>(pArg);
    if (const auto fault = FireFault(EEmuFault::SendError)) {
        return -Errno(*fault);
    }
    if (record.pData == nullptr || record.uLength == 0 || record.uLength > MAX_MESSAGE_WORDS) {
        return -EINVAL;
    }
    const uint8_t* pBytes = static_cast<const uint8_t*>(record.pData);
    const uint32_t uCommandBytes =
        uint32_t(pBytes[0]) << 24 | uint32_t(pBytes[1]) << 16 | uint32_t(pBytes[2]) << 8 | pBytes[3];
    if (uCommandBytes > record.uLength * 4 - 4) {
        return -EINVAL;
    }
    ++m_counters.uMessages;
    const Clock::time_point tNow = Clock::now();
    if (!LanesUp(tNow)) {
        ++m_counters.uMessagesDropped;
        return 0;
    }
    const std::vector<uint8_t> vecCommand(pBytes + 4, pBytes + 4 + uCommandBytes);
    LogTraffic(EEmuTraffic::Command, vecCommand.data(), vecCommand.size());
    Response response = m_pCamera->Command(vecCommand.data(), vecCommand.size());
    const auto forCommand = [&](const EmuFault& f) {
        return f.vecCommand.size() <= vecCommand.size() &&
               std::equal(f.vecCommand.begin(), f.vecCommand.end(), vecCommand.begin());
    };
    Clock::time_point tReady = tNow + std::chrono::milliseconds(m_pCamera->Traits().config.uResponseLatencyMs);
    if (response && m_faults.Fire(EEmuFault::DropResponse, m_iId, forCommand)) {
        response.reset();
    }
    if (response) {
        if (const auto fault = m_faults.Fire(EEmuFault::ShortResponse, m_iId, forCommand)) {
            response->resize(std::min<size_t>(response->size(), fault->uSize));
        }
        if (const auto fault = m_faults.Fire(EEmuFault::DelayResponse, m_iId, forCommand)) {
            tReady += std::chrono::milliseconds(fault->uDelayMs);
        }
        std::vector<uint32_t> vecWords((response->size() + 3) / 4, 0);
        if (!response->empty()) {
            std::memcpy(vecWords.data(), response->data(), response->size());
        }
        m_deqResponses.push_back({std::move(vecWords), tReady});
    }
    m_cvFrames.notify_all();
    return 0;
}

// One response per request; what does not fit the capacity is dropped.
long CEmuAdapter::ReqGetResponse(void* pArg, Lock&)
{
    const SBufferRecord record = Record<SBufferRecord>(pArg);
    if (const auto fault = FireFault(EEmuFault::ResponseError)) {
        return -Errno(*fault);
    }
    if (record.pData == nullptr) {
        return -EFAULT;
    }
    if (m_deqResponses.empty() || m_deqResponses.front().tReady > Clock::now()) {
        return 0;
    }
    const std::vector<uint32_t> vecWords = std::move(m_deqResponses.front().vecWords);
    m_deqResponses.pop_front();
    const size_t uCopied = std::min<size_t>(vecWords.size(), record.uLength);
    if (uCopied > 0) {
        std::memcpy(record.pData, vecWords.data(), uCopied * 4);
    }
    ++m_counters.uResponses;
    m_counters.uResponseWordsDropped += vecWords.size() - uCopied;
    LogTraffic(EEmuTraffic::Response, reinterpret_cast<const uint8_t*>(vecWords.data()), uCopied * 4);
    return long(uCopied);
}

void CEmuAdapter::LogTraffic(EEmuTraffic eKind, const uint8_t* pData, size_t uBytes)
{
    EmuTrafficEntry entry;
    entry.iCamera = m_iId;
    entry.eKind = eKind;
    entry.uLength = uint32_t(uBytes);
    entry.uTransferred = uint32_t(uBytes);
    entry.vecData.assign(pData, pData + uBytes);
    m_traffic.Record(std::move(entry));
}

// ---------------------------------------------------------------- frames

void CEmuAdapter::StartGenerator(uint32_t uControl)
{
    // Runs only with the run bit set and the reset bit clear, so 1 starts and 3 stops.
    m_bGenerating = (uControl & GEN_RUN) != 0 && (uControl & GEN_RESET) == 0;
    if (m_bGenerating) {
        // Frame count and start value are taken once here, and a count of 0 means run until
        // stopped. Line size, pattern and delay are read for each frame, so changing them affects
        // a run in progress.
        m_uGenFramesLeft = Reg(0, REG_GEN_COUNT);
        m_bGenContinuous = m_uGenFramesLeft == 0;
        m_uGenCounter = uint16_t(Reg(0, REG_GEN_START));
        m_tGenNext = Clock::now();
    }
}

// Leading zero bytes, then lines of 16-bit pixels: a counter that runs on from
// the start value, or with the pattern selected each pixel's column.
std::vector<uint8_t> CEmuAdapter::GeneratorFrame()
{
    const uint32_t uLine = Reg(0, REG_LINE);
    const uint32_t uLead = (uLine >> 16) & 0xFFF, uLineBytes = uLine & 0xFFFF, uLines = Reg(0, REG_GEN_LINES) >> 16;
    const bool bPattern = (Reg(0, REG_HOST_OPTIONS) & OPTION_PATTERN) != 0;
    // With a lead of 16 and 3 lines of 100 bytes, 316 bytes are rounded up to 320; the padding
    // stays zero.
    std::vector<uint8_t> vec(RoundUp16(uLead + size_t(uLines) * uLineBytes), 0);
    for (uint32_t y = 0; y < uLines; ++y) {
        // Writes whole pixels only, low byte first; with an odd line size the last byte of the
        // line stays zero. The 16-bit counter wraps and carries on into the next frame.
        for (uint32_t x = 0; x + 1 < uLineBytes; x += 2) {
            const uint16_t uPixel = bPattern ? uint16_t(x / 2) : m_uGenCounter++;
            uint8_t* p = vec.data() + uLead + size_t(y) * uLineBytes + x;
            p[0] = uint8_t(uPixel);
            p[1] = uint8_t(uPixel >> 8);
        }
    }
    return vec;
}

// Frames the camera read out by now reach the adapter over the link, before
// anything changes how the adapter takes them. In pulled time the camera makes
// frames only as there is room, so they are fetched by PullFrames.
void CEmuAdapter::SyncCamera()
{
    if (m_pCamera && !CEmuClock::Pulled()) {
        m_pCamera->FrontFrame();
    }
}

// Moves what the generator and the camera have ready into the frame FIFO.
void CEmuAdapter::PullFrames(Clock::time_point tNow)
{
    SyncCamera();
    while (m_deqFrames.size() < m_config.uFrameFifoFrames) {
        if (m_bGenerating && tNow >= m_tGenNext) {
            std::vector<uint8_t> vec = GeneratorFrame();
            const uint32_t uDelayMs = Reg(0, REG_GEN_DELAY) / GEN_DELAY_UNIT * GEN_DELAY_MS;
            m_tGenNext = tNow + std::chrono::milliseconds(uDelayMs);
            m_bGenerating = m_bGenContinuous || --m_uGenFramesLeft > 0;
            if (vec.empty()) {
                continue;
            }
            FifoFrame frame;
            frame.uSize = vec.size();
            frame.vecBytes = std::move(vec);
            m_deqFrames.push_back(std::move(frame));
            ++m_counters.uFramesQueued;
        } else if (CEmuFrame* pFrame = CEmuClock::Pulled() && LanesUp(tNow) ? m_pCamera->FrontFrame() : nullptr) {
            if (!TakeFrame(*pFrame)) {
                break;
            }
            m_pCamera->FrameSent();
        } else {
            break;
        }
    }
}

// A camera frame reaching a plugged adapter while the lanes are up: checked against
// the framing registers, merged or passed through (padded to 16 bytes) into
// the FIFO, or dropped when the FIFO is full.
bool CEmuAdapter::TakeFrame(CEmuFrame& camera)
{
    if (!m_bPlugged || !LanesUp(Clock::now())) {
        return false;
    }
    const bool bMerging = m_config.bNewGeneration && CEmuHardwareMerge::Active(Reg(0, REG_MERGE));
    if (m_config.bNewGeneration && !camera.IsThumbnail()) {
        const CEmuFrameFraming framing(Reg(0, CEmuFrameFraming::REG_LINE_WORD),
                                       Reg(0, CEmuFrameFraming::REG_LINE_BYTES),
                                       Reg(0, CEmuFrameFraming::REG_FRAME_SIZE));
        if (std::string strMismatch = framing.Mismatch(camera.Pack()->geometry, bMerging); !strMismatch.empty()) {
            ++m_counters.uFramingMismatches;
            m_strFramingMismatch = std::move(strMismatch);
        }
    }
    if (m_deqFrames.size() >= m_config.uFrameFifoFrames) {
        ++m_counters.uFramesDropped;
        return true;
    }
    camera.ApplyFaults(m_faults, m_iId);
    FifoFrame frame;
    if (bMerging) {
        const CEmuHardwareMerge merge(Reg(0, REG_MERGE), Reg(0, REG_THRESHOLDS), Reg(0, REG_FRAME_OFFSET) / 8,
                                      m_reference);
        frame.vecBytes = merge.Merge(camera);
        frame.uSize = frame.vecBytes.size();
    } else {
        frame.uSize = RoundUp16(camera.Pack()->geometry.uFrameBytes);
        frame.uCameraBytes = std::min<uint64_t>(frame.uSize, camera.BytesLeft());
        frame.oCamera.emplace(camera);
    }
    m_deqFrames.push_back(std::move(frame));
    ++m_counters.uFramesQueued;
    m_cvFrames.notify_all();
    return true;
}

// Delivers from the frame at the front of the FIFO, never across its end;
// waits a while for one, then returns 0. A stream read must land in a
// registered buffer (its size rounded up to 16).
long CEmuAdapter::Read(void* pArg, bool bStream, Lock& lock)
{
    const SBufferRecord record = Record<SBufferRecord>(pArg);
    if (const auto fault = FireFault(bStream ? EEmuFault::StreamError : EEmuFault::DmaError)) {
        return -Errno(*fault);
    }
    if (record.pData == nullptr) {
        return -EFAULT;
    }
    uint8_t* pDst = static_cast<uint8_t*>(record.pData);
    size_t uRoom = record.uLength;
    if (bStream) {
        const auto it = std::find_if(m_vecStreamBuffers.begin(), m_vecStreamBuffers.end(), [&](const StreamBuffer& b) {
            return pDst >= b.pData && pDst < b.pData + RoundUp16(b.uBytes);
        });
        if (it == m_vecStreamBuffers.end()) {
            ++m_counters.uUnregisteredStreamReads;
            if (m_config.bStrictStreamBuffers) {
                return -EINVAL;
            }
        } else {
            uRoom = std::min<size_t>(uRoom, size_t(it->pData + RoundUp16(it->uBytes) - pDst));
        }
    }
    const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(m_config.uReadWaitMs);
    for (PullFrames(Clock::now()); m_deqFrames.empty(); PullFrames(Clock::now())) {
        if (!m_bPlugged) {
            return -ENODEV;  // unplugged while the read waited
        }
        Clock::time_point tWake = m_bGenerating ? std::min(tDeadline, m_tGenNext) : tDeadline;
        if (m_pCamera) {
            tWake = std::min(tWake, m_pCamera->NextFrameWallTime());
        }
        if (Clock::now() >= tDeadline) {
            return 0;
        }
        m_cvFrames.wait_until(lock, tWake);
    }
    FifoFrame& frame = m_deqFrames.front();
    if (frame.uOffset == 0) {
        if (const auto fault = FireFault(EEmuFault::UnplugMidFrame)) {
            // The part that arrived before the card went away, and the failure.
            frame.Copy(pDst, std::min({uRoom, frame.uSize, size_t(fault->uSize)}));
            m_deqFrames.clear();
            m_bPlugged = false;
            m_cvFrames.notify_all();
            return -ENODEV;
        }
        if (const auto fault = FireFault(EEmuFault::LinkLostMidFrame)) {
            // What was on its way is all that arrives; nothing comes behind it.
            frame.uSize = std::min<size_t>(frame.uSize, fault->uSize);
            m_deqFrames.resize(1);
            m_bCameraPowered = false;
        }
    }
    if (const auto fault = FireFault(bStream ? EEmuFault::StreamShort : EEmuFault::DmaShort)) {
        uRoom = std::min<size_t>(uRoom, fault->uSize);
    }
    const size_t uBytes = std::min(uRoom, frame.uSize - frame.uOffset);
    frame.Copy(pDst, uBytes);
    if (frame.uOffset == frame.uSize) {
        m_deqFrames.pop_front();
        ++m_counters.uFramesDelivered;
    }
    return long(uBytes);
}

void CEmuAdapter::FifoFrame::Copy(uint8_t* pDst, size_t uBytes)
{
    if (!oCamera) {
        std::memcpy(pDst, vecBytes.data() + uOffset, uBytes);
    } else {
        const size_t uFromCamera = uOffset < uCameraBytes ? std::min(uBytes, uCameraBytes - uOffset) : 0;
        oCamera->Read(pDst, uFromCamera);
        std::memset(pDst + uFromCamera, 0, uBytes - uFromCamera);
    }
    uOffset += uBytes;
}

long CEmuAdapter::ReqStreamerInit(void* pArg, Lock&)
{
    const SStreamerRecord record = Record<SStreamerRecord>(pArg);
    if (record.ppBuffers == nullptr || record.uCount == 0 || record.uCount > MAX_STREAM_BUFFERS ||
        record.uBufferBytes == 0) {
        return -EINVAL;
    }
    // Built aside and moved in at the end, so a null buffer in the list leaves the earlier
    // registration untouched. Only addresses and sizes are kept; the memory remains the caller's.
    std::vector<StreamBuffer> vec;
    for (uint32_t i = 0; i < record.uCount; ++i) {
        if (record.ppBuffers[i] == nullptr) {
            return -EINVAL;
        }
        vec.push_back({record.ppBuffers[i], record.uBufferBytes});
    }
    m_vecStreamBuffers = std::move(vec);
    return 0;
}

long CEmuAdapter::ReqStreamerDeinit(void*, Lock&)
{
    m_vecStreamBuffers.clear();
    return 0;
}

// ---------------------------------------------------------------- reference FIFO

// Words land in reference memory from the load address on; they drain at
// once unless the FIFO is stuck, when the status register shows them queued.
long CEmuAdapter::ReqReferenceFifo(void* pArg, Lock&)
{
    const SBufferRecord record = Record<SBufferRecord>(pArg);
    if (record.pData == nullptr || record.uLength == 0) {
        return -EINVAL;
    }
    if (Fire(EEmuFault::ReferenceFifoStuck)) {
        m_uReferenceQueued += record.uLength;
        return 0;
    }
    const size_t uStart = Reg(0, REG_REF_ADDRESS) / 4 + m_uReferenceLoaded;
    if (uStart + record.uLength > MAX_REFERENCE_WORDS) {
        return -ENOSPC;
    }
    m_reference.Write(uStart, static_cast<const uint32_t*>(record.pData), record.uLength);
    m_uReferenceLoaded += record.uLength;
    m_counters.uReferenceWords += record.uLength;
    return 0;
}

// ---------------------------------------------------------------- control

EmuAdapterInfo CEmuAdapter::Info() const
{
    std::lock_guard lock(m_mutex);
    EmuAdapterInfo info;
    info.iId = m_iId;
    info.uIndex = m_config.uIndex;
    info.strPath = "/dev/kropcie_cam" + std::to_string(m_config.uIndex);
    info.uFibreVersion = m_config.bNewGeneration ? EMU_ADAPTER_NEW_VERSION : EMU_ADAPTER_OLD_VERSION;
    info.bHasCamera = m_pCamera != nullptr;
    info.bLanesUp = LanesUp(Clock::now());
    info.uOpenDescriptors = m_uOpenDescriptors;
    info.uStreamBuffers = uint32_t(m_vecStreamBuffers.size());
    info.strFramingMismatch = m_strFramingMismatch;
    return info;
}

EmuAdapterCounters CEmuAdapter::Counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void CEmuAdapter::SetCameraPowered(bool bPowered)
{
    std::lock_guard lock(m_mutex);
    // PowerOn runs only on the change from off to on. The adapter starts out powered, so a first
    // call with true does not run it.
    if (m_pCamera && bPowered && !m_bCameraPowered) {
        m_pCamera->PowerOn();
    }
    // LanesUp tests this flag directly, so switching off drops the lanes at once, without the
    // configured delay.
    m_bCameraPowered = bPowered;
}

void CEmuAdapter::SetPlugged(bool bPlugged)
{
    std::lock_guard lock(m_mutex);
    if (bPlugged && !m_bPlugged) {
        ++m_uPlugCycle;
        PowerOnRegisters();
        m_deqResponses.clear();
        m_deqFrames.clear();
        m_vecStreamBuffers.clear();
        m_bInterfaceUp = true;
        m_tInterfaceAt = m_tReadyAt = Clock::time_point{};
        m_bGenerating = false;
        m_bCameraPowered = true;
        if (m_pCamera) {
            m_pCamera->PowerOn();
        }
    }
    m_bPlugged = bPlugged;
    m_cvFrames.notify_all();
}

// Gives the stored word, without the live bits that ReadRegister adds and without flash registers.
// An offset inside a word is rounded down: 0x23 reads the word at 0x20.
std::optional<uint32_t> CEmuAdapter::PeekRegister(uint32_t uSpace, uint32_t uOffset) const
{
    std::lock_guard lock(m_mutex);
    if (uSpace > 1 || uOffset >= 0x10000) {
        return std::nullopt;
    }
    return m_aRegs[uSpace][uOffset / 4];
}

// Only changes storage: no link reset, lane change or generator start follows, and the write is
// not logged.
bool CEmuAdapter::PokeRegister(uint32_t uSpace, uint32_t uOffset, uint32_t uValue)
{
    std::lock_guard lock(m_mutex);
    if (uSpace > 1 || uOffset >= 0x10000) {
        return false;
    }
    m_aRegs[uSpace][uOffset / 4] = uValue;
    return true;
}

std::vector<EmuRegisterWrite> CEmuAdapter::RegisterWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_vecWrites;
}

void CEmuAdapter::ClearRegisterWrites()
{
    std::lock_guard lock(m_mutex);
    m_vecWrites.clear();
}

// Goes straight to the flash contents, past its registers; an unknown device gives an empty
// vector.
std::vector<uint8_t> CEmuAdapter::ReadFlash(uint32_t uDevice, uint32_t uAddress, uint32_t uLength) const
{
    std::lock_guard lock(m_mutex);
    return uDevice < m_apFlash.size() ? m_apFlash[uDevice]->Read(uAddress, uLength) : std::vector<uint8_t>();
}

bool CEmuAdapter::WriteFlash(uint32_t uDevice, uint32_t uAddress, const std::vector<uint8_t>& vecData)
{
    std::lock_guard lock(m_mutex);
    if (uDevice >= m_apFlash.size()) {
        return false;
    }
    m_apFlash[uDevice]->Write(uAddress, vecData);
    return true;
}

std::vector<uint32_t> CEmuAdapter::ReferenceMemory(uint32_t uAddress, uint32_t uWords) const
{
    std::lock_guard lock(m_mutex);
    return m_reference.Read(uAddress / 4, uWords);
}

}  // namespace ostxemu
