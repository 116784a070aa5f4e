// Live state of the emulated camera as the SDK reads it through registers and the
// controller, the control interface's view of the outputs, the frame faults, and the
// environment configuration of demo hosts.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"

#include "algo/CFrameMetaData.h"

#include <cstdlib>
#include <functional>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// Nanoseconds, the unit in which the tests move the emulated clock. Most checks here run with
// manual time: the clock moves when a test advances it and frames appear when a test produces
// them, so temperatures, duty cycles and frame counts can be worked out beforehand. State is set
// through 8051 registers, FPGA registers or the control interface, then read back by another of
// these routes or from the metadata of a captured frame. Faults are added as rules that alter
// readings or frames, and the last test sets up cameras and faults from environment variables.
constexpr uint64_t SECOND = 1000000000;

class CLiveTest : public CEmuBusTest {
protected:
    void SetUp() override
    {
        CEmuBusTest::SetUp();
        // Set before the camera is added, so that no real time passes for it and its power-on
        // readings can be compared exactly.
        SetManualTime(true);
        m_iId = AddCamera("GSENSE2020", "LV-1");
        m_pCam = std::make_unique<CUsbCamera>("LV-1");
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // the camera without checking it again.
        ASSERT_TRUE(m_pCam->IsOpen());
    }
    uint8_t Read8051(uint8_t uReg)
    {
        const std::vector<uint8_t> vec = m_pCam->Exchange({0xC5, 0x00, uReg}, 1);
        EXPECT_EQ(vec.size(), 1u);
        // Fatal assertions need a void function, so a missing byte is recorded as a failure and
        // read as 0.
        return vec.empty() ? 0 : vec[0];
    }
    // A failed assertion here leaves this helper but not the calling test, which goes on and is
    // still reported as failed.
    void Write8051(uint8_t uReg, uint8_t uValue) { ASSERT_EQ(m_pCam->Send({0xC4, 0x00, uReg, uValue}), 0); }
    // Controller temperature as the SDK reads it: low byte first, signed, 1/256 degree.
    double Temperature(uint8_t uReg)
    {
        // Two separate transfers; with manual time the value cannot move between them. For -10
        // degrees the bytes are 0x00 and 0xF6, and 0xF600 as a signed word is -2560, divided by
        // 256.
        const uint8_t uLow = Read8051(uReg), uHigh = Read8051(uint8_t(uReg + 1));
        return int16_t(uint16_t(uHigh << 8 | uLow)) / 256.0;
    }
    // The high byte comes first here, the opposite of the temperatures: 0x28 and 0x00 give 40.0
    // percent.
    double Duty() { return int16_t(uint16_t(Read8051(4) << 8 | Read8051(5))) / 256.0; }
    std::vector<uint8_t> CaptureOne()
    {
        m_pCam->WriteFpga(14, 1);
        m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
        // With manual time the start bit alone yields no frame to read, so one is produced before
        // the read.
        ProduceFrame(m_iId);
        std::vector<uint8_t> vec;
        int iGot = 0;
        EXPECT_EQ(m_pCam->ReadImage(vec, 1 << 20, &iGot), 0);
        vec.resize(size_t(std::max(iGot, 0)));
        return vec;
    }
    int m_iId = -1;
    std::unique_ptr<CUsbCamera> m_pCam;
};

}  // namespace

TEST_F(CLiveTest, CoolerApproachesItsSetPointAndReportsTheDutyCycle)
{
    EXPECT_DOUBLE_EQ(Temperature(0), -10.0) << "power-on readings are the model's steady state";
    EXPECT_DOUBLE_EQ(Duty(), 40.0);
    EXPECT_DOUBLE_EQ(Temperature(2), 25.0);
    // The set point has the format of the temperatures, with its high byte in 0x41: 0xEC00 is
    // -5120 / 256 = -20.
    Write8051(0x41, 0xEC);  // set point -20 degrees, as the SDK writes it
    Write8051(0x40, 0x00);
    AdvanceTime(m_iId, 4 * SECOND);
    EXPECT_NEAR(Temperature(0), -14.0, 1.0 / 256);  // one degree a second
    EXPECT_DOUBLE_EQ(Duty(), 100.0) << "pulling down at full power";
    // 6 degrees are left at one degree a second, so the set point is reached with 4 seconds spent
    // holding it.
    AdvanceTime(m_iId, 10 * SECOND);
    EXPECT_NEAR(Temperature(0), -20.0, 1.0 / 256);
    // Ambient is 22.5, so holding -20 takes a difference of 42.5 out of the 81.25 that full duty
    // gives, about 52.3 percent. The same rule explains the power-on value: 32.5 / 81.25 = 40
    // percent.
    EXPECT_NEAR(Duty(), 42.5 / 81.25 * 100, 1.0 / 256) << "holding takes what the difference to ambient asks";
    // The second sensor sits above ambient by up to 6.25 degrees in proportion to the duty: 22.5 +
    // 0.4 x 6.25 = 25.0 at power-on, about 25.77 now.
    EXPECT_NEAR(Temperature(2), 22.5 + 42.5 / 81.25 * 6.25, 1.0 / 256);
    CFrameMetaData meta;
    std::vector<uint8_t> vecFrame = CaptureOne();
    ASSERT_EQ(meta.Parse(vecFrame.data(), unsigned(vecFrame.size())), 0);
    EXPECT_EQ(meta.m_iSensorColdTemp, -200);
    EXPECT_EQ(meta.m_iTemperatureSetPoint, -200);
    // a set point out of reach is held at what full duty gives
    ASSERT_TRUE(SetAmbientTemperature(m_iId, 0));
    Write8051(0x41, uint8_t(-100));
    // From -20 it is 61.25 degrees down to the limit of 0 - 81.25, so 200 seconds leave ample time
    // to settle.
    AdvanceTime(m_iId, 200 * SECOND);
    EXPECT_NEAR(Temperature(0), -81.25, 1.0 / 256);
    EXPECT_DOUBLE_EQ(Duty(), 100.0);
    // without the fan the cooler drifts back to ambient
    Write8051(0x42, 0);
    AdvanceTime(m_iId, 100 * SECOND);
    EXPECT_NEAR(Temperature(0), 0.0, 1.0 / 256);
    EXPECT_DOUBLE_EQ(Duty(), 0.0);
    const EmuLiveState live = *GetLiveState(m_iId);
    EXPECT_FALSE(live.bFan);
    EXPECT_NEAR(live.dblCoolerC, 0.0, 1.0 / 256);
    EXPECT_DOUBLE_EQ(live.dblAmbientC, 0.0);
    // Stopping the fan turns the cooling off but leaves the set point as it was written.
    EXPECT_DOUBLE_EQ(live.dblSetPointC, -100.0);
}

TEST_F(CLiveTest, FailedTemperatureSensorReadsOutOfScale)
{
    EmuFault fault;
    fault.eKind = EEmuFault::TemperatureSensorFail;
    // Stays in force until removed; one temperature alone takes two register reads, and several
    // are checked below.
    fault.iCount = -1;
    const int iRule = AddFault(fault);
    EXPECT_DOUBLE_EQ(Temperature(0), -128.0);
    EXPECT_DOUBLE_EQ(Temperature(2), -128.0);
    EXPECT_DOUBLE_EQ(Temperature(6), 22.5) << "ambient has its own sensor";
    SetSensorTemperatureRaw(m_iId, 0x0019);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | (1u << 22) | 0x40);  // sample the sensor temperature
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) & ~0x40u);
    EXPECT_EQ(m_pCam->ReadFpga(127) & 0xFFFF, 0xFFFFu);
    RemoveFault(iRule);
    EXPECT_DOUBLE_EQ(Temperature(0), -10.0);
    // Register 127 shows the last sample taken, so a new one is triggered after the fault is gone.
    // Bit 22 is still set from the first sampling.
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 0x40);
    EXPECT_EQ(m_pCam->ReadFpga(127) & 0xFFFF, 0x0019u);
}

TEST_F(CLiveTest, OutputsAndSettingsAreReadableThroughTheControlInterface)
{
    using Check = std::function<bool(const EmuLiveState&)>;
    // Each row changes the masked bits of one register and checks the resulting state. Changes
    // persist, so later rows start from what earlier ones left. For the aux pins the high nibble
    // of register 58 is the direction and the low nibble the level: 0x54 makes pins 4 and 1
    // outputs and drives 4 high, while 0x08 sets a level on a pin that is not an output.
    const struct {
        const char* szName;
        uint8_t uReg;
        uint32_t uValue, uMask;
        Check fnCheck;
    } aCases[] = {
        {"shutter override open", 9, 0x300, 0x300,
         [](const EmuLiveState& s) { return s.bShutterOverride && s.bShutterOpen; }},
        {"shutter override closed", 9, 0x100, 0x300,
         [](const EmuLiveState& s) { return s.bShutterOverride && !s.bShutterOpen; }},
        {"illumination", 9, 0x400, 0x400, [](const EmuLiveState& s) { return s.bIlluminationOn; }},
        {"illumination delays", 55, (7u << 16) | 5, ~0u,
         [](const EmuLiveState& s) { return s.uIlluminationOnDelay == 5 && s.uIlluminationOffDelay == 7; }},
        {"LED", 9, 0x80, 0x80, [](const EmuLiveState& s) { return s.bLedOn; }},
        {"LED duration", 60, 1234, ~0u, [](const EmuLiveState& s) { return s.uLedDuration == 1234; }},
        {"aux pins 4 and 1 out, 4 high", 58, 0x54, 0xFF,
         [](const EmuLiveState& s) { return s.uAuxDirections == 5 && s.uAuxOutputs == 4; }},
        {"an input pin's level bit drives nothing", 58, 0x08, 0xFF,
         [](const EmuLiveState& s) { return s.uAuxDirections == 0 && s.uAuxOutputs == 0; }},
        {"exposure signal type", 12, 3u << 9, 0x600, [](const EmuLiveState& s) { return s.uExposureSignalType == 3; }},
        {"exposure signal active low, idle", 9, 0, 0x8000,
         [](const EmuLiveState& s) { return !s.bExposureActiveHigh && s.bExposureSignal; }},
        {"exposure signal active high, idle", 9, 0x8000, 0x8000,
         [](const EmuLiveState& s) { return s.bExposureActiveHigh && !s.bExposureSignal; }},
        {"burst", 9, 0, 1u << 13, [](const EmuLiveState& s) { return s.bBurst; }},
        {"buffer bypass", 9, 1u << 16, 1u << 16, [](const EmuLiveState& s) { return s.bBufferBypass; }},
        {"frame acknowledge", 12, 1u << 11, 1u << 11, [](const EmuLiveState& s) { return s.bFrameAcknowledge; }},
        {"heater", 0, 0, 0, [](const EmuLiveState& s) { return s.uHeaterPower == 3; }},
    };
    Write8051(0x44, 3);
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        // A mask of 0 marks a row without a register write; the heater was set through the 8051
        // before the loop.
        if (c.uMask != 0) {
            m_pCam->WriteFpga(c.uReg, (m_pCam->ReadFpga(c.uReg) & ~c.uMask) | c.uValue);
        }
        EXPECT_TRUE(c.fnCheck(*GetLiveState(m_iId)));
    }
    // the exposure-active signal and an automatic shutter follow the exposure
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) & ~0x300u);
    // A count of 0 captures until the start bit is cleared, which keeps the exposure running while
    // the state is read.
    m_pCam->WriteFpga(14, 0);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    EmuLiveState live = *GetLiveState(m_iId);
    EXPECT_TRUE(live.bExposing && live.bShutterOpen && live.bExposureSignal && live.bCapturing);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) & ~1u);
    live = *GetLiveState(m_iId);
    EXPECT_FALSE(live.bExposing || live.bShutterOpen || live.bExposureSignal || live.bCapturing);
    // input pins, as the SDK reads them from register 127 bits 28..31
    ASSERT_TRUE(SetAuxInputs(m_iId, 0x9));
    EXPECT_EQ(m_pCam->ReadFpga(127) >> 28, 0x9u);
    EXPECT_EQ(GetLiveState(m_iId)->uAuxInputs, 0x9u);
}

TEST_F(CLiveTest, FrameFaultsChangeWhatTheHostReceives)
{
    // Back to running time, so that the three-frame capture further down delivers its frames
    // without a call for each.
    SetManualTime(false);
    const uint32_t uPadded = (*ComputeFrameBytes(m_iId) + 15) / 16 * 16;
    EmuFault fault;
    fault.iCamera = m_iId;
    // a frame too long and one too short, then the camera is back to normal
    fault.eKind = EEmuFault::LongFrame;
    fault.uSize = 16;
    AddFault(fault);
    EXPECT_EQ(CaptureOne().size(), uPadded + 16);
    fault.eKind = EEmuFault::ShortFrame;
    // The same fault object is added again with its size of 16, this time taken off the frame.
    // Each rule affects one frame, so the third capture has the normal size.
    AddFault(fault);
    EXPECT_EQ(CaptureOne().size(), uPadded - 16);
    EXPECT_EQ(CaptureOne().size(), uPadded);
    // a lost frame leaves a gap in the numbers
    fault.eKind = EEmuFault::DropFrame;
    // Lets the first frame pass and drops the second, which leaves numbers 0 and 2.
    fault.uSkip = 1;
    AddFault(fault);
    m_pCam->WriteFpga(14, 3);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    std::vector<uint32_t> vecNumbers;
    std::vector<uint8_t> vec;
    int iGot = 0;
    // Ends at the first read that fails, here the 10 ms time-out once the frames are used up.
    while (m_pCam->ReadImage(vec, int(uPadded), &iGot, 10) == 0) {
        CFrameMetaData meta;
        ASSERT_EQ(meta.Parse(vec.data(), unsigned(iGot)), 0);
        vecNumbers.push_back(meta.m_uiFrameNumber);
    }
    EXPECT_EQ(vecNumbers, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(GetCounters(m_iId)->uFramesDropped, 1u);
    // the camera disconnects part-way through a frame
    fault.eKind = EEmuFault::UnplugMidFrame;
    // Still 1 from the dropped frame; left so, the only frame of this capture would pass
    // untouched.
    fault.uSkip = 0;
    fault.uSize = 4096;
    AddFault(fault);
    m_pCam->WriteFpga(14, 1);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    EXPECT_EQ(m_pCam->ReadImage(vec, int(uPadded), &iGot), LIBUSB_ERROR_NO_DEVICE);
    // A failed transfer still reports the bytes that arrived before the camera vanished.
    EXPECT_EQ(iGot, 4096);
    EXPECT_FALSE(GetCameraInfo(m_iId)->bPlugged);
    uint32_t uWord = 0;
    EXPECT_EQ(m_pCam->VendorWord(0xF0, 0x82, &uWord), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_TRUE(Replug(m_iId));
    // The old handle belongs to the device that went away, so the camera is opened anew.
    CUsbCamera again("LV-1");
    EXPECT_TRUE(again.IsOpen());
}

TEST_F(CEmuBusTest, DemoHostsConfigureCaptureTimeAndNewFaultsFromTheEnvironment)
{
    ::setenv("OSTXEMU_CAMERAS", "GSENSE2020:serial=ENV-2,buffer=2,thermal=off,ambient=30,trigger=20000;TIME:scale=0.5",
             1);
    ::setenv("OSTXEMU_FAULTS", "DropFrame:count=1;LongFrame:size=32", 1);
    // Counts the cameras created; the TIME entry adds none.
    EXPECT_EQ(ConfigureFromEnvironment(), 1);
    ::unsetenv("OSTXEMU_CAMERAS");
    ::unsetenv("OSTXEMU_FAULTS");
    EXPECT_EQ(GetTimeScale(), 0.5);
    const int iId = ListCameras().at(0).iId;
    EXPECT_DOUBLE_EQ(GetLiveState(iId)->dblAmbientC, 30.0);
    SetManualTime(true);
    CUsbCamera cam("ENV-2");
    ASSERT_TRUE(cam.IsOpen());
    cam.WriteFpga(14, 0);
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    for (int i = 0; i < 5; ++i) {
        ProduceFrame(iId);
    }
    // one frame lost on the way, two more dropped for the two-frame buffer
    EXPECT_EQ(GetCounters(iId)->uFramesDropped, 3u);
    EXPECT_EQ(GetCounters(iId)->uFramesProduced, 2u);
    std::vector<uint8_t> vec;
    int iGot = 0;
    const uint32_t uPadded = (*ComputeFrameBytes(iId) + 15) / 16 * 16;
    ASSERT_EQ(cam.ReadImage(vec, int(uPadded) + 4096, &iGot), 0);
    EXPECT_EQ(uint32_t(iGot), uPadded + 32);
    // the trigger generator starts one frame per 20 ms event
    cam.WriteFpga(9, cam.ReadFpga(9) & ~1u);
    // Empties the image channel, so that the buffer has room again for the triggered frames.
    ASSERT_EQ(cam.Exchange({0x01, 0x0B}, 4).size(), 4u);
    cam.WriteFpga(9, cam.ReadFpga(9) | 2u | (1u << 31));
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    const uint64_t uFramesBefore = GetCounters(iId)->uFramesProduced;
    // 100 ms covers five trigger periods of 20000 us, yet no frame is read, so two fill the
    // buffer.
    AdvanceTime(iId, 100 * 1000000);
    EXPECT_EQ(GetCounters(iId)->uFramesProduced - uFramesBefore, 2u) << "the buffer holds two";
    EXPECT_GE(GetCounters(iId)->uTriggers, 4u);
    // without the model the cooler stays where it is
    AdvanceTime(iId, 100 * SECOND);
    // With the model on, an ambient of 30 would ask for 40 / 81.25, about 49 percent; the duty
    // stays at its power-on 40.
    EXPECT_DOUBLE_EQ(GetLiveState(iId)->dblCoolerC, -10.0);
    EXPECT_DOUBLE_EQ(GetLiveState(iId)->dblCoolerDutyPercent, 40.0);
    // cameras from the environment run in real time unless told otherwise
    RemoveAllCameras();
    ::setenv("OSTXEMU_CAMERAS", "IMX183", 1);
    EXPECT_EQ(ConfigureFromEnvironment(), 1);
    ::unsetenv("OSTXEMU_CAMERAS");
    // The earlier scale of 0.5 does not carry over to a configuration without a TIME entry.
    EXPECT_EQ(GetTimeScale(), 1.0);
}
