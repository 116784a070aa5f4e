// The Control entry points against emulated cameras: the register writes each
// setter sends, what each getter decodes, the calls refused before any
// traffic, the trace lines, the cooler, fan and GPS as the camera lives them,
// and the shutter's two-second rule over every camera of the process.

#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CApiTraceLog.h"
#include "tests/support/CEmuCameraTest.h"

using namespace ostxtest;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An FPGA write is six bytes: this one, the register, four of value.
constexpr uint8_t s_ucFpgaWrite = 0x62;
// A controller write is four bytes: this one, two of address, one of value.
constexpr uint8_t s_ucControllerWrite = 0xC4;
constexpr uint32_t s_uiFpga = ostxemu::EMU_BANK_FPGA;
constexpr uint32_t s_uiController = ostxemu::EMU_BANK_8051;
constexpr uint64_t s_uiSecondNs = 1'000'000'000;

// A register of a bank and its value, as set up or as written on the wire.
struct SReg {
    uint32_t uiBank;
    uint32_t uiReg;
    uint32_t uiValue;
    // Lets EXPECT_EQ compare two lists of writes, order included.
    bool operator==(const SReg&) const = default;
};

// Google Test prints a mismatch with this. std::hex stays on in the stream, so it is set back, or
// the next register number would come out in hex.
std::ostream& operator<<(std::ostream& out, const SReg& reg)
{
    return out << (reg.uiBank == s_uiFpga ? "fpga " : "controller ") << reg.uiReg << " = 0x" << std::hex << reg.uiValue
               << std::dec;
}

// The outputs of a call as text, or its failure.
template <class... T>
std::string Text(int32_t iResult, T... outputs)
{
    // Each output is followed by a blank, the last one too, so the expected texts end in one: two
    // delays give "4660 43981 ".
    std::ostringstream out;
    // A failure goes in front of the outputs, so a failed getter cannot match a text that holds
    // values alone.
    if (iResult < 0)
        out << "failed " << iResult << " ";
    ((out << outputs << " "), ...);
    return out.str();
}

// Register 9 with every bit set but this one (and the run bit, which would
// start a capture): a getter of the bit must see only its own.
constexpr uint32_t AllControlBitsBut(uint32_t uiBit)
{
    // For bit 13 this is 0xFFFFDFFE.
    return ~(1u << uiBit) & ~1u;
}

// One argument gives both the name and the function of a row. The lambda has no captures, so a row
// can use h and constants but no local of the test.
#define OSTX_CALL(expr) #expr, [](int32_t h) { return expr; }

class CtrlSettings : public CEmuCameraTest, public CBothConnections {
protected:
    void SetUp() override
    {
        CEmuCameraTest::SetUp();
        m_log.emplace("ostx_e2e_ctrl");
        ASSERT_TRUE(m_log->IsReady());
    }
    void TearDown() override
    {
        // Ends the log before the base class cleans up, the reverse of the order in SetUp.
        m_log.reset();
        CEmuCameraTest::TearDown();
    }

    // A small camera with fixed temperature readings, open through the API.
    int32_t OpenCamera(const std::string& strProfile = "GSENSE2020", bool bThermalModel = false)
    {
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        config.bThermalModel = bThermalModel;
        m_iId = AddCamera(Connection(), config);
        return m_iHandle = Open(Serial(m_iId));
    }
    void Set(const SReg& reg) const { ASSERT_TRUE(ostxemu::WriteRegister(m_iId, reg.uiBank, reg.uiReg, reg.uiValue)); }
    uint32_t Get(uint32_t uiBank, uint32_t uiReg) const
    {
        return ostxemu::ReadRegister(m_iId, uiBank, uiReg).value_or(0xDEADBEEF);
    }

    // The register writes among the commands the camera received since the mark.
    std::vector<SReg> WritesSince(size_t uiMark) const
    {
        // Picks out the two kinds of write by length and first byte, in the order received; other
        // commands are passed over. 62 09 00 00 20 80 becomes FPGA register 9 = 0x2080, and C4 00
        // 41 EC becomes controller register 0x41 = 0xEC, the high address byte first. The length
        // is tested before the bytes are used, so a short command is not read past its end.
        std::vector<SReg> vecWrites;
        const std::vector<Bytes> vecCommands = Commands(m_iId);
        for (size_t i = uiMark; i < vecCommands.size(); ++i) {
            const Bytes& cmd = vecCommands[i];
            if (cmd.size() == 6 && cmd[0] == s_ucFpgaWrite)
                vecWrites.push_back({s_uiFpga, cmd[1], Be32(cmd, 2)});
            else if (cmd.size() == 4 && cmd[0] == s_ucControllerWrite)
                vecWrites.push_back({s_uiController, uint32_t(cmd[1]) << 8 | cmd[2], cmd[3]});
        }
        return vecWrites;
    }
    // An index into the command list: WritesSince starts from it, and two equal marks mean that
    // nothing was sent in between.
    size_t Mark() const { return Commands(m_iId).size(); }

    // Uses the lines up: the next call returns what was logged after this one.
    std::string NewLogText() { return m_log->NewLines(); }

    int m_iId = -1;
    int32_t m_iHandle = -1;
    // Optional, so the log can start after the base set-up and end before the base tear-down.
    std::optional<CApiTraceLog> m_log;
};

// What only a USB camera shows: the adapter's items refused, and the trace
// lines of calls that end on a USB read.
class UsbCtrlSettings : public CtrlSettings {};

}  // namespace

OSTX_TEST_BOTH_CONNECTIONS(CtrlSettings);
INSTANTIATE_TEST_SUITE_P(Usb, UsbCtrlSettings, testing::Values(OSTX_CONNECTION_USB), ostxtest::ConnectionName);

TEST_P(CtrlSettings, SettersSendTheirRegisterWrites)
{
    ASSERT_GE(OpenCamera(), 0);
    const struct {
        const char* pszCall;
        std::function<int32_t(int32_t)> set;
        std::vector<SReg> vecBefore;
        std::vector<SReg> vecWrites;
    } cases[] = {
        {OSTX_CALL(OSTXCtrl_SetBurstModeEnable(h, true)), {{s_uiFpga, 9, 0x2080}}, {{s_uiFpga, 9, 0x80}}},
        {OSTX_CALL(OSTXCtrl_SetBurstModeEnable(h, false)), {{s_uiFpga, 9, 0x80}}, {{s_uiFpga, 9, 0x2080}}},
        {OSTX_CALL(OSTXCtrl_SetSensorTemperatureReadEnable(h, true)), {{s_uiFpga, 9, 0x80}}, {{s_uiFpga, 9, 0x400080}}},
        {OSTX_CALL(OSTXCtrl_SetSensorTemperatureReadEnable(h, false)),
         {{s_uiFpga, 9, 0x400080}},
         {{s_uiFpga, 9, 0x80}}},
        {OSTX_CALL(OSTXCtrl_SetIlluminationOn(h, true)), {{s_uiFpga, 9, 0x2000}}, {{s_uiFpga, 9, 0x2400}}},
        {OSTX_CALL(OSTXCtrl_SetIlluminationOn(h, false)), {{s_uiFpga, 9, 0x2400}}, {{s_uiFpga, 9, 0x2000}}},
        {OSTX_CALL(OSTXCtrl_SetLED(h, true)), {{s_uiFpga, 9, 0x2000}}, {{s_uiFpga, 9, 0x2080}}},
        {OSTX_CALL(OSTXCtrl_SetLED(h, false)), {{s_uiFpga, 9, 0x2080}}, {{s_uiFpga, 9, 0x2000}}},
        {OSTX_CALL(OSTXCtrl_SetShutterOverride(h, true)), {{s_uiFpga, 9, 0x2000}}, {{s_uiFpga, 9, 0x2100}}},
        {OSTX_CALL(OSTXCtrl_SetShutterOverride(h, false)), {{s_uiFpga, 9, 0x2300}}, {{s_uiFpga, 9, 0x2200}}},
        {OSTX_CALL(OSTXCtrl_SetShutterOpen(h, false)), {{s_uiFpga, 9, 0x2300}}, {{s_uiFpga, 9, 0x2100}}},
        {OSTX_CALL(OSTXCtrl_SetIlluminationDelay(h, 0x1234, 0xABCD)), {}, {{s_uiFpga, 55, 0xABCD1234}}},
        {OSTX_CALL(OSTXCtrl_SetIlluminationDelay(h, 0xFFFF, 0)), {}, {{s_uiFpga, 55, 0xFFFF}}},
        {OSTX_CALL(OSTXCtrl_SetLEDDuration(h, 500)), {}, {{s_uiFpga, 60, 500}}},
        {OSTX_CALL(OSTXCtrl_SetFanEnable(h, true)), {}, {{s_uiController, 0x42, 1}}},
        {OSTX_CALL(OSTXCtrl_SetFanEnable(h, false)), {}, {{s_uiController, 0x42, 0}}},
        // percent to 0..255, rounded; more than 100 % counts as 100 %
        {OSTX_CALL(OSTXCtrl_SetHeaterPower(h, 150)), {}, {{s_uiController, 0x44, 255}}},
        {OSTX_CALL(OSTXCtrl_SetHeaterPower(h, 100)), {}, {{s_uiController, 0x44, 255}}},
        {OSTX_CALL(OSTXCtrl_SetHeaterPower(h, 50)), {}, {{s_uiController, 0x44, 128}}},
        {OSTX_CALL(OSTXCtrl_SetHeaterPower(h, 1)), {}, {{s_uiController, 0x44, 3}}},
        {OSTX_CALL(OSTXCtrl_SetHeaterPower(h, 0)), {}, {{s_uiController, 0x44, 0}}},
        // 1/256 degrees, truncated toward zero; the high byte first
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, -20.0)),
         {},
         {{s_uiController, 0x41, 0xEC}, {s_uiController, 0x40, 0x00}}},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, -0.5)),
         {},
         {{s_uiController, 0x41, 0xFF}, {s_uiController, 0x40, 0x80}}},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, 25.25)),
         {},
         {{s_uiController, 0x41, 0x19}, {s_uiController, 0x40, 0x40}}},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, -0.003)),
         {},
         {{s_uiController, 0x41, 0x00}, {s_uiController, 0x40, 0x00}}},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, -128.0)),
         {},
         {{s_uiController, 0x41, 0x80}, {s_uiController, 0x40, 0x00}}},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, 127.999)),
         {},
         {{s_uiController, 0x41, 0x7F}, {s_uiController, 0x40, 0xFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCall);
        for (const SReg& reg : c.vecBefore)
            Set(reg);
        const size_t uiMark = Mark();
        EXPECT_EQ(c.set(m_iHandle), 0);
        EXPECT_EQ(WritesSince(uiMark), c.vecWrites);
        for (const SReg& reg : c.vecWrites)
            EXPECT_EQ(Get(reg.uiBank, reg.uiReg), reg.uiValue);
    }
}

TEST_P(CtrlSettings, GettersDecodeTheCameraState)
{
    ASSERT_GE(OpenCamera(), 0);
    auto flag = [](int32_t (*pGet)(int32_t, bool*)) {
        return [pGet](int32_t h) {
            bool bOn = false;
            const int32_t iResult = pGet(h, &bOn);
            return Text(iResult, bOn);
        };
    };
    const auto temperatures = [](int32_t h) {
        double dblAmbient = 0, dblBase = 0, dblCooler = 0;
        const int32_t iResult = OSTXCtrl_GetTemperatures(h, &dblAmbient, &dblBase, &dblCooler);
        return Text(iResult, dblAmbient, dblBase, dblCooler);
    };
    const auto delays = [](int32_t h) {
        uint32_t uiOn = 0, uiOff = 0;
        const int32_t iResult = OSTXCtrl_GetIlluminationDelay(h, &uiOn, &uiOff);
        return Text(iResult, uiOn, uiOff);
    };
    const auto word = [](int32_t (*pGet)(int32_t, uint32_t*)) {
        return [pGet](int32_t h) {
            uint32_t uiValue = 0x5A5A;
            const int32_t iResult = pGet(h, &uiValue);
            return Text(iResult, uiValue);
        };
    };
    const auto setPoint = [](int32_t h) {
        double dblValue = 0;
        const int32_t iResult = OSTXCtrl_GetTemperatureSetPoint(h, &dblValue);
        return Text(iResult, dblValue);
    };
    const struct {
        const char* pszCall;
        std::function<std::string(int32_t)> get;
        std::vector<SReg> vecState;
        std::string strExpected;
    } cases[] = {
        {"GetBurstModeEnable", flag(OSTXCtrl_GetBurstModeEnable), {{s_uiFpga, 9, AllControlBitsBut(13)}}, "1 "},
        {"GetBurstModeEnable", flag(OSTXCtrl_GetBurstModeEnable), {{s_uiFpga, 9, 1u << 13}}, "0 "},
        {"GetSensorTemperatureReadEnable",
         flag(OSTXCtrl_GetSensorTemperatureReadEnable),
         {{s_uiFpga, 9, 1u << 22}},
         "1 "},
        {"GetSensorTemperatureReadEnable",
         flag(OSTXCtrl_GetSensorTemperatureReadEnable),
         {{s_uiFpga, 9, AllControlBitsBut(22)}},
         "0 "},
        {"GetIlluminationOn", flag(OSTXCtrl_GetIlluminationOn), {{s_uiFpga, 9, 1u << 10}}, "1 "},
        {"GetIlluminationOn", flag(OSTXCtrl_GetIlluminationOn), {{s_uiFpga, 9, AllControlBitsBut(10)}}, "0 "},
        {"GetLED", flag(OSTXCtrl_GetLED), {{s_uiFpga, 9, 1u << 7}}, "1 "},
        {"GetLED", flag(OSTXCtrl_GetLED), {{s_uiFpga, 9, AllControlBitsBut(7)}}, "0 "},
        {"GetShutterOverride", flag(OSTXCtrl_GetShutterOverride), {{s_uiFpga, 9, 1u << 8}}, "1 "},
        {"GetShutterOverride", flag(OSTXCtrl_GetShutterOverride), {{s_uiFpga, 9, AllControlBitsBut(8)}}, "0 "},
        {"GetShutterOpen", flag(OSTXCtrl_GetShutterOpen), {{s_uiFpga, 9, 1u << 9}}, "1 "},
        {"GetShutterOpen", flag(OSTXCtrl_GetShutterOpen), {{s_uiFpga, 9, AllControlBitsBut(9)}}, "0 "},
        {"GetFanEnable", flag(OSTXCtrl_GetFanEnable), {{s_uiController, 0x42, 7}}, "1 "},
        {"GetFanEnable", flag(OSTXCtrl_GetFanEnable), {{s_uiController, 0x42, 0}}, "0 "},
        {"GetIlluminationDelay", delays, {{s_uiFpga, 55, 0xABCD1234}}, "4660 43981 "},
        {"GetLEDDuration", word(OSTXCtrl_GetLEDDuration), {{s_uiFpga, 60, 500}}, "500 "},
        // 0..255 to percent, rounded
        {"GetHeaterPower", word(OSTXCtrl_GetHeaterPower), {{s_uiController, 0x44, 2}}, "1 "},
        {"GetHeaterPower", word(OSTXCtrl_GetHeaterPower), {{s_uiController, 0x44, 128}}, "50 "},
        {"GetHeaterPower", word(OSTXCtrl_GetHeaterPower), {{s_uiController, 0x44, 255}}, "100 "},
        // registers 4 (high) and 5 (low) in 1/256 percent, rounded
        {"GetCoolerDutyCycle",
         word(OSTXCtrl_GetCoolerDutyCycle),
         {{s_uiController, 4, 0x28}, {s_uiController, 5, 0x80}},
         "41 "},
        {"GetCoolerDutyCycle",
         word(OSTXCtrl_GetCoolerDutyCycle),
         {{s_uiController, 4, 0x28}, {s_uiController, 5, 0x7F}},
         "40 "},
        // the low byte first, signed, 1/256 degrees
        {"GetTemperatureSetPoint", setPoint, {{s_uiController, 0x40, 0x80}, {s_uiController, 0x41, 0xFF}}, "-0.5 "},
        {"GetTemperatures",
         temperatures,
         {{s_uiController, 6, 0x80},
          {s_uiController, 7, 0x16},
          {s_uiController, 2, 0x40},
          {s_uiController, 3, 0x19},
          {s_uiController, 0, 0xC0},
          {s_uiController, 1, 0xF5}},
         "22.5 25.25 -10.25 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCall + std::string(" with ") + testing::PrintToString(c.vecState));
        for (const SReg& reg : c.vecState)
            Set(reg);
        EXPECT_EQ(c.get(m_iHandle), c.strExpected);
    }
}

TEST_P(CtrlSettings, SensorTemperatureIsSampledBySignAndMagnitude)
{
    ASSERT_GE(OpenCamera(), 0);
    ASSERT_EQ(OSTXCtrl_SetSensorTemperatureReadEnable(m_iHandle, true), 0);
    for (const auto& [uiSample, iExpected] :
         {std::pair{0x8019u, -25}, {0x0019u, 25}, {0x0000u, 0}, {0xFFFFu, -32767}}) {
        SCOPED_TRACE(uiSample);
        ASSERT_TRUE(ostxemu::SetSensorTemperatureRaw(m_iId, uint16_t(uiSample)));
        const size_t uiMark = Mark();
        int32_t iTemp = 0x5A5A;
        EXPECT_EQ(OSTXCtrl_GetSensorTemperature(m_iHandle, &iTemp), ReadDone());
        EXPECT_EQ(iTemp, iExpected);
        // the sample is taken on a pulse of register 9 bit 6
        const uint32_t uiControl = Get(s_uiFpga, 9);
        EXPECT_EQ(WritesSince(uiMark), (std::vector<SReg>{{s_uiFpga, 9, uiControl | 0x40}, {s_uiFpga, 9, uiControl}}));
    }
}

TEST_P(CtrlSettings, RefusedCallsSendNothing)
{
    ASSERT_GE(OpenCamera(), 0);
    const struct {
        const char* pszCall;
        std::function<int32_t(int32_t)> call;
        bool bUsbOnly = false;  // a fibre camera behind the newer adapter has it
    } cases[] = {
        // values the camera's registers cannot hold
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, 128.0))},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, -128.01))},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, 1e300))},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, std::nan("")))},
        {OSTX_CALL(OSTXCtrl_SetTemperatureSetPoint(h, -INFINITY))},
        {OSTX_CALL(OSTXCtrl_SetIlluminationDelay(h, 0x10000, 0))},
        {OSTX_CALL(OSTXCtrl_SetIlluminationDelay(h, 0, 0x10000))},
        // settings this camera does not have: a GSENSE2020 over USB
        {OSTX_CALL(OSTXCtrl_SetElectricallyBlackPixelEnable(h, true))},
        {OSTX_CALL(OSTXCtrl_SetCameraBufferBypass(h, true, true)), true},
        // null outputs
        {OSTX_CALL(OSTXCtrl_GetBurstModeEnable(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetCameraBufferBypass(h, nullptr, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetElectricallyBlackPixelEnable(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetCoolerDutyCycle(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetTemperatures(h, nullptr, nullptr, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetTemperatureSetPoint(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetSensorTemperature(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetSensorTemperatureReadEnable(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetFanEnable(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetHeaterPower(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetIlluminationDelay(h, nullptr, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetIlluminationOn(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetLED(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetLEDDuration(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetShutterOpen(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetShutterOverride(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetGPSState(h, nullptr))},
        {OSTX_CALL(OSTXCtrl_GetPCIETemperatures(h, nullptr, nullptr))},
    };
    for (const auto& c : cases) {
        if (c.bUsbOnly && OnFibre())
            continue;
        SCOPED_TRACE(c.pszCall);
        const size_t uiMark = Mark();
        EXPECT_EQ(c.call(m_iHandle), -1);
        EXPECT_EQ(Mark(), uiMark) << "no traffic";
    }
    EXPECT_EQ(Get(s_uiController, 0x40), 0x00u);  // the power-on set point, -10 degrees, stayed
    EXPECT_EQ(Get(s_uiController, 0x41), 0xF6u);
}

TEST_P(UsbCtrlSettings, SettingsOfOtherCamerasAndTheAdapterAreRefused)
{
    // The host adapter's items need a fibre connection: over USB, or without any
    // adapter on this machine, they fail with outputs cleared.
    ASSERT_GE(OpenCamera(), 0);
    bool bCamera = true, bHost = true;
    EXPECT_EQ(OSTXCtrl_GetCameraBufferBypass(m_iHandle, &bCamera, &bHost), -1);
    EXPECT_FALSE(bCamera);
    EXPECT_FALSE(bHost);
    double dblFirst = 1.5, dblSecond = 2.5;
    EXPECT_EQ(OSTXCtrl_GetPCIETemperatures(m_iHandle, &dblFirst, &dblSecond), -1);
    EXPECT_EQ(OSTXCtrl_GetPCIETemperatures(-1, &dblFirst, &dblSecond), -1);
    EXPECT_EQ(dblFirst, 1.5);
    bool bOn = true;
    EXPECT_EQ(OSTXCtrl_GetElectricallyBlackPixelEnable(m_iHandle, &bOn), -1);
    EXPECT_FALSE(bOn);

    // The GSENSE6060 has electrically black pixels: register 79 bit 31.
    ASSERT_GE(OpenCamera("GSENSE6060"), 0);
    Set({s_uiFpga, 79, 0x1234});
    EXPECT_EQ(OSTXCtrl_SetElectricallyBlackPixelEnable(m_iHandle, true), 0);
    EXPECT_EQ(Get(s_uiFpga, 79), 0x80001234u);
    EXPECT_EQ(OSTXCtrl_GetElectricallyBlackPixelEnable(m_iHandle, &bOn), 0);
    EXPECT_TRUE(bOn);
    EXPECT_EQ(OSTXCtrl_SetElectricallyBlackPixelEnable(m_iHandle, false), 0);
    EXPECT_EQ(Get(s_uiFpga, 79), 0x1234u);
}

TEST_P(CtrlSettings, CoolerFanAndGpsAsTheCameraLivesThem)
{
    ostxemu::SetManualTime(true);
    ASSERT_GE(OpenCamera("GSENSE2020", true), 0);
    auto expectReadings = [&] {
        const ostxemu::EmuLiveState live = *ostxemu::GetLiveState(m_iId);
        double dblAmbient = 0, dblBase = 0, dblCooler = 0, dblSetPoint = 0;
        uint32_t uiDuty = 0;
        EXPECT_EQ(OSTXCtrl_GetTemperatures(m_iHandle, &dblAmbient, &dblBase, &dblCooler), ReadDone());
        EXPECT_EQ(OSTXCtrl_GetTemperatureSetPoint(m_iHandle, &dblSetPoint), ReadDone());
        EXPECT_EQ(OSTXCtrl_GetCoolerDutyCycle(m_iHandle, &uiDuty), ReadDone());
        // the controller holds 1/256 degrees
        EXPECT_NEAR(dblAmbient, live.dblAmbientC, 1.0 / 256);
        EXPECT_NEAR(dblBase, live.dblBaseC, 1.0 / 256);
        EXPECT_NEAR(dblCooler, live.dblCoolerC, 1.0 / 256);
        EXPECT_NEAR(dblSetPoint, live.dblSetPointC, 1.0 / 256);
        EXPECT_NEAR(uiDuty, live.dblCoolerDutyPercent, 0.5 + 1.0 / 256);
        return dblCooler;
    };
    bool bFan = false;
    ASSERT_EQ(OSTXCtrl_GetFanEnable(m_iHandle, &bFan), ReadDone());
    EXPECT_TRUE(bFan) << "the fan runs from power-on";
    expectReadings();

    // Pulling down to -20 runs the cooler at full duty; without the fan it warms up.
    ASSERT_EQ(OSTXCtrl_SetTemperatureSetPoint(m_iHandle, -20.0), 0);
    ASSERT_TRUE(ostxemu::AdvanceTime(m_iId, 4 * s_uiSecondNs));
    uint32_t uiDuty = 0;
    ASSERT_EQ(OSTXCtrl_GetCoolerDutyCycle(m_iHandle, &uiDuty), ReadDone());
    EXPECT_EQ(uiDuty, 100u);
    EXPECT_NEAR(expectReadings(), -14.0, 0.01);
    ASSERT_TRUE(ostxemu::AdvanceTime(m_iId, 10 * s_uiSecondNs));
    EXPECT_NEAR(expectReadings(), -20.0, 0.01);
    ASSERT_EQ(OSTXCtrl_SetFanEnable(m_iHandle, false), 0);
    EXPECT_FALSE(ostxemu::GetLiveState(m_iId)->bFan);
    ASSERT_TRUE(ostxemu::AdvanceTime(m_iId, 5 * s_uiSecondNs));
    EXPECT_NEAR(expectReadings(), -15.0, 0.01);
    ASSERT_EQ(OSTXCtrl_GetFanEnable(m_iHandle, &bFan), ReadDone());
    EXPECT_FALSE(bFan);

    // The heater is stored; the GPS word is the receiver's.
    ASSERT_EQ(OSTXCtrl_SetHeaterPower(m_iHandle, 40), 0);
    EXPECT_EQ(ostxemu::GetLiveState(m_iId)->uHeaterPower, 102u);
    for (const auto& [bLocked, bError, bAntenna] : {std::tuple{true, false, true}, {false, true, false}}) {
        ASSERT_TRUE(ostxemu::SetGps(m_iId, bLocked, bError, bAntenna));
        uint32_t uiState = 0x5A5A;
        EXPECT_EQ(OSTXCtrl_GetGPSState(m_iHandle, &uiState), ReadDone());
        EXPECT_EQ(uiState, ostxemu::GetLiveState(m_iId)->uGpsWord);
    }

    // A cut answer carries no state word: a failure, the output as it was.
    // (Over fibre an answer comes in whole dwords, so no cut shows.)
    if (!OnFibre()) {
        ostxemu::EmuFault cut;
        cut.eKind = ostxemu::EEmuFault::ShortResponse;
        cut.iCamera = m_iId;
        cut.vecCommand = {0x02, 0x1A};
        cut.uSize = 3;
        ostxemu::AddFault(cut);
        uint32_t uiState = 0x5A5A;
        EXPECT_EQ(OSTXCtrl_GetGPSState(m_iHandle, &uiState), -1);
        EXPECT_EQ(uiState, 0x5A5Au);
    }

    // A failed temperature sensor reads -128 degrees.
    ostxemu::EmuFault fault;
    fault.eKind = ostxemu::EEmuFault::TemperatureSensorFail;
    fault.iCamera = m_iId;
    fault.iCount = -1;
    ostxemu::AddFault(fault);
    double dblAmbient = 0, dblBase = 0, dblCooler = 0;
    ASSERT_EQ(OSTXCtrl_GetTemperatures(m_iHandle, &dblAmbient, &dblBase, &dblCooler), ReadDone());
    EXPECT_EQ(dblCooler, -128.0);
    EXPECT_EQ(dblBase, -128.0);
}

TEST_P(CtrlSettings, OutputsReachTheCamera)
{
    if (OnFibre())  // the USB run opened a shutter just before: openings stay 2 s apart
        std::this_thread::sleep_for(2100ms);
    ASSERT_GE(OpenCamera(), 0);
    ASSERT_EQ(OSTXCtrl_SetShutterOverride(m_iHandle, true), 0);
    ASSERT_EQ(OSTXCtrl_SetShutterOpen(m_iHandle, true), 0);
    ASSERT_EQ(OSTXCtrl_SetIlluminationOn(m_iHandle, true), 0);
    ASSERT_EQ(OSTXCtrl_SetIlluminationDelay(m_iHandle, 12, 34), 0);
    ASSERT_EQ(OSTXCtrl_SetLED(m_iHandle, true), 0);
    ASSERT_EQ(OSTXCtrl_SetLEDDuration(m_iHandle, 250), 0);
    ASSERT_EQ(OSTXCtrl_SetBurstModeEnable(m_iHandle, false), 0);
    const ostxemu::EmuLiveState live = *ostxemu::GetLiveState(m_iId);
    EXPECT_TRUE(live.bShutterOverride);
    EXPECT_TRUE(live.bShutterOpen);
    EXPECT_TRUE(live.bIlluminationOn);
    EXPECT_EQ(live.uIlluminationOnDelay, 12u);
    EXPECT_EQ(live.uIlluminationOffDelay, 34u);
    EXPECT_TRUE(live.bLedOn);
    EXPECT_EQ(live.uLedDuration, 250u);
    EXPECT_FALSE(live.bBurst);
    uint32_t uiDuration = 0;
    EXPECT_EQ(OSTXCtrl_GetLEDDuration(m_iHandle, &uiDuration), ReadDone());
    EXPECT_EQ(uiDuration, 250u);
}

TEST_P(UsbCtrlSettings, TraceLines)
{
    ASSERT_GE(OpenCamera(), 0);
    char szHandle[16];
    std::snprintf(szHandle, sizeof szHandle, "0x%x", unsigned(m_iHandle));
    const std::string h = szHandle;
    Set({s_uiFpga, 9, 0x402280});  // burst off, LED, shutter open, sensor temperature reading
    Set({s_uiFpga, 55, 0x00220011});
    Set({s_uiController, 0x44, 255});
    ASSERT_TRUE(ostxemu::SetSensorTemperatureRaw(m_iId, 0x19));
    bool bFlag = false, bOther = false;
    uint32_t uiValue = 0, uiOther = 0;
    double dblA = 0, dblB = 0, dblC = 0;
    int32_t iValue = 0;
    const struct {
        std::function<int32_t()> call;
        std::vector<std::string> vecLines;
    } cases[] = {
        {[&] { return OSTXCtrl_SetBurstModeEnable(m_iHandle, true); },
         {"OSTXCtrl_SetBurstModeEnable: ENTERED: iHandle= " + h,
          "OSTXCtrl_SetBurstModeEnable: LEAVING: iResult= 0, bEnable= true"}},
        {[&] { return OSTXCtrl_GetBurstModeEnable(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetBurstModeEnable: ENTERED: iHandle= " + h,
          "OSTXCtrl_GetBurstModeEnable: LEAVING: iResult= 0, pEnable= true"}},
        {[&] { return OSTXCtrl_SetCameraBufferBypass(m_iHandle, true, false); },
         {"OSTXCtrl_SetCameraBufferBypass: ENTERED: iHandle= " + h +
              ", bCameraBypassEnable= true, bHostBypassEnable= false",
          "OSTXCtrl_SetCameraBufferBypass: LEAVING: iHandle= " + h + ", iResult= -1"}},
        {[&] { return OSTXCtrl_GetCameraBufferBypass(m_iHandle, &bFlag, &bOther); },
         {"OSTXCtrl_GetCameraBufferBypass: LEAVING: iHandle= " + h +
          ", *pCameraBypassEnable= false, *pHostBypassEnable= false, iResult= -1"}},
        {[&] { return OSTXCtrl_SetElectricallyBlackPixelEnable(m_iHandle, true); },
         {"OSTXCtrl_SetElectricallyBlackPixelEnable: ENTERED: iHandle= " + h + ", bEnable= true",
          "OSTXCtrl_SetElectricallyBlackPixelEnable: LEAVING: iHandle= " + h + ", iResult= -1"}},
        {[&] { return OSTXCtrl_GetElectricallyBlackPixelEnable(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetElectricallyBlackPixelEnable: LEAVING: iHandle= " + h + ", *pEnable= false, iResult= -1"}},
        {[&] { return OSTXCtrl_SetTemperatureSetPoint(m_iHandle, -12.5); },
         {"OSTXCtrl_SetTemperatureSetPoint: ENTERED: dblSetPoint= -12.500000",
          "OSTXCtrl_SetTemperatureSetPoint: LEAVING: iHandle= " + h + ", iResult= 0"}},
        {[&] { return OSTXCtrl_GetTemperatureSetPoint(m_iHandle, &dblA); },
         {"OSTXCtrl_GetTemperatureSetPoint: ENTERED: iHandle= " + h,
          "OSTXCtrl_GetTemperatureSetPoint: LEAVING: iHandle= " + h + ", *pSetPoint= -12.500000, iResult= 0"}},
        {[&] { return OSTXCtrl_GetTemperatures(m_iHandle, &dblA, &dblB, &dblC); },
         {"OSTXCtrl_GetTemperatures: LEAVING: iHandle= " + h +
          ", *pAmbientTemp= 22.500000, *pBaseTemp= 25.000000, *pCoolerTemp= -10.000000, iResult= 0"}},
        {[&] { return OSTXCtrl_GetCoolerDutyCycle(m_iHandle, &uiValue); },
         {"OSTXCtrl_GetCoolerDutyCycle: LEAVING: iHandle= " + h + ", pDutyCycle= 0x28"}},
        {[&] { return OSTXCtrl_GetSensorTemperature(m_iHandle, &iValue); },
         {"OSTXCtrl_GetSensorTemperature: LEAVING: iHandle= " + h + ", *pTemp= 0x19, iResult= 0"}},
        {[&] { return OSTXCtrl_SetSensorTemperatureReadEnable(m_iHandle, false); },
         {"OSTXCtrl_SetSensorTemperatureReadEnable: ENTERED: bEnable= false"}},
        {[&] { return OSTXCtrl_GetSensorTemperatureReadEnable(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetSensorTemperatureReadEnable: LEAVING: iHandle= " + h + ", *pEnable= false, iResult= 0"}},
        {[&] { return OSTXCtrl_SetFanEnable(m_iHandle, true); },
         {"OSTXCtrl_SetFanEnable: ENTERED: iHandle= " + h + ", bOn= true"}},
        {[&] { return OSTXCtrl_GetFanEnable(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetFanEnable: LEAVING: iHandle= " + h + ", *pOn= true, iResult= 0"}},
        {[&] { return OSTXCtrl_GetHeaterPower(m_iHandle, &uiValue); },
         {"OSTXCtrl_GetHeaterPower: LEAVING: iHandle= " + h + ", *pPwrPercentage= 0x64, iResult= 0"}},
        {[&] { return OSTXCtrl_SetHeaterPower(m_iHandle, 20); },
         {"OSTXCtrl_SetHeaterPower: ENTERED: iHandle= " + h + ", uiPwrPercentage= 0x14"}},
        {[&] { return OSTXCtrl_GetIlluminationDelay(m_iHandle, &uiValue, &uiOther); },
         {"OSTXCtrl_GetIlluminationDelay: LEAVING: iHandle= " + h +
          ", *pOnDelay= 0x11,, *pOffDelay= 0x22, iResult= 0"}},
        {[&] { return OSTXCtrl_SetIlluminationDelay(m_iHandle, 0x30, 0x40); },
         {"OSTXCtrl_SetIlluminationDelay: ENTERED: iHandle= " + h + ", uiOnDelay= 0x30, uiOffDelay= 0x40"}},
        {[&] { return OSTXCtrl_SetIlluminationOn(m_iHandle, true); },
         {"OSTXCtrl_SetIlluminationOn: ENTERED: bOn= true"}},
        {[&] { return OSTXCtrl_GetIlluminationOn(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetIlluminationOn: LEAVING: iHandle= " + h + ", *pOn= true, iResult= 0"}},
        {[&] { return OSTXCtrl_SetLED(m_iHandle, false); }, {"OSTXCtrl_SetLED: ENTERED: bOn= false"}},
        {[&] { return OSTXCtrl_GetLED(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetLED: LEAVING: iHandle= " + h + ", *pOn= false, iResult= 0"}},
        {[&] { return OSTXCtrl_SetLEDDuration(m_iHandle, 0x20); },
         {"OSTXCtrl_SetLEDDuration: ENTERED: uiDuration= 0x20"}},
        {[&] { return OSTXCtrl_GetLEDDuration(m_iHandle, &uiValue); },
         {"OSTXCtrl_GetLEDDuration: LEAVING: iHandle= " + h + ",*pDurationUsec= 0x20, iResult= 0"}},
        {[&] { return OSTXCtrl_SetShutterOverride(m_iHandle, true); },
         {"OSTXCtrl_SetShutterOverride: ENTERED: bOpen=true",
          "OSTXCtrl_SetShutterOverride: LEAVING: iHandle= " + h + ", iResult= 0"}},
        {[&] { return OSTXCtrl_GetShutterOverride(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetShutterOverride: LEAVING: iHandle= " + h + ", *pOverride= true, iResult= 0"}},
        {[&] { return OSTXCtrl_SetShutterOpen(m_iHandle, false); }, {"OSTXCtrl_SetShutterOpen: ENTERED: bOpen=false"}},
        {[&] { return OSTXCtrl_GetShutterOpen(m_iHandle, &bFlag); },
         {"OSTXCtrl_GetShutterOpen: LEAVING: iHandle= " + h + ", *pOpen= false, iResult= 0"}},
        {[&] { return OSTXCtrl_GetGPSState(m_iHandle, &uiValue); },
         {"OSTXCtrl_GetGPSState: LEAVING: iHandle= " + h + ", *pState= 0x0, iResult= 0"}},
    };
    NewLogText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vecLines.front());
        c.call();
        const std::string strLog = NewLogText();
        for (const std::string& strLine : c.vecLines)
            EXPECT_NE(strLog.find(", TRACE, " + strLine + "\n"), std::string::npos) << strLog;
    }
    // The adapter's temperatures are read without a trace.
    OSTXCtrl_GetPCIETemperatures(m_iHandle, &dblA, &dblB);
    EXPECT_EQ(NewLogText().find("OSTXCtrl_GetPCIETemperatures"), std::string::npos);
}

// ---- The shutter's two-second rule ----------------------------------------------
// It runs on the host's clock, which no emulated camera can move: these tests
// wait for it, with a margin of half a second or more on every side of the
// two-second line.

// Two USB cameras of one process (run after the settings, which open shutters too).
class ShutterRule : public CtrlSettings {
protected:
    void SetUp() override
    {
        CtrlSettings::SetUp();
        std::this_thread::sleep_for(2100ms);  // clear of the openings of earlier tests
        for (const char* pszSerial : {"SHUT-A", "SHUT-B"}) {
            m_aiIds[m_vecHandles.size()] = AddCamera("GSENSE2020", pszSerial);
            m_vecHandles.push_back(Open(pszSerial));
            ASSERT_GE(m_vecHandles.back(), 0);
        }
        NewLogText();
    }
    bool IsOpen(int iCamera) const { return (Fpga(m_aiIds[iCamera], 9) & 0x200) != 0; }
    // Whether a refusal was logged since the last look.
    bool Refused()
    {
        return NewLogText().find(", ERROR, OSTXCtrl_SetShutterOpen: Shutter Open interval ") != std::string::npos;
    }

    // Shares its index with m_vecHandles. m_iId and m_iHandle of the base class stay at -1, as
    // OpenCamera is not called.
    int m_aiIds[2] = {-1, -1};
    std::vector<int32_t> m_vecHandles;
};

INSTANTIATE_TEST_SUITE_P(Usb, ShutterRule, testing::Values(OSTX_CONNECTION_USB), ostxtest::ConnectionName);

TEST_P(ShutterRule, OpeningsOfAnyCameraStayTwoSecondsApart)
{
    const int32_t hA = m_vecHandles[0], hB = m_vecHandles[1];
    EXPECT_EQ(OSTXCtrl_SetShutterOpen(hA, true), 0);
    EXPECT_TRUE(IsOpen(0));
    EXPECT_FALSE(Refused());
    // Another camera at once: refused, logged, and nothing sent to it.
    const size_t uiCommandsB = Commands(m_aiIds[1]).size();
    EXPECT_EQ(OSTXCtrl_SetShutterOpen(hB, true), -1);
    EXPECT_EQ(Commands(m_aiIds[1]).size(), uiCommandsB);
    EXPECT_FALSE(IsOpen(1));
    const std::string strLog = NewLogText();
    EXPECT_NE(strLog.find(", ERROR, OSTXCtrl_SetShutterOpen: Shutter Open interval "), std::string::npos);
    EXPECT_NE(strLog.find(" ms too short. Min is 2000 ms.\n"), std::string::npos);
    EXPECT_NE(strLog.find("OSTXCtrl_SetShutterOpen: LEAVING: iHandle= "), std::string::npos);
    // Closing is never refused and does not count as an attempt.
    EXPECT_EQ(OSTXCtrl_SetShutterOpen(hA, false), 0);
    EXPECT_FALSE(IsOpen(0));

    // 1.5 s after the last attempt: still refused, and the refusal starts the interval again,
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(OSTXCtrl_SetShutterOpen(hA, true), -1);
    EXPECT_TRUE(Refused());
    // so that 2.5 s after the last accepted opening it is refused once more.
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(OSTXCtrl_SetShutterOpen(hB, true), -1);
    EXPECT_TRUE(Refused());
    // Two seconds without an attempt: accepted.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(OSTXCtrl_SetShutterOpen(hB, true), 0);
    EXPECT_TRUE(IsOpen(1));
    EXPECT_FALSE(Refused());
}

TEST_P(ShutterRule, TwoThreadsOpeningAtOnceOpenOneShutter)
{
    std::barrier start(2);
    int32_t aiResults[2] = {1, 1};
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < 2; ++i)
        vecThreads.emplace_back([&, i] {
            start.arrive_and_wait();
            aiResults[i] = OSTXCtrl_SetShutterOpen(m_vecHandles[i], true);
        });
    for (std::thread& thread : vecThreads)
        thread.join();
    EXPECT_EQ(std::min(aiResults[0], aiResults[1]), -1);
    EXPECT_EQ(std::max(aiResults[0], aiResults[1]), 0);
    EXPECT_NE(IsOpen(0), IsOpen(1));
}
