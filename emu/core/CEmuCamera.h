// The camera core: registers, command dispatch, non-volatile storage and frame
// production. Transport-independent: it takes command bytes, answers response bytes
// and queues frames for the image channel. Not locked: the transport serialises calls.
#pragma once

#include "emu/control/CEmuFaultInjector.h"
#include "emu/control/EmuControl.h"
#include "emu/core/CEmuCapture.h"
#include "emu/core/CEmuClock.h"
#include "emu/core/CEmuFrame.h"
#include "emu/core/CEmuFrameBuilder.h"
#include "emu/core/CEmuThermal.h"
#include "emu/core/CEmuTraits.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ostxemu {

using Response = std::optional<std::vector<uint8_t>>;

class CEmuCamera {
public:
    CEmuCamera(CEmuTraits traits, CEmuFaultInjector& faults, int iId);

    const CEmuTraits& Traits() const { return m_traits; }
    void PowerOn();  // registers, capture and queues to power-on state; storage stays

    // ---- command channel ----
    Response Command(const uint8_t* pCmd, size_t uLen);
    bool I2CBusy(EmuClock::time_point tNow) const { return tNow < m_tI2CBusyUntil; }

    // ---- image channel ----
    CEmuFrame* FrontFrame();  // the frame being sent, or null
    void FrameSent();         // the front frame went out completely
    void FlushImages();       // drop queued frames (channel, data-path or USB reset)
    void AbortCapture();      // stop the capture, clear the run bit, drop queued frames
    uint32_t TransferBlock() const;
    EmuClock::time_point NextFrameWallTime() { return m_capture.NextFrameWallTime(); }
    // Frames leave for the link as they are read out (a fibre to an adapter).
    void SetLink(CEmuCapture::Link fnLink) { m_capture.SetLink(std::move(fnLink)); }

    // ---- time and live state ----
    uint64_t Now() { return m_clock.Now(); }
    void AdvanceTime(uint64_t uNs);
    bool ProduceFrame();  // camera time to the end of the next frame's read-out
    bool Trigger(uint64_t uPulseNs);
    void SetAuxInputs(uint8_t uLevels);
    void SetAmbientTemperature(double dblCelsius);
    EmuLiveState LiveState();
    const std::vector<uint16_t>& ThumbnailSamples();

    // ---- control ----
    std::optional<uint32_t> ReadRegister(uint32_t uBank, uint32_t uReg);
    bool WriteRegister(uint32_t uBank, uint32_t uReg, uint32_t uValue);
    std::vector<uint8_t> ReadStorage(uint32_t uOffset, uint32_t uLength) const;
    bool WriteStorage(uint32_t uOffset, const std::vector<uint8_t>& vecData);
    bool SetScenePlanes(const std::vector<uint16_t>& vecLow, const std::vector<uint16_t>& vecHigh);
    std::vector<EmuFrameTruth> Frames(size_t uLast) const;
    CEmuGeometry Geometry() const;
    const EmuCounters& Counters() const { return m_counters; }
    void SetGps(uint32_t uWord) { m_uGpsWord = uWord; }
    void SetGpsPosition(double dblLatitude, double dblLongitude);
    void SetSensorTemperatureRaw(uint16_t uRaw) { m_uSensorTempRaw = uRaw; }
    static void SetTruthPlanesKept(bool bKeep);
    static std::vector<uint8_t> FactoryStorage();

private:
    struct CommandEntry {
        uint8_t uGroup, uSub;
        size_t uMinLength;
        Response (CEmuCamera::*pHandler)(const uint8_t* pCmd, size_t uLen);
    };
    static const CommandEntry s_aCommands[];

    Response CmdCapsLength(const uint8_t*, size_t);
    Response CmdCaps(const uint8_t*, size_t);
    Response CmdModeCount(const uint8_t*, size_t);
    Response CmdMode(const uint8_t*, size_t);
    Response CmdFirmware(const uint8_t*, size_t);
    Response CmdStorageInfo(const uint8_t*, size_t);
    Response CmdStorageRead(const uint8_t*, size_t);
    Response CmdBinningTable(const uint8_t*, size_t);
    Response CmdNameLength(const uint8_t*, size_t);
    Response CmdName(const uint8_t*, size_t);
    Response CmdSerialLength(const uint8_t*, size_t);
    Response CmdSerial(const uint8_t*, size_t);
    Response CmdGps(const uint8_t*, size_t);
    Response CmdSetMode(const uint8_t*, size_t);
    Response CmdResetImageChannel(const uint8_t*, size_t);
    Response CmdStorageWrite(const uint8_t*, size_t);
    Response CmdGainIndex(const uint8_t*, size_t);

    void ApplyMode(uint32_t uIndex);
    void SaveStorage() const;
    void WriteFpga(uint32_t uReg, uint32_t uValue);
    uint32_t ReadFpga(uint32_t uReg) const;
    uint8_t Read8051(uint32_t uReg);
    void Sync();  // the capture, the run and end bits and the cooler brought up to now
    void RunTriggerGenerator();
    void ApplySettings();  // capture settings the registers hold
    void StartCapture();
    std::shared_ptr<const CEmuFramePack> PackFor(const CEmuGeometry& geometry);
    CEmuSceneOptions SceneOptions() const;
    void TakeThumbnail(const CEmuGeometry& geometry);
    const std::shared_ptr<const CEmuFramePack>& Thumbnail();  // made on first use
    std::unique_ptr<CEmuFrame> Produce(const CEmuCapture::Slot& slot);
    uint32_t AppliedExposure() const;
    uint64_t RowUnitNs() const;
    uint64_t ExposureNs() const;
    bool HasReadBack() const;

    CEmuTraits m_traits;
    CEmuFaultInjector& m_faults;
    const int m_iId;
    EmuCounters m_counters;
    CEmuClock m_clock;
    CEmuCapture m_capture;
    CEmuThermal m_thermal;
    FpgaRegisters m_aFpga{};
    std::map<uint32_t, std::array<uint32_t, 256>> m_mapDeviceRegs;  // other device ids
    std::vector<uint8_t> m_vec8051;
    std::array<uint16_t, 256> m_aFtm{};
    std::array<uint8_t, 256> m_aImx{};
    std::vector<uint8_t> m_vecStorage;
    uint32_t m_uMode = 0;
    uint32_t m_uGainIndex = 0;
    uint32_t m_uGpsWord = 0;
    uint32_t m_uLatitude = 0, m_uLongitude = 0;  // metadata GPS words
    uint16_t m_uSensorTempRaw = 0x0280;
    EmuClock::time_point m_tI2CBusyUntil{};

    // capture
    FpgaRegisters m_aCaptureRegs{};                       // as they were at the run-bit edge
    std::shared_ptr<const CEmuFramePack> m_pPack;         // scene packed in the capture's geometry
    std::vector<uint16_t> m_vecSceneLow, m_vecSceneHigh;  // planes a test supplied
    uint64_t m_uSceneVersion = 0, m_uPackedSceneVersion = ~0ull;
    CEmuSceneOptions m_packedOptions;
    std::shared_ptr<const CEmuFramePack> m_pThumbnailSource;  // the scene taken, not yet asked for
    std::shared_ptr<const CEmuFramePack> m_pThumbnail;        // its samples, once asked for
    CEmuGeometry m_thumbnailGeometry;                         // what it was taken of
    uint64_t m_uThumbnailSceneVersion = 0;
    CEmuSceneOptions m_thumbnailOptions;
    uint64_t m_uNextTriggerNs = 0;  // of the trigger generator

    struct Truth {
        uint32_t uFrameNumber;
        std::shared_ptr<const CEmuFramePack> pPack;
        std::vector<uint8_t> vecMetadata;
    };
    std::deque<Truth> m_deqTruth;
};

}  // namespace ostxemu
