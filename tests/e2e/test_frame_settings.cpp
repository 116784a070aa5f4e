// The frame, exposure, trigger and gain settings through the OSTX entry
// points: what each setter leaves in the camera's registers, what each getter
// decodes, and the values that are refused before anything is written.
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "tests/support/CEmuCameraTest.h"

using namespace ostxtest;

namespace {

constexpr uint8_t s_uiFpgaWrite = 0x62;  // command byte of an FPGA register write
constexpr uint32_t s_uiHdr = 1u << 27;   // register 10

class FrameSettings : public CEmuCameraTest, public CBothConnections {
protected:
    int32_t OpenCamera(const std::string& strProfile)
    {
        m_iId = AddCamera(Connection(), strProfile);
        return m_iHandle = Open(Serial(m_iId));
    }
    void SetFpga(uint32_t uiReg, uint32_t uiValue)
    {
        ASSERT_TRUE(ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, uiReg, uiValue));
    }
    size_t Writes() const { return CountCommand(m_iId, {s_uiFpgaWrite}); }
    size_t Traffic() const { return Commands(m_iId).size(); }

    int m_iId = -1;
    int32_t m_iHandle = -1;
};

// One setter call and what it must leave behind. Bits outside uiMask must keep their earlier
// value.
struct SFieldCase {
    const char* pszCall;
    std::function<int32_t(int32_t)> set;
    uint32_t uiReg;
    uint32_t uiMask;
    uint32_t uiField;  // the masked bits afterwards
};

// A C caller may pass any number for an enumeration, which C++ cannot hold:
// such calls go through the entry point's C form with int in its place.
template <class TResult, class... TArgs>
auto WithIntEnums(TResult (*pEntryPoint)(TArgs...))
{
    // Only enumeration parameters change type, so a call taking a handle and an OSTXFRAMEKIND
    // becomes one taking two int32_t. This relies on the platform passing such an enumeration like
    // a 32-bit integer.
    return reinterpret_cast<TResult (*)(std::conditional_t<std::is_enum_v<TArgs>, int32_t, TArgs>...)>(pEntryPoint);
}

// Expands to two initialisers, the text of the call for SCOPED_TRACE and a lambda that makes it.
// The expression must name the handle h, and it cannot use local variables because the lambda
// captures nothing.
#define OSTX_CALL(expr) #expr, [](int32_t h) { return expr; }

}  // namespace

OSTX_TEST_BOTH_CONNECTIONS(FrameSettings);

TEST_P(FrameSettings, SettersChangeTheirFieldAndNoOtherBit)
{
    ASSERT_GE(OpenCamera("GSENSE4040"), 0);
    const SFieldCase cases[] = {
        {OSTX_CALL(OSTXFrame_SetPixelConfig(h, 12, 4)), 10, 0xFF, 0x4B},
        {OSTX_CALL(OSTXFrame_SetPixelConfig(h, 16, 15)), 10, 0xFF, 0xFF},
        {OSTX_CALL(OSTXFrame_SetPixelConfig(h, 1, 0)), 10, 0xFF, 0x00},
        {OSTX_CALL(OSTXFrame_SetImageDataEnable(h, false)), 10, 0x200, 0},
        {OSTX_CALL(OSTXFrame_SetImageDataEnable(h, true)), 10, 0x200, 0x200},
        {OSTX_CALL(OSTXFrame_SetDummyPixelEnable(h, true)), 10, 0x100, 0x100},
        {OSTX_CALL(OSTXFrame_SetDummyPixelEnable(h, false)), 10, 0x100, 0},
        {OSTX_CALL(OSTXFrame_SetFrameType(h, OSTX_FRAME_KIND_5)), 12, 0xE0000000, 0xA0000000},
        {OSTX_CALL(OSTXFrame_SetFrameType(h, OSTX_FRAME_KIND_0)), 12, 0xE0000000, 0},
        {OSTX_CALL(OSTXFrame_SetTestImageEnable(h, true, OSTX_TEST_IMAGE_FPGA_0)), 12, 0x6, 0x6},
        {OSTX_CALL(OSTXFrame_SetTestImageEnable(h, true, OSTX_TEST_IMAGE_FPGA_1)), 12, 0x6, 0x2},
        {OSTX_CALL(OSTXFrame_SetTestImageEnable(h, false, OSTX_TEST_IMAGE_FPGA_0)), 12, 0x6, 0x4},
        {OSTX_CALL(OSTXFrame_SetTestImageEnable(h, false, OSTX_TEST_IMAGE_FPGA_1)), 12, 0x6, 0},
        {OSTX_CALL(OSTXFrame_SetReferenceRowPreFrameCount(h, 4094)), 162, 0xFFF, 4094},
        {OSTX_CALL(OSTXFrame_SetReferenceRowPostFrameCount(h, 2)), 162, 0xFFF000, 2u << 12},
    };
    for (const uint32_t uiBackground : {0x5A5A5A5Au, 0xA5A5A5A5u}) {
        for (const SFieldCase& c : cases) {
            SCOPED_TRACE(c.pszCall);
            SetFpga(c.uiReg, uiBackground);
            EXPECT_TRUE(Done(c.set(m_iHandle)));
            const uint32_t uiAfter = Fpga(m_iId, c.uiReg);
            EXPECT_EQ(uiAfter & c.uiMask, c.uiField);
            EXPECT_EQ(uiAfter & ~c.uiMask, uiBackground & ~c.uiMask);
        }
    }
}

TEST_P(FrameSettings, TrackingAreaAndFramesAreWholeRegisters)
{
    ASSERT_GE(OpenCamera("GSENSE4040"), 0);
    EXPECT_EQ(OSTXFrame_SetTrackingArea(m_iHandle, 10, 20), 0);
    EXPECT_EQ(Fpga(m_iId, 50), 0x28000u);
    EXPECT_EQ(Fpga(m_iId, 51), 0x507FFu);
    EXPECT_EQ(OSTXFrame_SetTrackingAreaEnable(m_iHandle, 3), 0);
    EXPECT_EQ(Fpga(m_iId, 57), 3u);
    EXPECT_EQ(OSTXFrame_SetTrackingAreaEnable(m_iHandle, 0), 0);
    EXPECT_EQ(Fpga(m_iId, 57), 0u);
}

TEST_P(FrameSettings, GettersDecodeTheirFields)
{
    ASSERT_GE(OpenCamera("GSENSE4040"), 0);
    struct SCase {
        uint32_t uiReg;
        uint32_t uiValue;
        const char* pszCall;
        std::function<std::string(int32_t)> get;  // the outputs as text, or the failure
        std::string strExpected;
    };
    auto text = [](int32_t iResult, auto... outputs) {
        std::string str = iResult < 0 ? "failed " + std::to_string(iResult) : std::string();
        ((str += std::to_string(outputs) + " "), ...);
        return str;
    };
    const SCase cases[] = {
        {10, 0x1234564B, "GetPixelConfig",
         [&](int32_t h) {
             uint32_t uiDepth = 0, uiLsb = 0;
             const int32_t iResult = OSTXFrame_GetPixelConfig(h, &uiDepth, &uiLsb);
             return text(iResult, uiDepth, uiLsb);
         },
         "12 4 "},
        {10, 0x0000020F, "GetPixelConfig",
         [&](int32_t h) {
             uint32_t uiDepth = 0, uiLsb = 0;
             const int32_t iResult = OSTXFrame_GetPixelConfig(h, &uiDepth, &uiLsb);
             return text(iResult, uiDepth, uiLsb);
         },
         "16 0 "},
        {10, ~0x200u, "GetImageDataEnable",
         [&](int32_t h) {
             bool bOn = true;
             const int32_t iResult = OSTXFrame_GetImageDataEnable(h, &bOn);
             return text(iResult, bOn);
         },
         "0 "},
        {10, 0x200, "GetImageDataEnable",
         [&](int32_t h) {
             bool bOn = false;
             const int32_t iResult = OSTXFrame_GetImageDataEnable(h, &bOn);
             return text(iResult, bOn);
         },
         "1 "},
        {12, 0xC0000000, "GetFrameType",
         [&](int32_t h) {
             OSTXFRAMEKIND eKind = OSTX_FRAME_KIND_0;
             const int32_t iResult = OSTXFrame_GetFrameType(h, &eKind);
             return text(iResult, int(eKind));
         },
         "6 "},
        {162, (7u << 12) | 6u | 0xFF000000u, "GetReferenceRow*FrameCount",
         [&](int32_t h) {
             uint32_t uiPre = 0, uiPost = 0;
             const int32_t iPre = OSTXFrame_GetReferenceRowPreFrameCount(h, &uiPre);
             const int32_t iResult = iPre < 0 ? iPre : OSTXFrame_GetReferenceRowPostFrameCount(h, &uiPost);
             return text(iResult, uiPre, uiPost);
         },
         "6 7 "},
        {12, 0x6, "GetTestImageEnable",
         [&](int32_t h) {
             bool bOn = false;
             OSTXTESTIMAGETYPE eType = OSTX_TEST_IMAGE_SENSOR_6;
             const int32_t iResult = OSTXFrame_GetTestImageEnable(h, &bOn, &eType);
             return text(iResult, bOn, int(eType));
         },
         "1 0 "},
        {12, 0x2, "GetTestImageEnable",
         [&](int32_t h) {
             bool bOn = false;
             OSTXTESTIMAGETYPE eType = OSTX_TEST_IMAGE_SENSOR_6;
             const int32_t iResult = OSTXFrame_GetTestImageEnable(h, &bOn, &eType);
             return text(iResult, bOn, int(eType));
         },
         "1 1 "},
        {12, ~0x6u, "GetTestImageEnable",
         [&](int32_t h) {
             bool bOn = true;
             OSTXTESTIMAGETYPE eType = OSTX_TEST_IMAGE_SENSOR_6;
             const int32_t iResult = OSTXFrame_GetTestImageEnable(h, &bOn, &eType);
             return text(iResult, bOn, int(eType));
         },
         "0 1 "},
        {10, 0x100, "GetDummyPixelEnable",
         [&](int32_t h) {
             bool bOn = false;
             const int32_t iResult = OSTXFrame_GetDummyPixelEnable(h, &bOn);
             return text(iResult, bOn);
         },
         "1 "},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszCall) + " of " + std::to_string(c.uiValue));
        SetFpga(c.uiReg, c.uiValue);
        EXPECT_EQ(c.get(m_iHandle), c.strExpected);
    }
}

TEST_P(FrameSettings, ImageAreaRoundTripsAndComputesTheFrameSize)
{
    ASSERT_GE(OpenCamera("GSENSE2020"), 0);
    EXPECT_EQ(OSTXFrame_SetImageArea(m_iHandle, 16, 8, 128, 64), 0);
    uint32_t uiX = 0, uiY = 0, uiW = 0, uiH = 0;
    EXPECT_TRUE(Done(OSTXFrame_GetImageArea(m_iHandle, &uiX, &uiY, &uiW, &uiH)));
    EXPECT_EQ(std::vector<uint32_t>({uiX, uiY, uiW, uiH}), std::vector<uint32_t>({16, 8, 128, 64}));
    EXPECT_EQ(static_cast<uint32_t>(OSTXFrame_ComputeFrameSize(m_iHandle)), ostxemu::ComputeFrameBytes(m_iId).value());
    uint32_t uiWidth = 0, uiHeight = 0;
    const int32_t iPixels = OSTXFrame_ComputeFrameSizePixels(m_iHandle, &uiWidth, &uiHeight);
    // Both planes of the GSENSE2020 count.
    EXPECT_EQ(static_cast<uint32_t>(iPixels), 2 * uiWidth * uiHeight);
    EXPECT_GE(uiWidth, 128u);
    EXPECT_GE(uiHeight, 64u);
}

TEST_P(FrameSettings, ValuesTheFieldsCannotHoldAreRefusedBeforeAnyWrite)
{
    ASSERT_GE(OpenCamera("GSENSE4040"), 0);
    const std::pair<const char*, std::function<int32_t(int32_t)>> cases[] = {
        {OSTX_CALL(OSTXFrame_SetPixelConfig(h, 0, 0))},
        {OSTX_CALL(OSTXFrame_SetPixelConfig(h, 17, 0))},
        {OSTX_CALL(OSTXFrame_SetPixelConfig(h, 12, 16))},
        {OSTX_CALL(WithIntEnums(&OSTXFrame_SetFrameType)(h, 8))},
        {OSTX_CALL(WithIntEnums(&OSTXFrame_SetFrameType)(h, -1))},
        {OSTX_CALL(WithIntEnums(&OSTXFrame_SetTestImageEnable)(h, true, 8))},
        {OSTX_CALL(OSTXFrame_SetTrackingArea(h, 16384, 20))},
        {OSTX_CALL(OSTXFrame_SetTrackingArea(h, 10, 16384))},
        {OSTX_CALL(OSTXFrame_SetReferenceRowPreFrameCount(h, 4095))},
        {OSTX_CALL(OSTXFrame_SetReferenceRowPostFrameCount(h, 4096))},
        {OSTX_CALL(OSTXFrame_SetReferenceRowPostFrameCount(h, 5))},
        {OSTX_CALL(OSTXFrame_SetImageArea(h, 0, 0, 0, 16))},
        // Exposure counts in 10 us here: 5e13 ns would need 5e9 in a 32-bit register.
        {OSTX_CALL(OSTXCtrl_SetExposure(h, 50'000'000'000'000ull, 0, false))},
        // An interval beyond the 31 bits of its register, or one that wraps.
        {OSTX_CALL(OSTXCtrl_SetExposure(h, 1'000'000, 0x80000000ull * 10'000, false))},
        {OSTX_CALL(OSTXCtrl_SetExposure(h, 1'000'000, UINT64_MAX, false))},
        {OSTX_CALL(OSTXCtrl_SetExposureEx(h, 1'000'000, UINT64_MAX, false, nullptr, nullptr))},
    };
    for (const auto& [pszCall, call] : cases) {
        SCOPED_TRACE(pszCall);
        const size_t uiWrites = Writes();
        EXPECT_EQ(call(m_iHandle), -1);
        EXPECT_EQ(Writes(), uiWrites);
    }
}

TEST_P(FrameSettings, ExposureAndIntervalInCameraUnits)
{
    // The GSENSE6060 counts in 10 us and reports what it applied.
    ASSERT_GE(OpenCamera("GSENSE6060"), 0);
    struct SCase {
        uint64_t uiExposureNs, uiDelayNs;
        bool bImmediate;
        uint32_t uiExposureCount, uiIntervalCount;
        uint64_t uiReadExposureNs, uiReadDelayNs;
    };
    const SCase cases[] = {
        {1'000'000'000, 0, false, 100'000, 100'000, 1'000'000'000, 0},
        {10'000'000, 40'000'000, true, 1'000, 5'000, 10'000'000, 40'000'000},
        // Below two units the camera still counts two; the interval is what was asked.
        {15'000, 0, false, 2, 1, 20'000, 0},
        {12'345'678, 1'000, false, 1'234, 1'234, 12'340'000, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.uiExposureNs) + " ns + " + std::to_string(c.uiDelayNs) + " ns");
        SetFpga(13, 0x80000000);  // bit 31 is not the interval's
        EXPECT_EQ(OSTXCtrl_SetExposure(m_iHandle, c.uiExposureNs, c.uiDelayNs, c.bImmediate), 0);
        EXPECT_EQ(Fpga(m_iId, 15), c.uiExposureCount);
        EXPECT_EQ(Fpga(m_iId, 13), 0x80000000u | c.uiIntervalCount);
        EXPECT_EQ((Fpga(m_iId, 9) >> 21) & 1, c.bImmediate ? 1u : 0u);

        uint64_t uiExposure = 0, uiDelay = 7;
        bool bImmediate = !c.bImmediate;
        EXPECT_TRUE(Done(OSTXCtrl_GetExposure(m_iHandle, &uiExposure, &uiDelay, &bImmediate)));
        EXPECT_EQ(uiExposure, c.uiReadExposureNs);
        EXPECT_EQ(uiDelay, c.uiReadDelayNs);
        EXPECT_EQ(bImmediate, c.bImmediate);

        uint64_t uiActualExposure = 0, uiActualDelay = 7;
        EXPECT_TRUE(Done(OSTXCtrl_SetExposureEx(m_iHandle, c.uiExposureNs, c.uiDelayNs, c.bImmediate, &uiActualExposure,
                                                &uiActualDelay)));
        EXPECT_EQ(uiActualExposure, c.uiReadExposureNs);
        EXPECT_EQ(uiActualDelay, c.uiReadDelayNs);
    }
}

TEST_P(FrameSettings, TriggerTypesMapOntoTwoBits)
{
    ASSERT_GE(OpenCamera("GSENSE2020"), 0);
    for (const bool bSingle : {false, true}) {
        for (int iType = 0; iType < 4; ++iType) {
            SCOPED_TRACE("type " + std::to_string(iType) + (bSingle ? ", one frame per trigger" : ""));
            ext_trigger_info_t trigger{static_cast<OSTXTRIGGERTYPE>(iType), bSingle, true};
            EXPECT_EQ(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 10, &trigger), 0);
            const uint32_t uiControl = Fpga(m_iId, 9);
            EXPECT_EQ(uiControl & 0x80000006u, 0x2u | (iType & 1 ? 0x4u : 0) | (bSingle ? 0x80000000u : 0));
            EXPECT_EQ(Fpga(m_iId, 12) & 0x40u, iType & 2 ? 0x40u : 0);
            EXPECT_EQ(Fpga(m_iId, 14), 10u);

            ext_trigger_info_t read{};
            EXPECT_TRUE(Done(OSTXCtrl_GetExternalTriggerEnable(m_iHandle, &read)));
            EXPECT_EQ(read.eTriggerType, trigger.eTriggerType);
            EXPECT_EQ(read.bSingleFramePerTrigger, bSingle);
            EXPECT_TRUE(read.bEnable);
        }
    }
    ext_trigger_info_t off{OSTX_TRIGGER_TYPE_0, false, false};
    EXPECT_EQ(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 1, &off), 0);
    EXPECT_EQ(Fpga(m_iId, 9) & 0x2u, 0u);
}

TEST_P(FrameSettings, GainIndexFollowsTheHdrMode)
{
    ASSERT_GE(OpenCamera("GSENSE2020"), 0);
    auto index = [&](OSTXGAINTABLE eTable) {
        uint32_t uiIndex = 0xFFFF;
        EXPECT_TRUE(Done(OSTXSensor_GetGainIndex(m_iHandle, eTable, &uiIndex)));
        return uiIndex;
    };
    const Bytes report = {0x01, 0x19, 0, 0, 0, 7};

    // Without HDR one gain serves both channels, and the camera is told.
    SetFpga(10, Fpga(m_iId, 10) & ~s_uiHdr);
    EXPECT_EQ(OSTXSensor_SetGainIndex(m_iHandle, OSTX_GAIN_TABLE_LOW_CHANNEL, 7), 0);
    EXPECT_EQ(index(OSTX_GAIN_TABLE_LOW_CHANNEL), 7u);
    EXPECT_EQ(index(OSTX_GAIN_TABLE_HIGH_CHANNEL), 7u);
    EXPECT_EQ(CountCommand(m_iId, report), 1u);
    size_t uiWrites = Writes();
    EXPECT_EQ(OSTXSensor_SetGainIndex(m_iHandle, OSTX_GAIN_TABLE_HIGH_CHANNEL, 3), -1);
    EXPECT_EQ(Writes(), uiWrites);

    // With HDR the high channel has its own gain.
    SetFpga(10, Fpga(m_iId, 10) | s_uiHdr);
    EXPECT_EQ(OSTXSensor_SetGainIndex(m_iHandle, OSTX_GAIN_TABLE_HIGH_CHANNEL, 3), 0);
    EXPECT_EQ(index(OSTX_GAIN_TABLE_HIGH_CHANNEL), 3u);
    EXPECT_EQ(index(OSTX_GAIN_TABLE_LOW_CHANNEL), 7u);
    EXPECT_EQ(CountCommand(m_iId, report), 1u) << "only the low channel is reported";

    // An index its field cannot hold would select another gain: refused without traffic.
    for (const uint32_t uiIndex : {64u, 0x100007u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(uiIndex);
        const size_t uiTraffic = Traffic();
        EXPECT_EQ(OSTXSensor_SetGainIndex(m_iHandle, OSTX_GAIN_TABLE_LOW_CHANNEL, uiIndex), -1);
        EXPECT_EQ(Traffic(), uiTraffic);
    }
    EXPECT_EQ(index(OSTX_GAIN_TABLE_LOW_CHANNEL), 7u);
}

TEST_P(FrameSettings, SettingsTheSensorLacksAreRefusedWithoutTraffic)
{
    ASSERT_GE(OpenCamera("IMX183"), 0);
    // The IMX183 has only its own test patterns.
    for (const int32_t iType : {int32_t(OSTX_TEST_IMAGE_FPGA_0), int32_t(OSTX_TEST_IMAGE_FPGA_1), 8}) {
        SCOPED_TRACE(iType);
        const size_t uiTraffic = Traffic();
        EXPECT_EQ(WithIntEnums(&OSTXFrame_SetTestImageEnable)(m_iHandle, true, iType), -1);
        EXPECT_EQ(Traffic(), uiTraffic);
    }
    EXPECT_EQ(OSTXFrame_SetTestImageEnable(m_iHandle, true, OSTX_TEST_IMAGE_SENSOR_3), 0);
    EXPECT_EQ(ostxemu::ReadRegister(m_iId, ostxemu::EMU_BANK_IMX, 0x3C).value_or(0xFF), 0x00u);
    EXPECT_EQ(ostxemu::ReadRegister(m_iId, ostxemu::EMU_BANK_IMX, 0x3B).value_or(0), 0x11u);
}
