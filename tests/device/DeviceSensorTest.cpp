// Sensor configuration against the emulated camera: gain indices through the
// gain tables, the IMX183 sensor writes, black level encodings, modes, test
// images and electrically black pixels.
#include <functional>
#include <optional>

#include "device/CFPGADevice.h"
#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

// Opcode of a register write. The command is six bytes: opcode, register number, then the 32-bit
// value with its high byte first.
constexpr uint8_t kWrite = 0x62;

// Reads the emulated sensor's own register bank, so it shows what arrived behind the port, not
// just what was sent. An absent register yields 0xDEADBEEF, which matches no expected byte, so the
// comparison fails with a readable value.
uint32_t ImxSensor(int iId, uint32_t uiReg)
{
    return ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_IMX, uiReg).value_or(0xDEADBEEF);
}

}  // namespace

TEST(BlackLevelEncoding, KnownValues)
{
    // The encoding does not keep order: 10 encodes to 0xFFAA, above the 0x0124 of 100. Register
    // values must therefore be decoded before they are compared.
    EXPECT_EQ(CFPGADevice::BlackLevelValueToRegister2020(100), 0x0124u);
    EXPECT_EQ(CFPGADevice::BlackLevelValueToRegister2020(10), 0xFFAAu);
    EXPECT_EQ(CFPGADevice::BlackLevelValueToRegister4040(1000), 0x0DA8u);
    EXPECT_EQ(CFPGADevice::BlackLevelValueToRegister6060(500), 500u);
    uint32_t uiLow = 0;
    uint32_t uiHigh = 0;
    // The value is split at bit 8: the low byte 0x34 moves to bits 24 to 31 of the first word, and
    // the remaining 0x12 lands in the low bits of the second.
    CFPGADevice::BlackLevelValueToRegister400(0x1234, uiLow, uiHigh);
    EXPECT_EQ(uiLow, 0x34000000u);
    EXPECT_EQ(uiHigh, 0x12u);
}

TEST(BlackLevelEncoding, EveryFourteenBitValueRoundTrips)
{
    // ASSERT leaves the test at the first value that fails, so a broken encoding reports one line
    // instead of up to 16384.
    for (uint32_t v = 0; v < 0x4000; ++v) {
        ASSERT_EQ(CFPGADevice::BlackLevelRegisterToValue2020(CFPGADevice::BlackLevelValueToRegister2020(v)), v);
        ASSERT_EQ(CFPGADevice::BlackLevelRegisterToValue4040(CFPGADevice::BlackLevelValueToRegister4040(v)), v);
        // The 2020 and 4040 encodings have to fit 16 bits, the width of the register fields they
        // are shifted into. A wider result would spill into neighbouring settings.
        ASSERT_LE(CFPGADevice::BlackLevelValueToRegister2020(v), 0xFFFFu);
        ASSERT_LE(CFPGADevice::BlackLevelValueToRegister4040(v), 0xFFFFu);
        uint32_t uiLow = 0;
        uint32_t uiHigh = 0;
        uint32_t uiBack = 0;
        CFPGADevice::BlackLevelValueToRegister400(v, uiLow, uiHigh);
        CFPGADevice::BlackLevelRegisterToValue400(uiLow, uiHigh, uiBack);
        ASSERT_EQ(uiBack, v);
    }
}

// Holds one emulated camera and the device opened on it. Tests plant register values with SetFpga,
// call the device, and then check either the registers or the logged commands.
class DeviceSensor : public CEmuDeviceTest {
protected:
    // Replaces the current camera and device. The reference returned is good only until the next
    // OpenCamera call or a reset of m_pDevice, because both destroy the device behind it.
    CKROCamDevice& OpenCamera(const std::string& strProfile, std::optional<uint32_t> oVersion = {})
    {
        ostxemu::RemoveAllCameras();
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        config.oFpgaVersion = oVersion;
        m_iId = AddCamera(config);
        m_pDevice = Open(m_iId);
        // Opening a device causes traffic of its own. Clearing the log last lets tests demand an
        // empty log or an exact list of commands.
        ostxemu::ClearTraffic();
        return *m_pDevice;
    }

    // Changes the register inside the emulator without going through the device, so no write
    // command is logged. Tests that count write commands after planting a value depend on this.
    void SetFpga(uint32_t uiReg, uint32_t uiValue) const
    {
        ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, uiReg, uiValue);
    }

    // The words written to the sensor port, in order.
    std::vector<uint32_t> SensorPortWrites() const
    {
        // Keeps the six-byte writes to FPGA register 17 and drops all other traffic. In the
        // expected words the top byte is the value and the next one the sensor register:
        // 0xAB450081 puts 0xAB into register 0x45.
        std::vector<uint32_t> vecWords;
        for (const Bytes& command : Commands(m_iId))
            if (command.size() == 6 && command[0] == kWrite && command[1] == 17)
                vecWords.push_back(Be32(command, 2));
        return vecWords;
    }

    int m_iId = -1;
    std::unique_ptr<CKROCamDevice> m_pDevice;
};

TEST_F(DeviceSensor, BlackLevelPerSensor)
{
    // Each row gives the field as mask and shifted bits. The 16-bit fields start at bit 5 in
    // register 5 and at bit 3 in register 6, so 500 appears as 500 << 3 = 4000. The GSENSE400
    // spreads one 14-bit value over both registers, eight bits in the first and six in the second,
    // whichever channel is named.
    struct {
        const char* pszProfile;
        OSTXBLACKADJUSTCHAN eChan;
        uint32_t uiValue;
        uint32_t uiReg, uiMask, uiBits;
        uint32_t uiReg2, uiMask2, uiBits2;  // uiReg2 0: one register only
    } const cases[] = {
        {"GSENSE400", OSTX_BLACK_ADJUST_CHAN_HIGH, 0x1234, 5, 0xFF000000, 0x34000000, 6, 0x3F, 0x12},
        {"GSENSE400", OSTX_BLACK_ADJUST_CHAN_LOW, 0x0FFF, 5, 0xFF000000, 0xFF000000, 6, 0x3F, 0x0F},
        {"GSENSE2020", OSTX_BLACK_ADJUST_CHAN_LOW, 100, 5, 0x1FFFE0, 0x124 << 5, 0, 0, 0},
        {"GSENSE2020", OSTX_BLACK_ADJUST_CHAN_HIGH, 10, 6, 0x7FFF8, (0xFFAA << 3) & 0x7FFF8, 0, 0, 0},
        {"GSENSE4040", OSTX_BLACK_ADJUST_CHAN_LOW, 1000, 5, 0x1FFFE0, 0xDA8 << 5, 0, 0, 0},
        {"GSENSE6060", OSTX_BLACK_ADJUST_CHAN_HIGH, 500, 6, 0x7FFF8, 4000, 0, 0, 0},
    };
    // The pattern has ones and zeros inside and outside every field, so both a field that is not
    // cleared first and a damaged neighbour show up.
    constexpr uint32_t kOthers = 0x5A5A5A5A;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " channel " + std::to_string(c.eChan));
        CKROCamDevice& device = OpenCamera(c.pszProfile);
        SetFpga(5, kOthers);
        SetFpga(6, kOthers);
        ASSERT_GE(device.SetBlackLevelAdjust(c.eChan, c.uiValue), 0);
        // For the first row register 5 goes from 0x5A5A5A5A to 0x345A5A5A, and register 6 below
        // becomes 0x5A5A5A52.
        EXPECT_EQ(Fpga(m_iId, c.uiReg), (kOthers & ~c.uiMask) | c.uiBits);
        if (c.uiReg2 != 0) {
            EXPECT_EQ(Fpga(m_iId, c.uiReg2), (kOthers & ~c.uiMask2) | c.uiBits2);
        } else {
            // Where one register holds the whole value, the other one of the pair must keep its
            // pattern, or setting one channel would disturb the other.
            EXPECT_EQ(Fpga(m_iId, c.uiReg == 5 ? 6 : 5), kOthers);
        }
    }
    CKROCamDevice& imx = OpenCamera("IMX183");
    // Only the low eight bits of 0x1AB reach the sensor, in a single port write to register 0x45.
    ASSERT_GE(imx.SetBlackLevelAdjust(OSTX_BLACK_ADJUST_CHAN_HIGH, 0x1AB), 0);
    EXPECT_EQ(SensorPortWrites(), std::vector<uint32_t>{0xAB450081});
    EXPECT_EQ(ImxSensor(m_iId, 0x45), 0xABu);
}

TEST_F(DeviceSensor, GainIndexInItsRegisterField)
{
    // The GSENSE2020 and GSENSE4040 fields are six bits wide (0x3F << 14, 0x3F << 19), the
    // GSENSE400 ones three bits (7 << 18, 7 << 15). The rows with 63 and 7 fill their fields
    // completely.
    struct {
        const char* pszProfile;
        OSTXGAINTABLE eTable;
        uint32_t uiIndex;
        uint32_t uiReg, uiMask, uiShift;
    } const cases[] = {
        {"GSENSE2020", OSTX_GAIN_TABLE_LOW_CHANNEL, 5, 3, 0xFC000, 14},
        {"GSENSE2020", OSTX_GAIN_TABLE_HIGH_CHANNEL, 63, 163, 0x1F80000, 19},
        {"GSENSE4040", OSTX_GAIN_TABLE_LOW_CHANNEL, 1, 3, 0xFC000, 14},
        {"GSENSE400", OSTX_GAIN_TABLE_LOW_CHANNEL, 7, 7, 0x1C0000, 18},
        {"GSENSE400", OSTX_GAIN_TABLE_HIGH_CHANNEL, 3, 7, 0x38000, 15},
    };
    constexpr uint32_t kOthers = 0xA5A5A5A5;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " table " + std::to_string(c.eTable));
        CKROCamDevice& device = OpenCamera(c.pszProfile);
        SetFpga(c.uiReg, kOthers);
        ASSERT_GE(device.SetGainIndex(c.eTable, c.uiIndex), 0);
        // GSENSE400, low channel, index 7: 0xA5A5A5A5 loses bits 18 to 20 and gains 7 << 18,
        // giving 0xA5BDA5A5.
        EXPECT_EQ(Fpga(m_iId, c.uiReg), (kOthers & ~c.uiMask) | (c.uiIndex << c.uiShift));
        // Starts at a value no row uses, so a getter that leaves its output alone cannot pass.
        uint32_t uiIndex = 0xFF;
        ASSERT_GE(device.GetGainIndex(c.eTable, &uiIndex), 0);
        EXPECT_EQ(uiIndex, c.uiIndex);
        uint32_t uiReg = 0, uiShift = 0, uiMask = 0;
        // The static lookup must name the same register, shift and mask that the camera has just
        // shown in use. Its outputs come in the order register, shift, mask.
        CKROCamDevice::MapGainRegsByDeviceType(static_cast<OSTXDEVICETYPE>(device.GetDeviceType()), c.eTable, &uiReg,
                                               &uiShift, &uiMask);
        EXPECT_EQ(uiReg, c.uiReg);
        EXPECT_EQ(uiShift, c.uiShift);
        EXPECT_EQ(uiMask, c.uiMask);
    }
    // The IMX183 takes its index through the sensor port and cannot report it.
    CKROCamDevice& imx = OpenCamera("IMX183");
    ASSERT_GE(imx.SetGainIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, 2), 0);
    EXPECT_EQ(SensorPortWrites(), std::vector<uint32_t>{0x02110081});
    EXPECT_EQ(ImxSensor(m_iId, 0x11), 2u);
    ostxemu::ClearTraffic();
    // Starts at 9 so that the expected 0 can only come from the call, which reports success
    // without asking the camera.
    uint32_t uiIndex = 9;
    EXPECT_EQ(imx.GetGainIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, &uiIndex), 0);
    EXPECT_EQ(uiIndex, 0u);
    EXPECT_TRUE(Commands(m_iId).empty());
}

// An index the field cannot hold would select another gain: refused without
// traffic, as are gain settings on a camera opened without gain tables.
TEST_F(DeviceSensor, GainRefusals)
{
    // Each index lies beyond its field: six bits end at 63 and three bits at 7. For example, 64 <<
    // 14 is 0x100000, wholly outside the mask 0xFC000. The IMX183 already refuses 4.
    struct {
        const char* pszProfile;
        OSTXGAINTABLE eTable;
        uint32_t uiIndex;
    } const cases[] = {
        {"GSENSE2020", OSTX_GAIN_TABLE_LOW_CHANNEL, 64},
        {"GSENSE2020", OSTX_GAIN_TABLE_HIGH_CHANNEL, 0xFFFFFFFF},
        {"GSENSE400", OSTX_GAIN_TABLE_LOW_CHANNEL, 8},
        {"IMX183", OSTX_GAIN_TABLE_LOW_CHANNEL, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " index " + std::to_string(c.uiIndex));
        CKROCamDevice& device = OpenCamera(c.pszProfile);
        EXPECT_LT(device.SetGainIndex(c.eTable, c.uiIndex), 0);
        EXPECT_TRUE(Commands(m_iId).empty());
    }
    // Opened only to have an emulated camera whose record can be taken. This device is closed
    // again before the engineering one opens the same camera.
    OpenCamera("GSENSE2020");
    CKROCamDevice engineering;
    device_info_t record = RecordOf(m_iId);
    m_pDevice.reset();
    ASSERT_TRUE(engineering.OpenNewDeviceENG(&record, 0x200));
    // Drops the commands of the engineering open, so the empty log at the end speaks for the four
    // refused calls alone.
    ostxemu::ClearTraffic();
    uint32_t uiIndex = 0;
    gain_value_t table[4]{};
    EXPECT_EQ(engineering.SetGainIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, 1), -1);
    EXPECT_EQ(engineering.GetGainIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, &uiIndex), -1);
    EXPECT_EQ(engineering.GetGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, table, 4), -1);
    // The count has no error value here: no tables means zero settings, while the three calls
    // above return -1.
    EXPECT_EQ(engineering.GetGainSettingsNum(OSTX_GAIN_TABLE_LOW_CHANNEL), 0);
    EXPECT_TRUE(Commands(m_iId).empty());
}

TEST_F(DeviceSensor, AnalogGainIsTwoSensorWritesOnTheImx183Only)
{
    CKROCamDevice& imx = OpenCamera("IMX183");
    ASSERT_GE(imx.SetAnalogGain(0x123), 0);
    // The gain is wider than a sensor register, so 0x123 goes out as 0x23 to register 0x09 and
    // then 0x01 to register 0x0A. The comparison fixes that order, low byte first.
    EXPECT_EQ(SensorPortWrites(), (std::vector<uint32_t>{0x23090081, 0x010A0081}));
    EXPECT_EQ(ImxSensor(m_iId, 0x09), 0x23u);
    EXPECT_EQ(ImxSensor(m_iId, 0x0A), 0x01u);
    // This replaces the device, so the imx reference above must not be used from here on.
    CKROCamDevice& gsense = OpenCamera("GSENSE2020");
    EXPECT_EQ(gsense.SetAnalogGain(0x123), -1);
    EXPECT_TRUE(Commands(m_iId).empty());
}

// The FPGA's generator is two bits of register 12; the IMX183's own patterns
// are sensor registers 0x3B and 0x3C.
TEST_F(DeviceSensor, TestImages)
{
    // In register 12 bit 1 switches the generator on and bit 2 selects type 0. The type bit is
    // written even when switching off, hence 0x4 for off with type 0. On the IMX183, switching off
    // zeroes both sensor registers, and the FPGA types 0 and 1 are refused.
    struct {
        const char* pszProfile;
        bool bOn;
        int iType;
        int32_t iResult;
        uint32_t uiReg12Bits;                 // GSENSE: bits 1 and 2
        std::vector<uint32_t> vecSensorPort;  // IMX183
    } const cases[] = {
        {"GSENSE2020", true, 0, 0, 0x6, {}},
        {"GSENSE2020", true, 1, 0, 0x2, {}},
        {"GSENSE2020", false, 1, 0, 0x0, {}},
        {"GSENSE2020", false, 0, 0, 0x4, {}},
        {"IMX183", true, 2, 0, 0, {0x113B0081, 0x0A3C0081}},
        {"IMX183", true, 3, 0, 0, {0x113B0081, 0x0B3C0081}},
        {"IMX183", true, 7, 0, 0, {0x113B0081, 0x033C0081}},
        {"IMX183", false, 5, 0, 0, {0x003B0081, 0x003C0081}},
        {"IMX183", true, 1, -1, 0, {}},
        {"IMX183", true, 0, -1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + (c.bOn ? " on " : " off ") + std::to_string(c.iType));
        CKROCamDevice& device = OpenCamera(c.pszProfile);
        // Plants the opposite of both expected bits, so each has to be changed by the call: an
        // expected 0x2 starts from 0x10000004. Bit 28 stands for settings that must survive.
        SetFpga(12, 0x10000006 & ~c.uiReg12Bits);
        ostxemu::ClearTraffic();
        const int32_t iResult = device.SetTestImageEnable(c.bOn, static_cast<OSTXTESTIMAGETYPE>(c.iType));
        if (c.iResult < 0) {
            EXPECT_EQ(iResult, c.iResult);
            EXPECT_TRUE(Commands(m_iId).empty());
            continue;
        }
        EXPECT_GE(iResult, 0);
        bool bOn = false;
        OSTXTESTIMAGETYPE eType = OSTX_TEST_IMAGE_FPGA_1;
        ASSERT_GE(device.GetTestImageEnable(&bOn, &eType), 0);
        if (std::string(c.pszProfile) == "IMX183") {
            EXPECT_EQ(SensorPortWrites(), c.vecSensorPort);
            // Register 12 was planted with both generator bits set for these rows, yet the answer
            // must be off: the IMX183 reading does not come from that register.
            EXPECT_FALSE(bOn);
            continue;
        }
        EXPECT_EQ(Fpga(m_iId, 12), 0x10000000u | c.uiReg12Bits);
        EXPECT_EQ(bOn, c.bOn);
        EXPECT_EQ(eType, (c.uiReg12Bits & 4) ? OSTX_TEST_IMAGE_FPGA_0 : OSTX_TEST_IMAGE_FPGA_1);
    }
}

TEST_F(DeviceSensor, ModeFlags)
{
    CKROCamDevice& device = OpenCamera("GSENSE6060");
    // The lambdas hold the device by reference, so the camera must not be reopened while this
    // table is in use. A null setter marks a flag that is only read.
    const struct {
        const char* pszName;
        uint32_t uiReg, uiBit;
        std::function<int32_t(bool*)> get;
        std::function<int32_t(bool)> set;
    } cases[] = {
        {"HDR", 10, 1u << 27, [&](bool* p) { return device.GetHDREnable(p); }, nullptr},
        {"high gain only", 9, 1u << 14, [&](bool* p) { return device.GetHighGainOnlyMode(p); },
         [&](bool b) { return device.SetHighGainOnlyMode(b); }},
        {"back side illuminated", 10, 1u << 29, [&](bool* p) { return device.IsBackSideIlluminated(p); }, nullptr},
        {"electrically black pixels", 79, 1u << 31, [&](bool* p) { return device.GetElectricallyBlackPixelEnable(p); },
         [&](bool b) { return device.SetElectricallyBlackPixelEnable(b); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Bits 12 and 20, which none of the tested flags uses.
        const uint32_t uiOthers = 0x00101000;
        for (const bool bOn : {true, false}) {
            if (c.set) {
                // With a setter the register starts in the opposite state, so a call that does
                // nothing fails. Without one the wanted state is planted and only the getter is
                // tested.
                SetFpga(c.uiReg, bOn ? uiOthers : uiOthers | c.uiBit);
                ASSERT_GE(c.set(bOn), 0);
            } else {
                SetFpga(c.uiReg, bOn ? uiOthers | c.uiBit : uiOthers);
            }
            EXPECT_EQ(Fpga(m_iId, c.uiReg), bOn ? uiOthers | c.uiBit : uiOthers);
            bool bRead = false;
            ASSERT_GE(c.get(&bRead), 0);
            EXPECT_EQ(bRead, bOn);
        }
    }
    // The CMS mode is a GSENSE2020 flag; other sensors answer without reading.
    ostxemu::ClearTraffic();
    // Starts true so that the false below shows the output was written.
    bool bCms = true;
    EXPECT_EQ(device.DoGetCMSMode(bCms), 0);
    EXPECT_FALSE(bCms);
    EXPECT_TRUE(Commands(m_iId).empty());
}

TEST_F(DeviceSensor, ElectricallyBlackPixelsOnTheGsense6060Only)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    // Starts true because the refused getter must still clear its output, not leave the caller
    // with an old value.
    bool bOn = true;
    EXPECT_EQ(device.SetElectricallyBlackPixelEnable(true), -1);
    EXPECT_EQ(device.GetElectricallyBlackPixelEnable(&bOn), -1);
    EXPECT_FALSE(bOn);
    bool bCms = false;
    SetFpga(9, 1u << 17);
    EXPECT_GE(device.DoGetCMSMode(bCms), 0);
    EXPECT_TRUE(bCms);
    // Neither the refused setter nor the two getters may write. Reads are allowed, since the CMS
    // flag comes from bit 17 of register 9.
    EXPECT_EQ(CountCommand(m_iId, {kWrite}), 0u);
}

// Older GSENSE400 FPGAs count the exposure twice in HDR, so a mode change
// that switches HDR rescales register 15 to keep the exposure time.
TEST_F(DeviceSensor, ModeChangeKeepsTheGsense400ExposureTime)
{
    // Below version 16 the count is halved when HDR comes on and doubled when it goes off, so 1000
    // becomes 500 and then 1000 again. From 16 on it stays as it is.
    struct {
        uint32_t uiVersion;
        uint32_t uiAfterHdrOn, uiAfterHdrOff;
    } const cases[] = {
        {15, 500, 1000},
        {16, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uiVersion);
        CKROCamDevice& device = OpenCamera("GSENSE400", c.uiVersion);
        // Puts HDR into a known state before the count is planted. Done the other way round, this
        // switch could itself rescale the 1000.
        ASSERT_GE(device.SetMode(1), 0);  // STD: HDR off
        SetFpga(15, 1000);
        ostxemu::ClearTraffic();
        ASSERT_GE(device.SetMode(0), 0);  // HDR on
        EXPECT_EQ(CountCommand(m_iId, {0x01, 0x05, 0, 0, 0, 0}), 1u);
        EXPECT_EQ(Fpga(m_iId, 15), c.uiAfterHdrOn);
        // Selecting the same mode again must not halve the count a second time, which would leave
        // 250 for version 15.
        ASSERT_GE(device.SetMode(0), 0);  // no change: no rescale
        EXPECT_EQ(Fpga(m_iId, 15), c.uiAfterHdrOn);
        ASSERT_GE(device.SetMode(1), 0);
        EXPECT_EQ(Fpga(m_iId, 15), c.uiAfterHdrOff);
    }
}
