// The sensor settings through the OSTX entry points: what each setter writes
// into the camera's registers, what each getter decodes, the binning table
// and the modes of every profile, and the calls refused before any traffic.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/CEmuCameraTest.h"
#include "tests/support/WithIntEnums.h"

using namespace ostxtest;

namespace {

constexpr uint8_t s_uiFpgaWrite = 0x62;  // command byte of an FPGA register write

class SensorSettings : public CEmuCameraTest, public CBothConnections {
protected:
    // The camera of the profile, opened on first use.
    int32_t Camera(const std::string& strProfile)
    {
        auto it = m_cameras.find(strProfile);
        if (it == m_cameras.end() && OnFibre()) {
            // The host driver serves one adapter at a time.
            for (const auto& [strName, camera] : m_cameras)
                OSTXCam_Close(camera.iHandle);
            m_cameras.clear();
        }
        if (it == m_cameras.end()) {
            const int iId = AddCamera(Connection(), strProfile);
            it = m_cameras.emplace(strProfile, SCamera{iId, Open(Serial(iId))}).first;
        }
        EXPECT_GE(it->second.iHandle, 0) << strProfile;
        m_iId = it->second.iId;
        return it->second.iHandle;
    }
    void SetFpga(uint32_t uiReg, uint32_t uiValue)
    {
        ASSERT_TRUE(ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, uiReg, uiValue));
    }
    size_t WritesOf(uint32_t uiReg) const { return CountCommand(m_iId, {s_uiFpgaWrite, uint8_t(uiReg)}); }
    size_t Traffic() const { return Commands(m_iId).size(); }

    struct SCamera {
        int iId;
        int32_t iHandle;
    };
    std::map<std::string, SCamera> m_cameras;
    int m_iId = -1;  // of the camera last named
};

// The outputs of a call as text, or its failure.
template <class... T>
std::string Text(int32_t iResult, T... outputs)
{
    // A failure is put in front of the outputs, which are appended either way, so a getter that
    // fails cannot match an expected text made of values alone. A result of 0 or more leaves no
    // trace: 0 with the flags false and true gives "0 1 ", including the trailing space.
    std::string str = iResult < 0 ? "failed " + std::to_string(iResult) + " " : std::string();
    ((str += std::to_string(outputs) + " "), ...);
    return str;
}

// Expands to two neighbouring initializers of an SCase: the call's source text for the trace, and
// a lambda that makes the call. The lambda captures nothing, so the expression may use only h,
// constants and objects with static storage.
#define OSTX_CALL(expr) #expr, [](int32_t h) { return expr; }

}  // namespace

OSTX_TEST_BOTH_CONNECTIONS(SensorSettings);

TEST_P(SensorSettings, SettersWriteTheirFieldAndNoOtherBit)
{
    struct SCase {
        const char* pszProfile;
        const char* pszCall;
        std::function<int32_t(int32_t)> set;
        uint32_t uiReg;
        uint32_t uiBackground;
        uint32_t uiMask;
        uint32_t uiField;  // the masked bits afterwards
    };
    const SCase cases[] = {
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetScanDirection(h, true, false)), 7, 0x5A5A5A5A, 0x1004, 0x1004},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetScanDirection(h, false, true)), 7, 0xA5A5A5A5, 0x1004, 0},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetScanDirection(h, true, true)), 7, 0xA5A5A5A5, 0x1004, 0x1000},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetTrainingEnable(h, true)), 9, 0x4000, 0x10, 0x10},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetTrainingEnable(h, false)), 9, 0x8010, 0x10, 0},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetHighGainOnlyEnable(h, true)), 9, 0x8010, 0x4000, 0x4000},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetHighGainOnlyEnable(h, false)), 9, 0xC000, 0x4000, 0},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetBlackSunAdjust(h, 5)), 4, 0xA5A5A5A5, 0x1F80, 0x280},
        // Bits above the six of the adjustment are dropped.
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetBlackSunAdjust(h, 0x45)), 4, 0x5A5A5A5A, 0x1F80, 0x280},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetBlackSunAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_HIGH, 63)), 165, 0x5A5A5A5A,
         0x1F80, 0x1F80},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetBlackSunAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_LOW, 1)), 4, 0xA5A5A5A5,
         0x1F80, 0x80},
        {"GSENSE400", OSTX_CALL(OSTXSensor_SetBlackSunAdjust(h, 0x7F)), 5, 0xA5A5A5A5, 0x3F, 0x3F},
        {"GSENSE400", OSTX_CALL(OSTXSensor_SetBlackSunAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_HIGH, 9)), 5, 0x5A5A5A5A, 0x3F,
         9},
        {"GSENSE400", OSTX_CALL(OSTXSensor_SetBlackLevelAdjust(h, 0x12AB)), 5, 0x5A5A5A5A, 0xFF000000, 0xAB000000},
        {"GSENSE400", OSTX_CALL(OSTXSensor_SetBlackLevelAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_HIGH, 0x12AB)), 6,
         0x5A5A5A5A, 0x3F, 0x12},
        {"GSENSE6060", OSTX_CALL(OSTXSensor_SetSamplesPerPixel(h, OSTX_PIXEL_SAMPLES_2)), 61, 0xA5A5A5A5, 0x3, 2},
        {"GSENSE6060", OSTX_CALL(OSTXSensor_SetSamplesPerPixel(h, OSTX_PIXEL_SAMPLES_0)), 61, 0x5A5A5A5A, 0x3, 0},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_SetBinning(h, 2, 2)), 10, 0x0000000B, 0x7F80000, 0x1100000},
        {"GSENSE6060", OSTX_CALL(OSTXSensor_SetBinning(h, 3, 5)), 243, 0x00010001, 0xFFFFFFFF, 0x00050003},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + ": " + c.pszCall);
        const int32_t iHandle = Camera(c.pszProfile);
        SetFpga(c.uiReg, c.uiBackground);
        const size_t uiWrites = WritesOf(c.uiReg);
        EXPECT_EQ(c.set(iHandle), 0);
        EXPECT_EQ(WritesOf(c.uiReg), uiWrites + 1) << "one write of the register on the wire";
        const uint32_t uiAfter = Fpga(m_iId, c.uiReg);
        EXPECT_EQ(uiAfter & c.uiMask, c.uiField);
        EXPECT_EQ(uiAfter & ~c.uiMask, c.uiBackground & ~c.uiMask);
    }
}

TEST_P(SensorSettings, GettersDecodeTheirFields)
{
    struct SCase {
        const char* pszProfile;
        std::vector<std::pair<uint32_t, uint32_t>> registers;
        const char* pszCall;
        std::function<std::string(int32_t)> get;
        std::string strExpected;
    };
    auto scan = [](int32_t h) {
        bool bH = true, bV = true;
        const int32_t iResult = OSTXSensor_GetScanDirection(h, &bH, &bV);
        return Text(iResult, bH, bV);
    };
    auto flag = [](int32_t (*pGet)(int32_t, bool*)) {
        return [pGet](int32_t h) {
            bool bOn = false;
            const int32_t iResult = pGet(h, &bOn);
            return Text(iResult, bOn);
        };
    };
    auto word = [](int32_t (*pGet)(int32_t, uint32_t*)) {
        return [pGet](int32_t h) {
            uint32_t uiValue = 0xDEAD;
            const int32_t iResult = pGet(h, &uiValue);
            return Text(iResult, uiValue);
        };
    };
    auto channel = [](int32_t (*pGet)(int32_t, OSTXBLACKADJUSTCHAN, uint32_t*), int32_t iChan) {
        return [pGet, iChan](int32_t h) {
            uint32_t uiValue = 0xDEAD;
            const int32_t iResult = WithIntEnums(pGet)(h, iChan, &uiValue);
            return Text(iResult, uiValue);
        };
    };
    auto samples = [](int32_t h) {
        OSTXPIXELSAMPLES eSamples = OSTX_PIXEL_SAMPLES_1;
        const int32_t iResult = OSTXSensor_GetSamplesPerPixel(h, &eSamples);
        return Text(iResult, int(eSamples));
    };
    auto binning = [](int32_t h) {
        uint32_t uiX = 0, uiY = 0;
        const int32_t iResult = OSTXSensor_GetBinning(h, &uiX, &uiY);
        return Text(iResult, uiX, uiY);
    };
    const auto high = OSTX_BLACK_ADJUST_CHAN_HIGH;
    const SCase cases[] = {
        {"GSENSE4040", {{7, 0}}, "scan of 0: vertical inverted", scan, "0 1 "},
        {"GSENSE4040", {{7, ~0u}}, "scan of all bits: horizontal inverted", scan, "1 0 "},
        {"GSENSE4040", {{7, 0x1000}}, "scan of bit 12", scan, "1 1 "},
        {"GSENSE4040", {{9, 0x10}}, "training", flag(OSTXSensor_GetTrainingEnable), "1 "},
        {"GSENSE4040", {{9, ~0x10u}}, "training off", flag(OSTXSensor_GetTrainingEnable), "0 "},
        {"GSENSE4040", {{10, 0x08000000}}, "HDR", flag(OSTXSensor_GetHDREnable), "1 "},
        {"GSENSE4040", {{10, ~0x08000000u}}, "HDR off", flag(OSTXSensor_GetHDREnable), "0 "},
        {"GSENSE4040", {{9, 0x4000}}, "high gain only", flag(OSTXSensor_GetHighGainOnlyEnable), "1 "},
        {"GSENSE4040", {{10, (2u << 19) | (4u << 23)}}, "binning", binning, "2 4 "},
        {"GSENSE6060", {{243, 0x00040002}}, "binning of the GSENSE6060", binning, "2 4 "},
        {"GSENSE6060", {{61, 0xFFFFFFFE}}, "samples per pixel", samples, "2 "},
        {"GSENSE4040", {{61, 0xFFFFFFFE}}, "samples per pixel without them", samples, "0 "},
        {"GSENSE4040", {{4, 0xFFFFE07F | (5u << 7)}}, "black sun", word(OSTXSensor_GetBlackSunAdjust), "5 "},
        {"GSENSE4040",
         {{165, 0x3Fu << 7}},
         "black sun, high channel",
         channel(OSTXSensor_GetBlackSunAdjustEx, high),
         "63 "},
        {"GSENSE2020", {{4, 9u << 7}}, "black sun of the GSENSE2020", word(OSTXSensor_GetBlackSunAdjust), "9 "},
        {"GSENSE400", {{5, 0xFFFFFFE7}}, "black sun of the GSENSE400", word(OSTXSensor_GetBlackSunAdjust), "39 "},
        {"GSENSE400",
         {{5, 0xAB00003F}, {6, 0xFFFFFF12}},
         "black level of the GSENSE400",
         word(OSTXSensor_GetBlackLevelAdjust),
         "4779 "},
        {"GSENSE400",
         {{5, 0xAB00003F}, {6, 0xFFFFFF12}},
         "black level of the GSENSE400, any channel",
         channel(OSTXSensor_GetBlackLevelAdjustEx, 7),
         "4779 "},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + ": " + c.pszCall);
        const int32_t iHandle = Camera(c.pszProfile);
        for (const auto& [uiReg, uiValue] : c.registers)
            SetFpga(uiReg, uiValue);
        EXPECT_EQ(c.get(iHandle), c.strExpected);
    }
}

TEST_P(SensorSettings, BlackLevelsRoundTripThroughTheirEncodings)
{
    struct SCase {
        const char* pszProfile;
        OSTXBLACKADJUSTCHAN eChan;
        uint32_t uiReg;
        uint32_t uiMask;
    };
    const SCase cases[] = {
        {"GSENSE4040", OSTX_BLACK_ADJUST_CHAN_LOW, 5, 0xFFFFu << 5},
        {"GSENSE4040", OSTX_BLACK_ADJUST_CHAN_HIGH, 6, 0xFFFFu << 3},
        {"GSENSE6060", OSTX_BLACK_ADJUST_CHAN_LOW, 5, 0xFFFFu << 5},
        {"GSENSE6060", OSTX_BLACK_ADJUST_CHAN_HIGH, 6, 0xFFFFu << 3},
        {"GSENSE400", OSTX_BLACK_ADJUST_CHAN_HIGH, 5, 0xFF000000},
    };
    for (const SCase& c : cases) {
        for (const uint32_t uiValue : {0u, 10u, 1000u, 0x3FFFu}) {
            SCOPED_TRACE(std::string(c.pszProfile) + " channel " + std::to_string(c.eChan) + ": " +
                         std::to_string(uiValue));
            const int32_t iHandle = Camera(c.pszProfile);
            SetFpga(c.uiReg, 0x5A5A5A5A);
            EXPECT_TRUE(Done(OSTXSensor_SetBlackLevelAdjustEx(iHandle, c.eChan, uiValue)));
            EXPECT_EQ(Fpga(m_iId, c.uiReg) & ~c.uiMask, 0x5A5A5A5Au & ~c.uiMask);
            uint32_t uiRead = 0xDEAD;
            EXPECT_TRUE(Done(OSTXSensor_GetBlackLevelAdjustEx(iHandle, c.eChan, &uiRead)));
            EXPECT_EQ(uiRead, uiValue);
        }
    }
    // The GSENSE2020's plain read decodes its own encoding, its channel reads
    // the GSENSE4040's.
    const int32_t iHandle = Camera("GSENSE2020");
    EXPECT_EQ(OSTXSensor_SetBlackLevelAdjust(iHandle, 10), 0);
    uint32_t uiPlain = 0, uiChannel = 0;
    EXPECT_TRUE(Done(OSTXSensor_GetBlackLevelAdjust(iHandle, &uiPlain)));
    EXPECT_TRUE(Done(OSTXSensor_GetBlackLevelAdjustEx(iHandle, OSTX_BLACK_ADJUST_CHAN_LOW, &uiChannel)));
    EXPECT_EQ(uiPlain, 10u);
    EXPECT_EQ(uiChannel, 106u);
}

TEST_P(SensorSettings, CallsTheCameraCannotServeAreRefusedWithoutTraffic)
{
    struct SCase {
        const char* pszProfile;
        const char* pszCall;
        std::function<int32_t(int32_t)> call;
        int32_t iExpected;
    };
    static gain_value_t s_gains[64];
    static uint32_t s_uiWord;
    static bool s_bFlag;
    static sensor_mode_t s_mode;
    const SCase cases[] = {
        {"GSENSE6060", OSTX_CALL(WithIntEnums(&OSTXSensor_SetSamplesPerPixel)(h, 3)), -1},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetSamplesPerPixel(h, OSTX_PIXEL_SAMPLES_1)), 0},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetReadoutConfiguration(h, OSTX_SENS_READ_QUADRANT_2)), 0},
        {"GSENSE4040", OSTX_CALL(OSTXSensor_SetAnalogGain(h, 100)), -1},
        {"GSENSE4040", OSTX_CALL(WithIntEnums(&OSTXSensor_GetBlackLevelAdjustEx)(h, 2, &s_uiWord)), -1},
        {"GSENSE4040", OSTX_CALL(WithIntEnums(&OSTXSensor_SetBlackSunAdjustEx)(h, 2, 1)), -1},
        {"GSENSE4040", OSTX_CALL(WithIntEnums(&OSTXSensor_GetBlackSunAdjustEx)(h, 2, &s_uiWord)), -1},
        {"GSENSE4040", OSTX_CALL(WithIntEnums(&OSTXSensor_SetBlackLevelAdjustEx)(h, 2, 1)), -1},
        {"GSENSE400", OSTX_CALL(WithIntEnums(&OSTXSensor_SetBlackLevelAdjustEx)(h, -1, 1)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_SetBlackSunAdjust(h, 1)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_SetBlackSunAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_LOW, 1)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetBlackSunAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_LOW, &s_uiWord)), -1},
        {"GSENSE6060", OSTX_CALL(OSTXSensor_GetBlackSunAdjust(h, &s_uiWord)), -1},
        {"IMX183", OSTX_CALL(OSTXSensor_GetBlackLevelAdjust(h, &s_uiWord)), -1},
        {"IMX183", OSTX_CALL(OSTXSensor_GetBlackLevelAdjustEx(h, OSTX_BLACK_ADJUST_CHAN_LOW, &s_uiWord)), -1},
        // Binnings the camera's table does not list.
        {"GSENSE2020", OSTX_CALL(OSTXSensor_SetBinning(h, 3, 3)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_SetBinning(h, 2, 4)), -1},
        {"GSENSE400", OSTX_CALL(OSTXSensor_SetBinning(h, 2, 2)), -1},
        {"GSENSE6060", OSTX_CALL(OSTXSensor_SetBinning(h, 0, 1)), -1},
        {"GSENSE2020", OSTX_CALL(WithIntEnums(&OSTXSensor_GetGainTable)(h, 2, s_gains, &s_uiWord)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetMode(h, 0xFFFFFFFF, &s_mode)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetMode(h, 0, nullptr)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetHDREnable(h, nullptr)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetHighGainOnlyEnable(h, nullptr)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetScanDirection(h, &s_bFlag, nullptr)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetTrainingEnable(h, nullptr)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetBinning(h, nullptr, &s_uiWord)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetModeCount(h, &s_uiWord, nullptr)), -1},
        {"GSENSE2020", OSTX_CALL(OSTXSensor_GetBlackLevelAdjust(h, nullptr)), -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + ": " + c.pszCall);
        const int32_t iHandle = Camera(c.pszProfile);
        const size_t uiTraffic = Traffic();
        s_uiWord = 64;
        EXPECT_EQ(c.call(iHandle), c.iExpected);
        EXPECT_EQ(Traffic(), uiTraffic);
    }
    // A camera without the black sun adjustment reports 0.
    s_uiWord = 7;
    EXPECT_EQ(OSTXSensor_GetBlackSunAdjust(Camera("GSENSE6060"), &s_uiWord), -1);
    EXPECT_EQ(s_uiWord, 0u);
}

TEST_P(SensorSettings, BinningTableOfEveryProfile)
{
    const std::pair<const char*, std::vector<uint32_t>> tables[] = {
        {"GSENSE400", {}},
        {"GSENSE2020", {0x00010001, 0x00020002, 0x00040004}},
        {"GSENSE4040", {0x00020002, 0x00040004}},
        {"GSENSE6060", {0xFFFFFFFF}},
        {"IMX183", {0x00020002, 0x00030003}},
        {"FTM", {}},
    };
    for (const auto& [pszProfile, vecEntries] : tables) {
        SCOPED_TRACE(pszProfile);
        const int32_t iHandle = Camera(pszProfile);
        const uint32_t uiBytes = static_cast<uint32_t>(vecEntries.size() * 4);
        std::vector<uint32_t> vecTable(8, 0xDEADBEEF);
        uint32_t uiSize = 32;
        EXPECT_EQ(OSTXSensor_GetBinningTable(iHandle, reinterpret_cast<uint8_t*>(vecTable.data()), &uiSize), 0);
        EXPECT_EQ(uiSize, uiBytes);
        vecTable.resize(uiSize / 4);
        EXPECT_EQ(vecTable, vecEntries);

        // A capacity one byte short reports the size needed.
        if (uiBytes > 0) {
            uiSize = uiBytes - 1;
            EXPECT_EQ(OSTXSensor_GetBinningTable(iHandle, reinterpret_cast<uint8_t*>(vecTable.data()), &uiSize), -1);
            EXPECT_EQ(uiSize, uiBytes);
        }
        // Every binning of the table is accepted.
        for (const uint32_t uiEntry : vecEntries) {
            if (uiEntry != 0xFFFFFFFF) {
                EXPECT_TRUE(Done(OSTXSensor_SetBinning(iHandle, uiEntry >> 16, uiEntry & 0xFFFF)))
                    << std::hex << uiEntry;
            }
        }
        EXPECT_TRUE(Done(OSTXSensor_SetBinning(iHandle, 1, 1)));
    }

    // A closed camera reports no table, and fails.
    const int32_t iHandle = Camera("GSENSE2020");
    ASSERT_EQ(OSTXCam_Close(iHandle), 0);
    uint8_t table[16] = {};
    uint32_t uiSize = sizeof table;
    EXPECT_EQ(OSTXSensor_GetBinningTable(iHandle, table, &uiSize), -1);
    EXPECT_EQ(uiSize, 0u);
}

TEST_P(SensorSettings, ModesOfEveryProfileWithTheirNames)
{
    const std::pair<const char*, std::vector<std::wstring>> modes[] = {
        {"GSENSE400", {L"HDR 12-bit", L"STD 12-bit"}},
        {"GSENSE2020", {L"HDR 12-bit", L"STD 12-bit", L"STD 16-bit", L"CMS 13-bit"}},
        {"GSENSE4040", {L"HDR 12-bit", L"STD 12-bit"}},
        {"GSENSE6060", {L"HDR 12-bit", L"STD 16-bit"}},
        {"IMX183", {L"16-bit"}},
        {"FTM", {L"STD 12-bit", L"STD 16-bit"}},
    };
    for (const auto& [pszProfile, vecNames] : modes) {
        SCOPED_TRACE(pszProfile);
        const int32_t iHandle = Camera(pszProfile);
        uint32_t uiCount = 0, uiCurrent = 7;
        EXPECT_TRUE(Done(OSTXSensor_GetModeCount(iHandle, &uiCount, &uiCurrent)));
        EXPECT_EQ(uiCount, vecNames.size());
        EXPECT_EQ(uiCurrent, 0u);
        for (uint32_t i = 0; i < vecNames.size(); ++i) {
            sensor_mode_t mode;
            std::memset(&mode, 0x55, sizeof mode);
            EXPECT_TRUE(Done(OSTXSensor_GetMode(iHandle, i, &mode)));
            EXPECT_EQ(mode.uiModeIndex, i);
            EXPECT_EQ(std::wstring(mode.szModeName, wcsnlen(mode.szModeName, 32)), vecNames[i]);
        }
        // The camera knows no mode past its last: an empty answer.
        sensor_mode_t unknown{};
        EXPECT_EQ(OSTXSensor_GetMode(iHandle, uiCount, &unknown), -1);
        EXPECT_EQ(unknown.uiModeIndex, 0xFFFFFFFFu);
        EXPECT_EQ(unknown.szModeName[0], L'\0');

        const uint32_t uiLast = uiCount - 1;
        EXPECT_TRUE(Done(OSTXSensor_SetMode(iHandle, uiLast)));
        EXPECT_TRUE(Done(OSTXSensor_GetModeCount(iHandle, &uiCount, &uiCurrent)));
        EXPECT_EQ(uiCurrent, uiLast);
    }
}

TEST_P(SensorSettings, ModesSwitchHdr)
{
    const int32_t iHandle = Camera("GSENSE2020");
    for (const auto& [uiMode, bHdr] : {std::pair(0u, true), std::pair(1u, false), std::pair(0u, true)}) {
        SCOPED_TRACE(uiMode);
        ASSERT_TRUE(Done(OSTXSensor_SetMode(iHandle, uiMode)));
        bool bOn = !bHdr;
        EXPECT_TRUE(Done(OSTXSensor_GetHDREnable(iHandle, &bOn)));
        EXPECT_EQ(bOn, bHdr);
    }
}

TEST_P(SensorSettings, GainTablesAreTheCamerasSortedByGain)
{
    for (const char* pszProfile : {"GSENSE2020", "GSENSE4040", "GSENSE400"}) {
        SCOPED_TRACE(pszProfile);
        const int32_t iHandle = Camera(pszProfile);
        camera_capabilities_t caps{};
        uint32_t uiCapLength = sizeof caps;
        ASSERT_EQ(OSTXSensor_GetCapabilities(iHandle, &caps, &uiCapLength), 0);
        for (const OSTXGAINTABLE eTable : {OSTX_GAIN_TABLE_LOW_CHANNEL, OSTX_GAIN_TABLE_HIGH_CHANNEL}) {
            const uint32_t uiEntries =
                eTable == OSTX_GAIN_TABLE_LOW_CHANNEL ? caps.uiLowGainTableEntries : caps.uiHighGainTableEntries;
            ASSERT_GT(uiEntries, 0u);
            std::vector<gain_value_t> vecGains(uiEntries + 2);
            uint32_t uiCount = uiEntries - 1;
            EXPECT_EQ(OSTXSensor_GetGainTable(iHandle, eTable, vecGains.data(), &uiCount), -1);
            EXPECT_EQ(uiCount, uiEntries - 1) << "a short capacity is left as it was";
            uiCount = uiEntries + 2;
            EXPECT_EQ(OSTXSensor_GetGainTable(iHandle, eTable, vecGains.data(), &uiCount),
                      static_cast<int32_t>(uiEntries));
            EXPECT_EQ(uiCount, uiEntries);
            vecGains.resize(uiEntries);
            EXPECT_TRUE(std::is_sorted(vecGains.begin(), vecGains.end(),
                                       [](const auto& a, const auto& b) { return a.uiValue < b.uiValue; }));
        }
    }
}

TEST_P(SensorSettings, AnalogGainOfTheImx183GoesToItsSensorRegisters)
{
    const int32_t iHandle = Camera("IMX183");
    EXPECT_EQ(OSTXSensor_SetAnalogGain(iHandle, 0x5A3), 0);
    EXPECT_EQ(ostxemu::ReadRegister(m_iId, ostxemu::EMU_BANK_IMX, 0x09).value_or(0), 0xA3u);
    EXPECT_EQ(ostxemu::ReadRegister(m_iId, ostxemu::EMU_BANK_IMX, 0x0A).value_or(0), 0x5u);
}

TEST_P(SensorSettings, ReadoutConfigurationOfTheCameraFamilyIsAcceptedAndIgnored)
{
    const int32_t iHandle = Camera("GSENSE4040");
    const size_t uiTraffic = Traffic();
    OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
    EXPECT_EQ(OSTXSensor_GetReadoutConfiguration(iHandle, &eConfig), 0);
    EXPECT_EQ(eConfig, 0) << "cleared";
    EXPECT_EQ(Traffic(), uiTraffic);
}
