// The auxiliary families through the OSTX entry points: auxiliary pins and the
// exposure-active output, frame acknowledge seen in the frames received,
// stacking against what the camera sent, hardware-merge settings on USB,
// non-volatile storage, raw commands and raw register access.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algo/CFrameMetaData.h"
#include "tests/api/ApiLog.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CWaitLimitsScope.h"
#include "tests/support/WithIntEnums.h"

using namespace ostxtest;

namespace {

constexpr uint8_t s_uiFpgaWrite = 0x62;  // command byte of an FPGA register write
constexpr uint8_t s_uiFpgaRead = 0x63;

// Builds the complete command: register 58 with 0x5A5A5A5E gives 62 3A 5A 5A 5A 5E. Counting it
// therefore finds writes of this very value, while the two leading bytes alone match a write of
// whatever value to the register. The register is cut to one byte, so 256 would come out as
// register 0.
Bytes FpgaWrite(uint32_t uiReg, uint32_t uiValue)
{
    Bytes command = {s_uiFpgaWrite, uint8_t(uiReg)};
    const Bytes value = Be32Bytes(uiValue);
    command.insert(command.end(), value.begin(), value.end());
    return command;
}

class AuxFamilies : public CEmuCameraTest, public CBothConnections {
protected:
    void OpenCamera(const std::string& strProfile = "GSENSE2020")
    {
        m_iId = AddCamera(Connection(), strProfile);
        m_iHandle = Open(Serial(m_iId));
        ASSERT_GE(m_iHandle, 0);
    }
    void SetFpga(uint32_t uiReg, uint32_t uiValue)
    {
        ASSERT_TRUE(ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, uiReg, uiValue));
    }
    size_t Traffic() const { return Commands(m_iId).size(); }
    size_t CountOf(const Bytes& prefix) const { return CountCommand(m_iId, prefix); }

    // One frame of a capture as the caller receives it.
    Bytes Receive()
    {
        const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        EXPECT_GT(iFrameSize, 0);
        // A failed size query is negative, and as size_t would ask for a gigantic buffer. Cut to 0
        // it gives an empty frame, and the EXPECT above reports the cause.
        Bytes frame(static_cast<size_t>(std::max(iFrameSize, 0)));
        uint32_t uiSize = static_cast<uint32_t>(frame.size());
        EXPECT_EQ(OSTXFrame_GetVideoFrame(m_iHandle, frame.data(), &uiSize, 0), iFrameSize);
        return frame;
    }
    bool FrameWaits()
    {
        bool bAvailable = false;
        EXPECT_GE(OSTXFrame_IsAvailable(m_iHandle, &bAvailable), 0);
        return bAvailable;
    }

    int m_iId = -1;
    int32_t m_iHandle = -1;
};

uint32_t FrameNumber(Bytes& frame)
{
    CFrameMetaData metaData;
    EXPECT_EQ(metaData.Parse(frame.data(), static_cast<unsigned>(frame.size())), 0);
    return metaData.m_uiFrameNumber;
}

// Gives two initialisers from one expression, its source text for SCOPED_TRACE and a lambda that
// runs it, so the name of a row cannot drift from its call. The lambda captures nothing: expr can
// use h, constants and statics, but no local variable of the test.
#define OSTX_CALL(expr) #expr, [](int32_t h) { return expr; }

// The software merge is where a USB camera's hardware merge settings go.
class UsbAuxFamilies : public AuxFamilies {};

}  // namespace

OSTX_TEST_BOTH_CONNECTIONS(AuxFamilies);
INSTANTIATE_TEST_SUITE_P(Usb, UsbAuxFamilies, testing::Values(OSTX_CONNECTION_USB), ostxtest::ConnectionName);

TEST_P(AuxFamilies, SettersWriteTheirFieldOnTheWire)
{
    OpenCamera();
    struct SCase {
        const char* pszCall;
        std::function<int32_t(int32_t)> set;
        uint32_t uiReg;
        uint32_t uiBefore;
        uint32_t uiWritten;  // the word on the wire
    };
    const SCase cases[] = {
        // Pin 4 (value 4): output, driven high; bits 6 and 2 and no other.
        {OSTX_CALL(OSTXAuxIO_SetPin(h, OSTX_AUX_PIN_3, OSTX_AUX_PIN_OUTPUT, OSTX_AUX_PIN_HIGH)), 58, 0x5A5A5A5A,
         0x5A5A5A5E},
        // An input keeps the level it is given for when it drives.
        {OSTX_CALL(OSTXAuxIO_SetPin(h, OSTX_AUX_PIN_4, OSTX_AUX_PIN_INPUT, OSTX_AUX_PIN_HIGH)), 58, 0xA5A5A5A5,
         0xA5A5A52D},
        {OSTX_CALL(OSTXAuxIO_SetPin(h, OSTX_AUX_PIN_1, OSTX_AUX_PIN_OUTPUT, OSTX_AUX_PIN_LOW)), 58, 0xA5A5A5A5,
         0xA5A5A5B4},
        {OSTX_CALL(OSTXAuxIO_SetExposureActiveType(h, OSTX_EXP_SIGNAL_3)), 12, 0x00000200, 0x00000600},
        {OSTX_CALL(OSTXAuxIO_SetExposureActiveType(h, OSTX_EXP_SIGNAL_0)), 12, 0x00000E00, 0x00000800},
        {OSTX_CALL(OSTXAuxIO_SetExposureActivePolarity(h, true)), 9, 0x00004010, 0x0000C010},
        {OSTX_CALL(OSTXFAck_SetEnable(h, true)), 12, 0x00000200, 0x00000A00},
        {OSTX_CALL(OSTXFAck_SetEnable(h, false)), 12, 0x00000A00, 0x00000200},
        {OSTX_CALL(OSTXFAck_FrameAcknowledge(h)), 108, 0, 1},
        {OSTX_CALL(OSTXFAck_FrameResend(h)), 108, 0, 2},
        {OSTX_CALL(OSTXFAck_FlushImageQueue(h)), 108, 0, 4},
        {OSTX_CALL(OSTXCmd_WriteReg(h, 30, 0xABCD, 0xFF00)), 30, 0x12345678, 0x1234AB78},
        {OSTX_CALL(OSTXCmd_WriteReg(h, 255, 0xCAFEF00D, 0xFFFFFFFF)), 255, 0, 0xCAFEF00D},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszCall);
        SetFpga(c.uiReg, c.uiBefore);
        const size_t uiWrites = CountOf({s_uiFpgaWrite, uint8_t(c.uiReg)});
        EXPECT_EQ(c.set(m_iHandle), 0);
        EXPECT_EQ(CountOf({s_uiFpgaWrite, uint8_t(c.uiReg)}), uiWrites + 1);
        EXPECT_EQ(CountOf(FpgaWrite(c.uiReg, c.uiWritten)), 1u);
    }
}

TEST_P(AuxFamilies, GettersDecodeTheirFields)
{
    OpenCamera();
    auto pin = [](OSTXAUXPIN ePin, bool bState) {
        return [ePin, bState](int32_t h) {
            OSTXAUXPINDIR eDirection = OSTX_AUX_PIN_OUTPUT;
            OSTXAUXPINSTATE eState = OSTX_AUX_PIN_LOW;
            const int32_t iResult = OSTXAuxIO_GetPin(h, ePin, &eDirection, bState ? &eState : nullptr);
            std::string strText = std::to_string(iResult) + " " + std::to_string(eDirection);
            if (bState) {
                strText += ' ';
                strText += std::to_string(eState);
            }
            return strText;
        };
    };
    auto flag = [](int32_t (*pGet)(int32_t, bool*)) {
        return [pGet](int32_t h) {
            bool bOn = false;
            const int32_t iResult = pGet(h, &bOn);
            return std::to_string(iResult) + " " + std::to_string(bOn);
        };
    };
    struct SCase {
        uint32_t uiReg;
        uint32_t uiValue;
        uint8_t uiInputs;  // levels seen on the pins
        const char* pszCall;
        std::function<std::string(int32_t)> get;
        std::string strExpected;
    };
    const SCase cases[] = {
        {58, 0x44, 0x0, "pin 4 output driven high", pin(OSTX_AUX_PIN_3, true), "0 1 1"},
        {58, 0x40, 0xF, "pin 4 output driven low, whatever it sees", pin(OSTX_AUX_PIN_3, true), "0 1 0"},
        {58, 0x77, 0x8, "pin 8 input seen high", pin(OSTX_AUX_PIN_4, true), "0 0 1"},
        {58, 0xFF ^ 0x10, 0xE, "pin 1 input seen low", pin(OSTX_AUX_PIN_1, true), "0 0 0"},
        {58, 0x20, 0x0, "pin 2 output, no state asked", pin(OSTX_AUX_PIN_2, false), "0 1"},
        {12, 0x400, 0, "exposure signal type",
         [](int32_t h) {
             OSTXEXPSIGNALTYPE eType = OSTX_EXP_SIGNAL_0;
             const int32_t iResult = OSTXAuxIO_GetExposureActiveType(h, &eType);
             return std::to_string(iResult) + " " + std::to_string(eType);
         },
         "0 2"},
        {9, 0x8000, 0, "exposure active high", flag(OSTXAuxIO_GetExposureActivePolarity), "0 1"},
        {9, ~0x8000u & ~0x1u, 0, "exposure active low", flag(OSTXAuxIO_GetExposureActivePolarity), "0 0"},
        {12, 0x800, 0, "frame acknowledge", flag(OSTXFAck_GetEnable), "0 1"},
        {200, 0x12345678, 0, "raw register",
         [](int32_t h) {
             uint32_t uiValue = 0;
             const int32_t iResult = OSTXCmd_ReadReg(h, 200, &uiValue);
             return std::to_string(iResult) + " " + std::to_string(uiValue);
         },
         "0 305419896"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszCall);
        SetFpga(c.uiReg, c.uiValue);
        ASSERT_TRUE(ostxemu::SetAuxInputs(m_iId, c.uiInputs));
        std::string strGot = c.get(m_iHandle);
        if (OnFibre() && strGot.rfind("1 ", 0) == 0)
            strGot[0] = '0';  // a fibre read counts the dword of its answer
        EXPECT_EQ(strGot, c.strExpected);
    }
}

TEST_P(AuxFamilies, RefusedCallsTouchNoCamera)
{
    OpenCamera();
    static OSTXAUXPINDIR s_eDirection;
    static OSTXAUXPINSTATE s_eState;
    static uint32_t s_uiWord;
    static uint8_t s_bytes[300];
    static uint32_t s_uiRxLength;
    const std::pair<const char*, std::function<int32_t(int32_t)>> cases[] = {
        {OSTX_CALL(WithIntEnums(&OSTXAuxIO_GetPin)(h, 3, &s_eDirection, &s_eState))},
        {OSTX_CALL(WithIntEnums(&OSTXAuxIO_GetPin)(h, 0, &s_eDirection, &s_eState))},
        {OSTX_CALL(OSTXAuxIO_GetPin(h, OSTX_AUX_PIN_1, nullptr, &s_eState))},
        {OSTX_CALL(WithIntEnums(&OSTXAuxIO_SetPin)(h, 16, 1, 1))},
        {OSTX_CALL(WithIntEnums(&OSTXAuxIO_SetExposureActiveType)(h, 4))},
        {OSTX_CALL(OSTXAuxIO_GetExposureActiveType(h, nullptr))},
        {OSTX_CALL(OSTXAuxIO_GetExposureActivePolarity(h, nullptr))},
        {OSTX_CALL(OSTXFAck_GetEnable(h, nullptr))},
        {OSTX_CALL(OSTXCmd_ReadReg(h, 256, &s_uiWord))},
        {OSTX_CALL(OSTXCmd_ReadReg(h, 0, nullptr))},
        // Register 256 would be written as register 0.
        {OSTX_CALL(OSTXCmd_WriteReg(h, 256, 1, 0xFFFFFFFF))},
        {OSTX_CALL(OSTXCmd_WriteReg(h, 0x100000A, 1, 0xFFFFFFFF))},
        {OSTX_CALL(OSTXCmd_SendRaw(h, s_bytes, 273))},
        {OSTX_CALL(OSTXCmd_SendRaw(h, nullptr, 2))},
        {OSTX_CALL(OSTXCmd_SendRecvRaw(h, s_bytes, 273, s_bytes, &s_uiRxLength))},
        {OSTX_CALL(OSTXCmd_SendRecvRaw(h, s_bytes, 2, s_bytes, &(s_uiRxLength = 273)))},
        {OSTX_CALL(OSTXCmd_SendRecvRaw(h, s_bytes, 2, nullptr, &s_uiRxLength))},
        {OSTX_CALL(OSTXCmd_SendRecvRaw(h, s_bytes, 2, s_bytes, nullptr))},
        // The host adapter registers are not there on USB.
        {OSTX_CALL(OSTXCmd_PCIEReadReg(h, 0x60, &s_uiWord))},
        {OSTX_CALL(OSTXCmd_PCIEWriteReg(h, 0x60, 1))},
        {OSTX_CALL(OSTXNV_WriteNVStorage(h, 0, nullptr, 4))},
        {OSTX_CALL(OSTXNV_ReadNVStorage(h, 0, nullptr, 4))},
        {OSTX_CALL(OSTXAlgo_StackNextFrame(h, nullptr, &s_uiWord, 0))},
        {OSTX_CALL(OSTXAlgo_StackFinish(h, nullptr, nullptr, nullptr, nullptr, nullptr))},
        {OSTX_CALL(OSTXAlgo_GetHardwareMergeThresholds(h, nullptr, nullptr))},
        {OSTX_CALL(OSTXAlgo_SetHardwareMergeReferenceFrames(h, nullptr))},
        {OSTX_CALL(OSTXAlgo_SetHardwareMergeReferenceFiles(h, nullptr, nullptr))},
    };
    const uint32_t uiRegister0 = Fpga(m_iId, 0);
    for (const auto& [pszCall, call] : cases) {
        if (OnFibre() && std::string(pszCall).find("OSTXCmd_PCIE") == 0)
            continue;  // a fibre camera has them
        SCOPED_TRACE(pszCall);
        s_uiRxLength = 4;
        const size_t uiTraffic = Traffic();
        EXPECT_EQ(call(m_iHandle), -1);
        EXPECT_EQ(Traffic(), uiTraffic);
    }
    EXPECT_EQ(Fpga(m_iId, 0), uiRegister0);
}

TEST_P(AuxFamilies, AcknowledgeModeHoldsResendsAndFlushesFrames)
{
    ostxemu::SetManualTime(true);
    OpenCamera();
    // The size computed before the capture tells a fibre adapter how to frame the first frame.
    ASSERT_GT(OSTXFrame_ComputeFrameSize(m_iHandle), 0);
    ASSERT_EQ(OSTXFAck_SetEnable(m_iHandle, true), 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 0), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));

    Bytes first = Receive();
    EXPECT_EQ(FrameNumber(first), 0u);
    EXPECT_FALSE(FrameWaits()) << "the next frame is held until the host answers";

    ASSERT_EQ(OSTXFAck_FrameResend(m_iHandle), 0);
    Bytes again = Receive();
    EXPECT_TRUE(again == first) << "the frame sent again is the same frame";
    EXPECT_FALSE(FrameWaits());

    ASSERT_EQ(OSTXFAck_FrameAcknowledge(m_iHandle), 0);
    Bytes second = Receive();
    EXPECT_EQ(FrameNumber(second), 1u);

    // Frame 2 waits in the camera; a flush discards it.
    ASSERT_EQ(OSTXFAck_FlushImageQueue(m_iHandle), 0);
    EXPECT_FALSE(FrameWaits());
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
    Bytes fourth = Receive();
    EXPECT_EQ(FrameNumber(fourth), 3u);

    const ostxemu::EmuCounters counters = ostxemu::GetCounters(m_iId).value();
    EXPECT_EQ(counters.uFramesResent, 1u);
    EXPECT_EQ(counters.uFramesFlushed, 1u);
    if (OnFibre()) {
        EXPECT_EQ(ostxemu::GetAdapterInfo(m_iId)->strFramingMismatch, "");
    }
    bool bEnabled = false;
    EXPECT_TRUE(Done(OSTXFAck_GetEnable(m_iHandle, &bEnabled)));
    EXPECT_TRUE(bEnabled);
    EXPECT_EQ(OSTXFrame_CaptureStop(m_iHandle), 0);
}

TEST_P(AuxFamilies, StackIsTheMeanOfTheFramesTheCameraSent)
{
    ostxemu::SetManualTime(true);
    OpenCamera("GSENSE2020");  // HDR: two planes per frame
    const int32_t iFrameSize = OSTXAlgo_StackInitialize(m_iHandle);
    ASSERT_EQ(iFrameSize, OSTXFrame_ComputeFrameSize(m_iHandle));
    uint32_t uiWidth = 0, uiHeight = 0;
    ASSERT_GT(OSTXFrame_ComputeFrameSizePixels(m_iHandle, &uiWidth, &uiHeight), 0);
    const size_t uiPixels = size_t(uiWidth) * uiHeight;

    // Frames that differ from each other, and whose sums do not divide
    // evenly; the camera takes its scene at the start of a capture.
    constexpr uint32_t s_uiFrames = 3;
    for (uint32_t k = 0; k < s_uiFrames; ++k) {
        std::vector<uint16_t> vecLow(uiPixels), vecHigh(uiPixels);
        for (size_t i = 0; i < uiPixels; ++i) {
            vecLow[i] = uint16_t((i * 7 + k * 1001) % 4096);
            vecHigh[i] = uint16_t((i * 13 + k * 517 + 5) % 4096);
        }
        ASSERT_TRUE(ostxemu::SetScenePlanes(m_iId, vecLow, vecHigh));
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
        ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
        Bytes frame(static_cast<size_t>(iFrameSize));
        uint32_t uiSize = static_cast<uint32_t>(iFrameSize);
        EXPECT_GE(OSTXAlgo_StackNextFrame(m_iHandle, frame.data(), &uiSize, 0), 0) << "frame " << k;
    }
    const std::vector<ostxemu::EmuFrameTruth> truths = ostxemu::GetFrames(m_iId, s_uiFrames);
    ASSERT_EQ(truths.size(), s_uiFrames);
    ASSERT_TRUE(truths[0].bDualGain);
    ASSERT_TRUE(truths[0].strWarning.empty()) << truths[0].strWarning;
    EXPECT_FALSE(truths[0].vecLow == truths[1].vecLow);

    uint16_t* pLow = nullptr;
    uint16_t* pHigh = nullptr;
    uint8_t* pMetaData = nullptr;
    uint32_t uiStacked = 0, uiMetaDataSize = 0;
    ASSERT_EQ(OSTXAlgo_StackFinish(m_iHandle, &pLow, &pHigh, &uiStacked, &pMetaData, &uiMetaDataSize), 0);
    ASSERT_EQ(uiStacked, truths[0].vecLow.size());
    ASSERT_NE(pLow, nullptr);
    ASSERT_NE(pHigh, nullptr);
    EXPECT_NE(pMetaData, nullptr);
    EXPECT_EQ(uiMetaDataSize, 384u);
    size_t uiWrong = 0;
    for (size_t i = 0; i < uiStacked; ++i) {
        uint32_t uiLowSum = 0, uiHighSum = 0;
        for (const ostxemu::EmuFrameTruth& truth : truths) {
            uiLowSum += truth.vecLow[i];
            uiHighSum += truth.vecHigh[i];
        }
        uiWrong += (pLow[i] != uiLowSum / s_uiFrames) + (pHigh[i] != uiHighSum / s_uiFrames);
    }
    EXPECT_EQ(uiWrong, 0u);
    EXPECT_EQ(OSTXAlgo_StackDeinitialize(m_iHandle), 0);
    uiStacked = 0;
    EXPECT_EQ(OSTXAlgo_StackFinish(m_iHandle, nullptr, nullptr, &uiStacked, nullptr, nullptr), -1);
}

TEST_P(AuxFamilies, AStackReceiveThatFailsAddsNothing)
{
    OpenCamera("GSENSE2020");
    const int32_t iFrameSize = OSTXAlgo_StackInitialize(m_iHandle);
    ASSERT_GT(iFrameSize, 0);
    // A buffer too small for a frame: the receive's own failure, nothing stacked.
    Bytes frame(static_cast<size_t>(iFrameSize));
    uint32_t uiSize = static_cast<uint32_t>(iFrameSize) - 1;
    EXPECT_EQ(OSTXAlgo_StackNextFrame(m_iHandle, frame.data(), &uiSize, 0), -1);
    uint16_t* pLow = nullptr;
    uint32_t uiStacked = 0;
    ASSERT_EQ(OSTXAlgo_StackFinish(m_iHandle, &pLow, nullptr, &uiStacked, nullptr, nullptr), 0);
    ASSERT_NE(pLow, nullptr);
    EXPECT_TRUE(std::all_of(pLow, pLow + uiStacked, [](uint16_t v) { return v == 0; })) << "no frame was stacked";
}

TEST_P(UsbAuxFamilies, HardwareMergeSettingsOnUsbGoToTheSoftwareMerge)
{
    OpenCamera();
    const size_t uiTraffic = Traffic();
    EXPECT_EQ(OSTXAlgo_SetHardwareMergeThresholds(m_iHandle, 1200, 3400), 0);
    uint16_t usLow = 0, usHigh = 0;
    EXPECT_EQ(OSTXAlgo_GetHardwareMergeThresholds(m_iHandle, &usLow, &usHigh), 0);
    EXPECT_EQ(usLow, 1200);
    EXPECT_EQ(usHigh, 3400);

    const hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_FITS, OSTX_MERGE_FRAMES_2};
    EXPECT_EQ(OSTXAlgo_SetHardwareMergeEnables(m_iHandle, enables), 0);
    hw_merge_enables_t read{};
    EXPECT_EQ(OSTXAlgo_GetHardwareMergeEnables(m_iHandle, &read), 0);
    EXPECT_TRUE(read.bMergeEnable);
    EXPECT_EQ(read.eMergeFormat, OSTX_IMAGE_FORMAT_FITS);
    EXPECT_EQ(read.eMergeFrames, OSTX_MERGE_FRAMES_2);

    ref_frames_t identity{256, 256, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(OSTXAlgo_SetHardwareMergeReferenceFrames(m_iHandle, &identity), 0);
    EXPECT_EQ(Traffic(), uiTraffic) << "nothing of it reaches the camera";

    EXPECT_LT(OSTXAlgo_SetHardwareMergeReferenceFiles(m_iHandle, L"/nonexistent/dsnu.raw", nullptr), 0);
}

TEST_P(AuxFamilies, FailuresReachTheErrorLog)
{
    OpenCamera();
    CWaitLimitsScope limits;
    limits.Set(CWaitLimits::LIMIT_RESPONSE, std::chrono::milliseconds(200));
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE), 0);
    uint8_t unanswered[] = {0x7E, 0x00};  // no command of the camera's: it never answers
    uint8_t answer[16] = {};
    uint32_t uiAnswer = sizeof answer;
    const std::pair<const char*, std::function<int32_t()>> cases[] = {
        {", ERROR, OSTXAlgo_SetHardwareMergeReferenceFiles: Both file name pointers are NULL.  At least one must "
         "point to a valid file name.\n",
         [&] { return OSTXAlgo_SetHardwareMergeReferenceFiles(m_iHandle, nullptr, nullptr); }},
        {", ERROR, OSTXCmd_SendRecvRaw: LEAVING: iResult= -1\n",
         [&] { return OSTXCmd_SendRecvRaw(m_iHandle, unanswered, sizeof unanswered, answer, &uiAnswer); }},
    };
    for (const auto& [pszLine, call] : cases) {
        SCOPED_TRACE(pszLine);
        const size_t uiBefore = CurrentLogText().size();
        EXPECT_EQ(call(), -1);
        const std::string strLines = CurrentLogText().substr(uiBefore);
        EXPECT_NE(strLines.find(pszLine), std::string::npos) << strLines;
    }
    ASSERT_EQ(OSTXDebug_EnableLevel(false, OSTX_LOG_OFF), 0);
}

TEST_P(AuxFamilies, StorageIsWrittenUnprotectedAndProtectedAgain)
{
    OpenCamera();
    const Bytes storageRead = {0x02, 0x12};
    const Bytes storageWrite = {0x01, 0x11};
    for (const uint32_t uiProtection : {1u, 0u}) {
        SCOPED_TRACE(uiProtection ? "protected before" : "unprotected before");
        SetFpga(11, uiProtection);
        // Across a page end: two writes, 6 and 4 bytes.
        Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, uint8_t(10 + uiProtection)};
        const size_t uiWrites = CountOf(storageWrite);
        EXPECT_EQ(OSTXNV_WriteNVStorage(m_iHandle, 250, data.data(), uint32_t(data.size())), 10);
        EXPECT_EQ(CountOf(storageWrite), uiWrites + 2);
        EXPECT_EQ(ostxemu::ReadStorage(m_iId, 250, 10), data);
        EXPECT_EQ(Fpga(m_iId, 11) & 1, 1u) << "protected again";
        EXPECT_EQ(ostxemu::GetCounters(m_iId).value().uStorageWritesIgnored, 0u);

        Bytes back(300, 0);
        const size_t uiReads = CountOf(storageRead);
        EXPECT_EQ(OSTXNV_ReadNVStorage(m_iHandle, 200, back.data(), 300), 300);
        EXPECT_EQ(CountOf(storageRead), uiReads + 2) << "56 bytes, then 244 from the page end";
        EXPECT_EQ(back, ostxemu::ReadStorage(m_iId, 200, 300));
    }

    // The store is 64 KiB: its last byte is in range, one more is not, nor a
    // range that wraps around.
    Bytes byte = {0x5A};
    EXPECT_EQ(OSTXNV_WriteNVStorage(m_iHandle, 65535, byte.data(), 1), 1);
    const size_t uiData = CountOf(storageWrite) + CountOf(storageRead);
    Bytes page(0x200, 0xEE);
    EXPECT_EQ(OSTXNV_WriteNVStorage(m_iHandle, 65536, byte.data(), 1), -1);
    EXPECT_EQ(OSTXNV_WriteNVStorage(m_iHandle, 0xFFFFFF00, page.data(), 0x200), -1);
    EXPECT_EQ(OSTXNV_ReadNVStorage(m_iHandle, 65100, page.data(), 0x200), -1);
    EXPECT_EQ(CountOf(storageWrite) + CountOf(storageRead), uiData) << "no data command for a range beyond the store";
    EXPECT_EQ(Fpga(m_iId, 11) & 1, 1u);
    EXPECT_NE(ostxemu::ReadStorage(m_iId, 0, 16), Bytes(16, 0xEE)) << "the calibration stays";
}

TEST_P(AuxFamilies, RawCommandsPassThroughUnchanged)
{
    OpenCamera();
    // A register read as raw bytes: the camera's own answer.
    SetFpga(200, 0xA1B2C3D4);
    uint8_t read[] = {s_uiFpgaRead, 200};
    uint8_t answer[272] = {};
    uint32_t uiAnswer = sizeof answer;
    EXPECT_GE(OSTXCmd_SendRecvRaw(m_iHandle, read, sizeof read, answer, &uiAnswer), 0);
    EXPECT_EQ(uiAnswer, 4u);
    EXPECT_EQ(Be32(Bytes(answer, answer + 4)), 0xA1B2C3D4u);

    Bytes write = FpgaWrite(201, 0x01020304);
    EXPECT_EQ(OSTXCmd_SendRaw(m_iHandle, write.data(), uint32_t(write.size())), 0);
    EXPECT_EQ(Fpga(m_iId, 201), 0x01020304u);

    // The longest command goes out whole.
    Bytes longest(272, 0);
    longest[0] = 0x7E;
    EXPECT_EQ(OSTXCmd_SendRaw(m_iHandle, longest.data(), 272), 0);
    EXPECT_EQ(Commands(m_iId).back(), longest);

    uint32_t uiValue = 0;
    EXPECT_TRUE(Done(OSTXCmd_ReadReg(m_iHandle, 201, &uiValue)));
    EXPECT_EQ(uiValue, 0x01020304u);
    EXPECT_EQ(OSTXCmd_WriteReg(m_iHandle, 201, 0, 0xFF), 0);
    EXPECT_EQ(Fpga(m_iId, 201), 0x01020300u);
}
