// Capture behaviour of the emulated camera through plain libusb calls and register
// writes: frame timing, stop, end and abort, the camera buffer, burst mode, triggers,
// thumbnails and frame acknowledge. Timing is checked on the frames' capture times
// and in manual time, never on the wall clock.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"

#include "algo/CFrameMetaData.h"

#include <memory>
#include <optional>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// A GSENSE6060 counts exposure and interval in 10 us rows and reads its 256 rows in 2.56 ms.
constexpr uint64_t ROW_NS = 10000, READOUT_NS = 256 * ROW_NS, MS = 1000000;
// These bits and the two lines below belong to register 9, which mixes run control with mode
// settings; tests therefore change it through a masked write.
constexpr uint32_t RUN = 1, TRIGGER_ENABLE = 2, TRIGGER_TYPE_A = 4, DATA_PATH_RESET = 8, END_REQUEST = 0x800;
constexpr uint32_t BURST_DISABLE = 1u << 13, BUFFER_BYPASS = 1u << 16, EXPOSURE_IMMEDIATE = 1u << 21;
constexpr uint32_t ONE_FRAME_PER_TRIGGER = 1u << 31;
// These bits belong to register 12. TRIGGER_TYPE_B pairs with TRIGGER_TYPE_A of register 9 to form
// the trigger type.
constexpr uint32_t THUMBNAIL_MODE = 1, TRIGGER_TYPE_B = 1u << 6, FRAME_ACKNOWLEDGE = 1u << 11, THUMBNAIL_GET = 1u << 27;

EmuCameraConfig Gsense6060()
{
    EmuCameraConfig config;
    config.strProfile = "GSENSE6060";
    return config;
}

struct Frame {
    uint32_t uNumber = 0;
    uint64_t uStartNs = 0;   // capture time after the camera's epoch, 12:00:00
    uint32_t uExposure = 0;  // 10 us units
    uint32_t uBytes = 0;
};

// Drives one camera in manual time. A test calls Open(), sets registers, calls Start(), then steps
// the camera with ProduceFrame() or AdvanceTime() and collects the results with Read(). Tests that
// loop over cases remove the cameras and call Open() again, so that no register or buffered frame
// carries over.
class CCaptureTest : public CEmuBusTest {
protected:
    void SetUp() override
    {
        CEmuBusTest::SetUp();
        SetManualTime(true);
    }
    // Opens the camera with burst mode on (as the SDK leaves it) and a GPS lock, so that
    // capture times carry nanoseconds.
    void Open(EmuCameraConfig config = Gsense6060())
    {
        config.strSerialNumber = "CAP-1";
        m_iId = AddCamera(config);
        m_pCam = std::make_unique<CUsbCamera>("CAP-1");
        ASSERT_TRUE(m_pCam->IsOpen());
        SetGps(m_iId, true, false, true);
        Rmw(9, 0, BURST_DISABLE);
        // Rounds the frame size up to a multiple of 16, for example 1000 to 1008. Read() asks for
        // 4096 bytes more, so a whole frame fits and the transferred count gives its real size.
        m_iPadded = int((*ComputeFrameBytes(m_iId) + 15) / 16 * 16);
    }
    void Rmw(uint8_t uReg, uint32_t uValue, uint32_t uMask)
    {
        // Bits outside uMask keep their value: with 0x2001 in the register, a value of 0 and mask
        // BURST_DISABLE (0x2000) write back 0x0001, so a running capture goes on.
        m_pCam->WriteFpga(uReg, (m_pCam->ReadFpga(uReg) & ~uMask) | (uValue & uMask));
    }
    void Timing(uint32_t uExposureRows, uint32_t uIntervalRows)
    {
        // Both values are in 10 us rows, so 1000 means 10 ms.
        m_pCam->WriteFpga(15, uExposureRows);
        m_pCam->WriteFpga(13, uIntervalRows);
    }
    void Start(uint32_t uFrames)
    {
        // The count must be in place before RUN rises, as that edge starts the capture. A count of
        // 0 runs until the capture is stopped.
        m_pCam->WriteFpga(14, uFrames);
        Rmw(9, RUN, RUN);
    }
    // The next frame, when one comes within the time-out.
    std::optional<Frame> Read(unsigned int uTimeoutMs = 10)
    {
        std::vector<uint8_t> vec;
        int iGot = 0;
        // Any failed transfer reads as "no frame", not just a time-out.
        if (m_pCam->ReadImage(vec, m_iPadded + 4096, &iGot, uTimeoutMs) != 0) {
            return std::nullopt;
        }
        CFrameMetaData meta;
        EXPECT_EQ(meta.Parse(vec.data(), unsigned(iGot)), 0);
        // Converts the time of day to nanoseconds after 12:00:00, the same scale as Now():
        // 12:00:01 with a fraction of 500000000 becomes 1500000000.
        const uint64_t uSeconds =
            (meta.m_uiCaptureHour - 12) * 3600ull + meta.m_uiCaptureMinute * 60ull + meta.m_uiCaptureSecond;
        return Frame{meta.m_uiFrameNumber, uSeconds * 1000000000ull + meta.m_uiCaptureFraction, meta.m_uiExposureTime,
                     uint32_t(iGot)};
    }
    std::vector<uint32_t> ReadNumbers()
    {
        std::vector<uint32_t> vec;
        // Drains the camera: frames already read are gone for later calls, and the loop ends at
        // the first read that brings nothing.
        while (const auto frame = Read()) {
            vec.push_back(frame->uNumber);
        }
        return vec;
    }
    uint64_t Now() { return *GetCameraTime(m_iId); }
    EmuCounters Counters() { return *GetCounters(m_iId); }

    int m_iId = -1;
    int m_iPadded = 0;
    std::unique_ptr<CUsbCamera> m_pCam;
};

}  // namespace

TEST_F(CCaptureTest, FramePeriodIsTheLongestOfIntervalExposureAndReadOut)
{
    const struct {
        uint32_t uExposureRows, uIntervalRows;
        uint64_t uPeriodNs;
    } aCases[] = {
        {1000, 2000, 20 * MS},  // the interval
        {3000, 2000, 30 * MS},  // the exposure
        {2, 0, READOUT_NS},     // the read-out
        {1, 0, READOUT_NS},     // an exposure below 2 rows counts as 2
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.uExposureRows);
        RemoveAllCameras();
        SetManualTime(true);
        Open();
        Timing(c.uExposureRows, c.uIntervalRows);
        // Mirrors the two-row minimum: an exposure of 1 row is expected as 20000 ns, and as 2 in
        // the metadata.
        const uint64_t uExposureNs = std::max<uint64_t>(c.uExposureRows, 2) * ROW_NS;
        const uint64_t uStart = Now();
        Start(3);
        EXPECT_FALSE(Read()) << "nothing before the first read-out ends";
        for (uint64_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(ProduceFrame(m_iId));
            // ProduceFrame() moves the clock to the end of the next read-out. In the first case
            // frame 1 starts at 20 ms, exposes for 10 ms and reads out for 2.56 ms, so the clock
            // stands at 32.56 ms after the start.
            EXPECT_EQ(Now(), uStart + k * c.uPeriodNs + uExposureNs + READOUT_NS);
            const std::optional<Frame> frame = Read();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->uNumber, k);
            EXPECT_EQ(frame->uStartNs, uStart + k * c.uPeriodNs);
            EXPECT_EQ(frame->uExposure, uExposureNs / 10000);
        }
        // The camera clears RUN by itself once the requested count is reached.
        EXPECT_FALSE(ProduceFrame(m_iId)) << "three frames were asked for";
        EXPECT_EQ(m_pCam->ReadFpga(9) & RUN, 0u);
    }
}

TEST_F(CCaptureTest, ExposureChangeActsOnTheNextFrameOrWithImmediateOnTheCurrentOne)
{
    for (const bool bImmediate : {false, true}) {
        SCOPED_TRACE(bImmediate);
        RemoveAllCameras();
        SetManualTime(true);
        Open();
        Timing(1000, 0);  // 10 ms frames
        Rmw(9, bImmediate ? EXPOSURE_IMMEDIATE : 0, EXPOSURE_IMMEDIATE);
        Start(0);
        AdvanceTime(m_iId, 4 * MS);  // frame 0 in exposure
        // The write lands 4 ms into frame 0. Normally that frame keeps its 10 ms and frame 1
        // starts at 10 ms; with the immediate bit frame 0 stretches to 20 ms and frame 1 starts at
        // 20 ms.
        m_pCam->WriteFpga(15, 2000);
        ASSERT_TRUE(ProduceFrame(m_iId));
        ASSERT_TRUE(ProduceFrame(m_iId));
        // Both frames waited in the camera buffer, and the declarators run left to right, so first
        // is frame 0.
        const std::optional<Frame> first = Read(), second = Read();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->uExposure, bImmediate ? 2000u : 1000u);
        EXPECT_EQ(second->uExposure, 2000u);
        EXPECT_EQ(second->uStartNs - first->uStartNs, (bImmediate ? 20 : 10) * MS);
    }
    // between frames the change always goes to the next one
    RemoveAllCameras();
    SetManualTime(true);
    Open();
    Timing(1000, 5000);  // 10 ms exposures, 50 ms apart
    Start(0);
    ASSERT_TRUE(ProduceFrame(m_iId));
    // Frame 0 ended its read-out at 12.56 ms, so this stops at 32.56 ms, in the gap before frame 1
    // starts at 50 ms.
    AdvanceTime(m_iId, 20 * MS);
    m_pCam->WriteFpga(15, 3000);
    ASSERT_TRUE(ProduceFrame(m_iId));
    EXPECT_EQ(Read()->uExposure, 1000u);
    EXPECT_EQ(Read()->uExposure, 3000u);
}

TEST_F(CCaptureTest, ScaledTimeKeepsThePeriodOnTheCaptureTimes)
{
    // SetUp() left the clock manual; here frames must come by themselves, at a hundredth of their
    // real duration.
    SetManualTime(false);
    SetTimeScale(0.01);  // 20 ms frames take 200 us
    Open();
    Timing(1000, 2000);
    Start(0);
    const std::optional<Frame> first = Read(2000);
    ASSERT_TRUE(first);
    for (int i = 0; i < 6; ++i) {
        const std::optional<Frame> frame = Read(2000);
        ASSERT_TRUE(frame);
        // a slow host may lose frames; the numbers and times still agree
        EXPECT_GT(frame->uNumber, first->uNumber);
        // Compares by number difference, not by loop count, so lost frames do no harm: numbers 3
        // apart must be 60 ms apart.
        EXPECT_EQ(frame->uStartNs - first->uStartNs, (frame->uNumber - first->uNumber) * 20 * MS);
    }
    Rmw(9, 0, RUN);
    EXPECT_EQ(GetTimeScale(), 0.01);
}

TEST_F(CCaptureTest, StopEndAndAbortLeaveTheStateTheHostExpects)
{
    // Each action strikes with frame 0 complete but unread and frame 1 in exposure. The readable
    // numbers therefore show two things: whether the buffered frame survived, and whether the
    // exposing one was finished. Stop keeps 0 and drops 1, End keeps both, and a channel reset
    // loses 0 but lets the capture go on with 1 and 2.
    enum class EAction { Stop, End, Abort, ChannelReset, UsbReset };
    const struct {
        EAction eAction;
        bool bRunAfter;       // the capture goes on
        bool bFrameInFlight;  // the frame in exposure still comes
        std::vector<uint32_t> vecReadable;
    } aCases[] = {
        {EAction::Stop, false, false, {0}},    {EAction::End, false, true, {0, 1}},
        {EAction::Abort, false, false, {}},    {EAction::ChannelReset, true, true, {1, 2}},
        {EAction::UsbReset, false, false, {}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(int(c.eAction));
        RemoveAllCameras();
        SetManualTime(true);
        Open();
        Timing(1000, 0);
        Start(0);
        ASSERT_TRUE(ProduceFrame(m_iId));
        AdvanceTime(m_iId, 5 * MS);  // frame 1 half exposed
        switch (c.eAction) {
        case EAction::Stop: Rmw(9, 0, RUN); break;
        case EAction::End:
            // RUN is in the mask but not in the value, so one write clears it and raises the end
            // request together.
            Rmw(9, END_REQUEST, END_REQUEST | RUN);
            EXPECT_EQ(m_pCam->ReadFpga(9) & END_REQUEST, END_REQUEST) << "set until the frame is finished";
            break;
        case EAction::Abort:
            // The reset is a pulse: the bit is set, then cleared again by the host.
            Rmw(9, DATA_PATH_RESET, DATA_PATH_RESET);
            Rmw(9, 0, DATA_PATH_RESET);
            break;
        case EAction::ChannelReset: EXPECT_EQ(m_pCam->Exchange({0x01, 0x0B}, 4), Be32Bytes(0)); break;
        case EAction::UsbReset: EXPECT_EQ(libusb_reset_device(m_pCam->Handle()), 0); break;
        }
        EXPECT_EQ(ProduceFrame(m_iId), c.bFrameInFlight);
        if (c.bRunAfter) {
            // Only a capture that still runs yields this further frame, number 2 in the channel
            // reset case.
            ASSERT_TRUE(ProduceFrame(m_iId));
        }
        EXPECT_EQ(ReadNumbers(), c.vecReadable);
        EXPECT_EQ((m_pCam->ReadFpga(9) & RUN) != 0, c.bRunAfter);
        // By now the frame in flight is done, so the end request must have cleared itself.
        EXPECT_EQ(m_pCam->ReadFpga(9) & (END_REQUEST | TRIGGER_ENABLE), 0u);
        EXPECT_EQ(m_pCam->ReadFpga(15), 1000u) << "configuration stays";
        if (!c.bRunAfter) {
            EXPECT_FALSE(ProduceFrame(m_iId));
        }
    }
}

TEST_F(CCaptureTest, FullCameraBufferDropsFramesAndTheNumbersShowTheGap)
{
    const struct {
        uint32_t uDepthConfigured;
        bool bBypass;
        // Number of unread frames the camera can hold; bypassing the buffer leaves one, whatever
        // depth is configured.
        uint32_t uHeld;
    } aCases[] = {{4, false, 4}, {2, false, 2}, {4, true, 1}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.uDepthConfigured);
        RemoveAllCameras();
        SetManualTime(true);
        EmuCameraConfig config = Gsense6060();
        config.uCameraBufferFrames = c.uDepthConfigured;
        Open(config);
        Rmw(9, c.bBypass ? BUFFER_BYPASS : 0, BUFFER_BYPASS);
        Start(0);
        for (int i = 0; i < 7; ++i) {
            ASSERT_TRUE(ProduceFrame(m_iId));
        }
        // With room for 4, frames 0 to 3 stay and the later 4, 5 and 6 are dropped: the oldest
        // frames win.
        EXPECT_EQ(Counters().uFramesDropped, 7 - c.uHeld);
        std::vector<uint32_t> vecExpected;
        for (uint32_t i = 0; i < c.uHeld; ++i) {
            vecExpected.push_back(i);
        }
        EXPECT_EQ(ReadNumbers(), vecExpected);
        ASSERT_TRUE(ProduceFrame(m_iId));
        // Dropped frames use up their numbers, so the next frame is 7 even after a buffer of 2 or
        // 1.
        EXPECT_EQ(ReadNumbers(), std::vector<uint32_t>{7});
    }
}

TEST_F(CCaptureTest, SlowHostOverflowsTheBuffer)
{
    Open();
    Timing(1000, 0);  // 10 ms frames
    EmuFault fault;
    fault.eKind = EEmuFault::SlowHost;
    fault.uEndpoint = CUsbCamera::s_ucEpImage;
    fault.uDelayMs = 25;  // each read takes two and a half frames
    fault.iCount = -1;
    AddFault(fault);
    Start(12);
    // Only this frame is stepped by hand. The later ones appear because the delay of each read
    // moves the camera's clock on, by 25 ms against 10 ms per frame, until the buffer overflows.
    ASSERT_TRUE(ProduceFrame(m_iId));
    const std::vector<uint32_t> vecNumbers = ReadNumbers();
    EXPECT_GT(Counters().uFramesDropped, 0u);
    ASSERT_GE(vecNumbers.size(), 3u);
    EXPECT_EQ(vecNumbers[0], 0u);
    // Without a gap, n numbers span n - 1, as 0, 1, 2 span 2; a larger span proves that frames are
    // missing between them.
    EXPECT_GT(vecNumbers.back() - vecNumbers.front(), vecNumbers.size() - 1) << "numbers show the gap";
}

TEST_F(CCaptureTest, BurstModeOffSendsQueuedFramesOnePeriodApart)
{
    for (const bool bBurst : {true, false}) {
        SCOPED_TRACE(bBurst);
        RemoveAllCameras();
        SetManualTime(true);
        Open();
        Rmw(9, bBurst ? 0 : BURST_DISABLE, BURST_DISABLE);
        Timing(1000, 0);
        Start(3);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(ProduceFrame(m_iId));
        }
        ASSERT_TRUE(Read());
        // All three frames are queued by now. With burst off the second one is held back until a
        // 10 ms period has passed, which the advance below provides.
        EXPECT_EQ(Read().has_value(), bBurst);
        AdvanceTime(m_iId, 10 * MS);
        EXPECT_TRUE(Read());
    }
}

TEST_F(CCaptureTest, TriggeredCapturesWaitForTheirEvents)
{
    const struct {
        bool bOneFramePerEvent;
        uint32_t uFrames;
        std::vector<uint32_t> vecFramesPerEvent;
    } aCases[] = {{true, 3, {1, 1, 1}}, {false, 3, {3}}, {true, 0, {1, 1}}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.bOneFramePerEvent);
        RemoveAllCameras();
        SetManualTime(true);
        Open();
        Timing(1000, 0);
        // This early trigger is the one that uTriggersIgnored counts at the end.
        EXPECT_FALSE(Trigger(m_iId)) << "no capture waits";
        Rmw(9, TRIGGER_ENABLE | (c.bOneFramePerEvent ? ONE_FRAME_PER_TRIGGER : 0),
            TRIGGER_ENABLE | ONE_FRAME_PER_TRIGGER);
        Start(c.uFrames);
        for (const uint32_t uFrames : c.vecFramesPerEvent) {
            EXPECT_FALSE(ProduceFrame(m_iId)) << "no frame without a trigger";
            // Moves the clock on so that the event has its own time; the frame must start at the
            // event, not when the capture was armed or the last frame ended.
            AdvanceTime(m_iId, 7 * MS);
            const uint64_t uEvent = Now();
            ASSERT_TRUE(Trigger(m_iId));
            for (uint32_t k = 0; k < uFrames; ++k) {
                ASSERT_TRUE(ProduceFrame(m_iId));
                const std::optional<Frame> frame = Read();
                ASSERT_TRUE(frame);
                // For the single event with three frames the starts are 0, 10 and 20 ms after it.
                EXPECT_EQ(frame->uStartNs, uEvent + k * 10 * MS);
            }
        }
        // A finite count ends the capture by itself, while a count of 0 leaves it armed.
        EXPECT_EQ((m_pCam->ReadFpga(9) & RUN) != 0, c.uFrames == 0);
        EXPECT_EQ(Counters().uTriggers, c.vecFramesPerEvent.size());
        EXPECT_EQ(Counters().uTriggersIgnored, 1u);
    }
}

TEST_F(CCaptureTest, TriggerTypesAreReportedAndLevelsExposeForThePulse)
{
    const struct {
        // The type is bit A plus twice bit B, so type 3 needs both registers written.
        uint32_t uType, uReg9, uReg12, uExposure;
    } aCases[] = {
        {0, 0, 0, 1000},                           // rising edge: the register's exposure
        {1, TRIGGER_TYPE_A, 0, 1000},              // falling edge
        {2, 0, TRIGGER_TYPE_B, 300},               // high level: as long as the 3 ms pulse
        {3, TRIGGER_TYPE_A, TRIGGER_TYPE_B, 300},  // low level
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.uType);
        RemoveAllCameras();
        SetManualTime(true);
        Open();
        Timing(1000, 0);
        Rmw(9, TRIGGER_ENABLE | ONE_FRAME_PER_TRIGGER | c.uReg9,
            TRIGGER_ENABLE | ONE_FRAME_PER_TRIGGER | TRIGGER_TYPE_A);
        Rmw(12, c.uReg12, TRIGGER_TYPE_B);
        EXPECT_EQ(GetLiveState(m_iId)->uTriggerType, c.uType);
        Start(0);
        // The pulse length matters only to the level types: 3 ms is 300 rows of 10 us, which
        // replaces the 1000 rows set in the register.
        ASSERT_TRUE(Trigger(m_iId, 3 * MS));
        ASSERT_TRUE(ProduceFrame(m_iId));
        EXPECT_EQ(Read()->uExposure, c.uExposure);
    }
    // a trigger lost on its way never starts a frame
    EmuFault fault;
    // Goes on with the camera of the last case, still armed in low-level mode. The trigger is
    // accepted but lost on its way, and the fault hits once, so the second trigger starts a frame.
    fault.eKind = EEmuFault::TriggerLost;
    AddFault(fault);
    EXPECT_TRUE(Trigger(m_iId));
    EXPECT_FALSE(ProduceFrame(m_iId));
    EXPECT_TRUE(Trigger(m_iId));
    EXPECT_TRUE(ProduceFrame(m_iId));
    // the data-path reset ends trigger mode with the capture
    Rmw(9, DATA_PATH_RESET, DATA_PATH_RESET);
    // Read while the reset bit is still set: both bits fall at once, not when the reset is
    // released.
    EXPECT_EQ(m_pCam->ReadFpga(9) & (TRIGGER_ENABLE | RUN), 0u);
}

TEST_F(CCaptureTest, TriggerGeneratorStartsAFrameOnEveryEventTheCameraIsReadyFor)
{
    const struct {
        uint32_t uPeriodUs;
        uint64_t uAdvanceNs;
        // A frame occupies 10 ms of exposure plus 2.56 ms of read-out. With 5 ms events, the one
        // at 5 ms keeps the camera busy until 17.56 ms, so those at 10 and 15 ms are ignored and
        // 20 ms starts the next. The frame begun at 35 ms would end at 47.56 ms, after the 40 ms
        // limit, and is not read.
        std::vector<uint64_t> vecStartsMs;
    } aCases[] = {
        {30000, 110 * MS, {30, 60, 90}}, {5000, 40 * MS, {5, 20}},  // events while a frame is read out are ignored
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.uPeriodUs);
        RemoveAllCameras();
        SetManualTime(true);
        EmuCameraConfig config = Gsense6060();
        config.uTriggerPeriodUs = c.uPeriodUs;
        Open(config);
        Timing(1000, 0);
        Rmw(9, TRIGGER_ENABLE | ONE_FRAME_PER_TRIGGER, TRIGGER_ENABLE | ONE_FRAME_PER_TRIGGER);
        Start(0);
        // The table gives the end time on the camera's clock, while AdvanceTime() takes a step,
        // hence the subtraction.
        AdvanceTime(m_iId, c.uAdvanceNs - Now());
        std::vector<uint64_t> vecStarts;
        while (const auto frame = Read()) {
            vecStarts.push_back(frame->uStartNs / MS);
            EXPECT_EQ(frame->uStartNs % MS, 0u);
        }
        EXPECT_EQ(vecStarts, c.vecStartsMs);
    }
}

TEST_F(CCaptureTest, ThumbnailIsTakenAtTheRunEdgeAndSentOnTheGetEdge)
{
    EmuCameraConfig config;
    config.strProfile = "GSENSE2020";
    config.strSerialNumber = "TH-1";
    const int iId = AddCamera(config);
    // A local camera of another profile, so the fixture's helpers, which act on m_pCam, do not
    // apply here.
    CUsbCamera cam("TH-1");
    ASSERT_TRUE(cam.IsOpen());
    // as the SDK takes one: thumbnail on, start one frame, stop at once, thumbnail off
    cam.WriteFpga(12, cam.ReadFpga(12) | THUMBNAIL_MODE);
    // Thumbnail mode must already be on when RUN rises, or the edge would start a normal frame.
    cam.WriteFpga(14, 1);
    cam.WriteFpga(9, cam.ReadFpga(9) | RUN);
    cam.WriteFpga(9, cam.ReadFpga(9) & ~RUN);
    cam.WriteFpga(12, cam.ReadFpga(12) & ~THUMBNAIL_MODE);
    std::vector<uint8_t> vec;
    int iGot = 0;
    EXPECT_EQ(cam.ReadImage(vec, 0x60000, &iGot, 10), LIBUSB_ERROR_TIMEOUT) << "queued only when asked for";
    cam.WriteFpga(12, cam.ReadFpga(12) | THUMBNAIL_GET);
    ASSERT_EQ(cam.ReadImage(vec, 0x60000 + 4096, &iGot), 0);
    cam.WriteFpga(12, cam.ReadFpga(12) & ~THUMBNAIL_GET);
    // 512 x 512 samples at 12 bits take 393216 bytes, which is 0x60000.
    ASSERT_EQ(iGot, 0x60000);
    // 512 x 512 samples of the 256 x 256 scene, low(x, y) = x + 3y, as MSB-first 12-bit pairs
    const std::vector<uint16_t> vecSamples = GetThumbnail(iId);
    ASSERT_EQ(vecSamples.size(), 512u * 512u);
    for (uint32_t y = 0; y < 512; y += 37) {
        for (uint32_t x = 0; x < 512; x += 2) {
            // Each scene pixel covers 2 x 2 samples. At x = 4, y = 37 the value is 2 + 3 * 18 =
            // 56; as x is even, b comes from the same scene pixel and equals a.
            const uint16_t a = uint16_t((x / 2 + 3 * (y / 2)) & 0xFFF),
                           b = uint16_t(((x + 1) / 2 + 3 * (y / 2)) & 0xFFF);
            // Two samples share three bytes, and x stays even so that each index falls on the
            // start of a pair. The pair 56, 56 (0x038 twice) is packed as 03 80 38.
            const size_t i = (size_t(y) * 512 + x) * 3 / 2;
            ASSERT_EQ(vecSamples[size_t(y) * 512 + x], a);
            ASSERT_EQ(vec[i], a >> 4) << x << "," << y;
            ASSERT_EQ(vec[i + 1], uint8_t((a & 15) << 4 | b >> 8));
            ASSERT_EQ(vec[i + 2], uint8_t(b));
        }
    }
    EXPECT_EQ(GetCounters(iId)->uFramesProduced, 0u) << "no normal frame";
    EXPECT_EQ(cam.ReadImage(vec, 4096, &iGot, 10), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(cam.ReadFpga(9) & RUN, 0u);
}

TEST_F(CCaptureTest, AcknowledgeHoldsResendsAndFlushes)
{
    Open();
    Rmw(12, FRAME_ACKNOWLEDGE, FRAME_ACKNOWLEDGE);
    Start(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ProduceFrame(m_iId));
    }
    EXPECT_EQ(Read()->uNumber, 0u);
    EXPECT_FALSE(Read()) << "held until acknowledged";
    // Writes to register 108 answer for the frame the host holds: 2 asks for it again, 1 accepts
    // it and releases the next, and 4 discards what is still queued.
    m_pCam->WriteFpga(108, 2);
    EXPECT_EQ(Read()->uNumber, 0u) << "resent with its number";
    m_pCam->WriteFpga(108, 1);
    EXPECT_EQ(Read()->uNumber, 1u);
    m_pCam->WriteFpga(108, 4);
    EXPECT_FALSE(Read()) << "frame 2 was flushed";
    // Only the waiting frame 2 counts as flushed; frame 1 had already been delivered.
    EXPECT_EQ(Counters().uFramesFlushed, 1u);
    EXPECT_EQ(Counters().uFramesResent, 1u);
    // The register reads back 0, so a command does not linger in it.
    EXPECT_EQ(m_pCam->ReadFpga(108), 0u);
    ASSERT_TRUE(ProduceFrame(m_iId));
    EXPECT_EQ(Read()->uNumber, 3u);
    // without acknowledge mode frames flow again
    Rmw(12, 0, FRAME_ACKNOWLEDGE);
    // Frame 3 was never acknowledged; leaving the mode is enough to let frame 4 through.
    ASSERT_TRUE(ProduceFrame(m_iId));
    EXPECT_EQ(Read()->uNumber, 4u);
}

TEST_F(CCaptureTest, DisabledImageDataIsExposedButNotSent)
{
    Open();
    Timing(1000, 0);
    Start(0);
    // Bit 9 of register 10 gates the sending only. Frames 0 and 1 are still exposed and numbered,
    // so the first frame to arrive after the bit is set again is number 2.
    Rmw(10, 0, 1u << 9);
    ASSERT_TRUE(ProduceFrame(m_iId));
    ASSERT_TRUE(ProduceFrame(m_iId));
    EXPECT_FALSE(Read());
    EXPECT_EQ(Counters().uFramesNotSent, 2u);
    Rmw(10, 1u << 9, 1u << 9);
    ASSERT_TRUE(ProduceFrame(m_iId));
    EXPECT_EQ(Read()->uNumber, 2u);
}
