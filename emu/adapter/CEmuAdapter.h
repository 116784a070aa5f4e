// One emulated host adapter behind its device node: the driver's requests on
// the card's two register spaces, the fibre lanes and the optical link, the
// message channel to the camera core, the frame FIFO read by DMA and stream
// reads, the registered stream buffers, the reference FIFO, the pixel
// generator and the two SPI flash devices. Requests return their result, or
// minus an errno value. Locked: the SDK calls from several threads.
#pragma once

#include "emu/adapter/CEmuReferenceMemory.h"
#include "emu/adapter/CEmuSpiFlash.h"
#include "emu/adapter/EmuAdapterControl.h"
#include "emu/control/CEmuFaultInjector.h"
#include "emu/control/CEmuTrafficLog.h"
#include "emu/core/CEmuCamera.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostxemu {

class CEmuAdapter {
public:
    CEmuAdapter(int iId, const EmuAdapterConfig& config, std::unique_ptr<CEmuCamera> pCamera, CEmuFaultInjector& faults,
                CEmuTrafficLog& traffic);

    int Id() const { return m_iId; }
    uint32_t Index() const { return m_config.uIndex; }

    // ---- driver side ----
    int NodeExists();  // 0 or ENOENT
    int Open();        // 0 or an errno value
    void Close();
    long Ioctl(unsigned long uRequest, void* pArg);
    // Descriptors opened before the last unplug are dead.
    uint64_t PlugCycle() const;

    // ---- control ----
    EmuAdapterInfo Info() const;
    EmuAdapterCounters Counters() const;
    void SetCameraPowered(bool bPowered);
    // Unplugged, the node is gone; plugged again, the card and its camera are
    // powered up afresh (flash and reference memory stay).
    void SetPlugged(bool bPlugged);
    std::optional<uint32_t> PeekRegister(uint32_t uSpace, uint32_t uOffset) const;
    bool PokeRegister(uint32_t uSpace, uint32_t uOffset, uint32_t uValue);
    std::vector<EmuRegisterWrite> RegisterWrites() const;
    void ClearRegisterWrites();
    std::vector<uint8_t> ReadFlash(uint32_t uDevice, uint32_t uAddress, uint32_t uLength) const;
    bool WriteFlash(uint32_t uDevice, uint32_t uAddress, const std::vector<uint8_t>& vecData);
    std::vector<uint32_t> ReferenceMemory(uint32_t uAddress, uint32_t uWords) const;
    // Runs fn on the camera core under the adapter lock; fallback without a camera.
    template <typename Fn, typename R>
    R WithCamera(R fallback, Fn fn)
    {
        std::lock_guard lock(m_mutex);
        return m_pCamera ? fn(*m_pCamera) : fallback;
    }

private:
    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;
    struct RequestEntry {
        unsigned long uRequest;
        long (CEmuAdapter::*pHandler)(void* pArg, Lock& lock);
    };
    static const RequestEntry s_aRequests[];

    long ReqReadRegister(void* pArg, Lock&);
    long ReqWriteRegister(void* pArg, Lock&);
    long ReqDriverInfo(void* pArg, Lock&);
    long ReqSendMessage(void* pArg, Lock&);
    long ReqGetResponse(void* pArg, Lock&);
    long ReqDmaRead(void* pArg, Lock& lock) { return Read(pArg, false, lock); }
    long ReqStreamerInit(void* pArg, Lock&);
    long ReqStreamerDeinit(void*, Lock&);
    long ReqStreamRead(void* pArg, Lock& lock) { return Read(pArg, true, lock); }
    long ReqReferenceFifo(void* pArg, Lock&);

    long Read(void* pArg, bool bStream, Lock& lock);
    long RegisterFault(uint32_t uSpace, uint32_t uOffset, uint32_t uDirection);
    uint32_t ReadRegister(uint32_t uSpace, uint32_t uOffset);
    void WriteRegister(uint32_t uSpace, uint32_t uOffset, uint32_t uValue);
    CEmuSpiFlash* IspBlock(uint32_t uSpace, uint32_t uOffset);
    bool LanesUp(Clock::time_point tNow) const;
    void LinkReset(uint32_t uValue);
    void PowerOnRegisters();
    void StartGenerator(uint32_t uControl);
    void SyncCamera();
    void PullFrames(Clock::time_point tNow);
    bool TakeFrame(CEmuFrame& frame);
    std::vector<uint8_t> GeneratorFrame();
    uint32_t ReadyResponseWords(Clock::time_point tNow) const;
    void LogTraffic(EEmuTraffic eKind, const uint8_t* pData, size_t uBytes);
    bool Fire(EEmuFault eKind) { return m_faults.Fire(eKind, m_iId).has_value(); }
    std::optional<EmuFault> FireFault(EEmuFault eKind) { return m_faults.Fire(eKind, m_iId); }
    uint32_t& Reg(uint32_t uSpace, uint32_t uOffset) { return m_aRegs[uSpace & 1][(uOffset & 0xFFFF) / 4]; }

    const int m_iId;
    const EmuAdapterConfig m_config;
    CEmuFaultInjector& m_faults;
    CEmuTrafficLog& m_traffic;  // the commands the camera received and the responses taken, as on USB
    std::unique_ptr<CEmuCamera> m_pCamera;
    std::array<std::unique_ptr<CEmuSpiFlash>, 2> m_apFlash;

    mutable std::mutex m_mutex;
    std::condition_variable m_cvFrames;  // a message may start a capture another thread waits for
    std::array<std::vector<uint32_t>, 2> m_aRegs;
    std::vector<EmuRegisterWrite> m_vecWrites;
    uint32_t m_uOpenDescriptors = 0;
    bool m_bPlugged = true;
    uint64_t m_uPlugCycle = 0;

    // fibre lanes and optical link
    bool m_bCameraPowered = true;
    bool m_bInterfaceUp = true;
    Clock::time_point m_tInterfaceAt{};  // the interface state takes effect from then on
    Clock::time_point m_tReadyAt{};

    // message channel
    struct QueuedResponse {
        std::vector<uint32_t> vecWords;
        Clock::time_point tReady;
    };
    std::deque<QueuedResponse> m_deqResponses;

    // frames: a camera frame passes through as the camera's own frame, read
    // straight from its pixels; a generated or merged frame as its bytes
    struct FifoFrame {
        std::vector<uint8_t> vecBytes;
        std::optional<CEmuFrame> oCamera;
        size_t uCameraBytes = 0;  // what the camera sent of it; zeros after that
        size_t uSize = 0;
        size_t uOffset = 0;
        void Copy(uint8_t* pDst, size_t uBytes);
    };
    std::deque<FifoFrame> m_deqFrames;
    std::string m_strFramingMismatch;
    struct StreamBuffer {
        uint8_t* pData;
        size_t uBytes;
    };
    std::vector<StreamBuffer> m_vecStreamBuffers;

    // pixel generator
    bool m_bGenerating = false;
    uint32_t m_uGenFramesLeft = 0;  // with m_bGenContinuous false
    bool m_bGenContinuous = false;
    uint16_t m_uGenCounter = 0;
    Clock::time_point m_tGenNext{};

    // reference FIFO
    CEmuReferenceMemory m_reference;
    uint64_t m_uReferenceLoaded = 0;  // words of the current load
    uint64_t m_uReferenceQueued = 0;  // words the FIFO has not taken

    EmuAdapterCounters m_counters;
};

}  // namespace ostxemu
