// Exposure, frame interval, shutter and LED timing, capture control, external
// triggers and the transfer time-out, against the emulated camera: register
// values as the camera holds them and the commands on the wire.
#include <cstring>
#include <functional>
#include <optional>

#include "common/IOSWaitObject.h"
#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

// Opcode of a register read. The command is just two bytes, opcode and register number.
constexpr uint8_t kRead = 0x63;
constexpr uint8_t kWrite = 0x62;

// Builds the exact bytes of a register write for comparison with the log: WriteCommand(14, 5)
// gives 62 0E 00 00 00 05 in hex.
Bytes WriteCommand(uint8_t uiReg, uint32_t uiValue)
{
    Bytes command = {kWrite, uiReg};
    const Bytes value = Be32Bytes(uiValue);
    command.insert(command.end(), value.begin(), value.end());
    return command;
}

}  // namespace

// Keeps one emulated camera with its open device, and counts commands by opcode and register so
// tests can tell which register an answer came from.
class DeviceTiming : public CEmuDeviceTest {
protected:
    // Opens a camera of the profile with the FPGA versions given and starts
    // its traffic log afresh.
    CKROCamDevice& OpenCamera(const std::string& strProfile, std::optional<uint32_t> oVersion = {},
                              std::optional<uint32_t> oVersion2 = {})
    {
        // Removes the previous camera, so each table row starts on a newly added one. References
        // from earlier calls die when m_pDevice is assigned below.
        ostxemu::RemoveAllCameras();
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        config.oFpgaVersion = oVersion;
        config.oFpgaVersion2 = oVersion2;
        m_iId = AddCamera(config);
        m_pDevice = Open(m_iId);
        ostxemu::ClearTraffic();
        return *m_pDevice;
    }

    // Sets the register in the emulator directly, behind the device's back. A test can so change
    // the camera's state without the device having done it.
    void SetFpga(uint32_t uiReg, uint32_t uiValue) const
    {
        ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, uiReg, uiValue);
    }

    // Matches on the first two bytes only, so writes count whatever value they carry.
    size_t Writes(uint8_t uiReg) const { return CountCommand(m_iId, {kWrite, uiReg}); }
    size_t Reads(uint8_t uiReg) const { return CountCommand(m_iId, {kRead, uiReg}); }

    int m_iId = -1;
    std::unique_ptr<CKROCamDevice> m_pDevice;
};

// Register 15 counts row scan times: the capabilities' value on some FPGAs,
// 10 us on newer ones; the reading comes from the applied-value register
// where the FPGA has one.
TEST_F(DeviceTiming, ExposureInCameraUnitsPerDeviceType)
{
    constexpr uint32_t kHdr = 1u << 27;
    // The register count is the time divided by the row time: 1 s / 12.5 us = 80000, 1.2 s / 12 us
    // = 100000, 7 ms / 7 us = 1000. The versions come in pairs on both sides of a change, such as
    // 37 with 11 us rows and 38 with 10 us. 15 us would be one and a half rows of 10 us, so the
    // minimum of two applies and 20 us is read back.
    struct {
        const char* pszProfile;
        std::optional<uint32_t> oVersion;
        bool bHdr;
        uint64_t uiNs;
        uint32_t uiRegister;
        uint64_t uiReadBackNs;
        uint8_t uiReadBackReg;
    } const cases[] = {
        {"GSENSE2020", {}, false, 1000000000, 80000, 1000000000, 113},  // 12.5 us rows
        {"GSENSE6060", 3, false, 1000000000, 100000, 1000000000, 15},   // always 10 us
        {"GSENSE6060", 4, false, 1000000000, 100000, 1000000000, 113},
        {"GSENSE6060", {}, false, 15000, 2, 20000, 113},  // below two rows: the minimum
        {"GSENSE400", 12, false, 1200000000, 100000, 1200000000, 15},
        {"GSENSE400", 12, true, 1200000000, 50000, 1200000000, 15},  // counted twice in HDR
        {"GSENSE400", 16, true, 1000000000, 100000, 1000000000, 113},
        {"GSENSE4040", 37, false, 1100000000, 100000, 1100000000, 15},
        {"GSENSE4040", 38, false, 1000000000, 100000, 1000000000, 113},
        {"IMX183", {}, false, 7000000, 1000, 7000000, 15},
        {"FTM", {}, false, 1000000, 100, 1000000, 115},  // the FTM controller's copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " version " + std::to_string(c.oVersion.value_or(0)) +
                     (c.bHdr ? " HDR" : ""));
        CKROCamDevice& device = OpenCamera(c.pszProfile, c.oVersion);
        // Only the HDR bit is forced, the rest of register 10 stays as the camera had it. It must
        // be set before SetExposure, which needs it to choose between 100000 and 50000 on the old
        // GSENSE400.
        SetFpga(10, c.bHdr ? Fpga(m_iId, 10) | kHdr : Fpga(m_iId, 10) & ~kHdr);
        ASSERT_GE(device.SetExposure(c.uiNs, false), 0);
        EXPECT_EQ(Fpga(m_iId, 15), c.uiRegister);
        // Removes the traffic of SetExposure, so the read counted below belongs to GetExposure.
        ostxemu::ClearTraffic();
        uint64_t uiReadBack = 0;
        // The second output may be null when the caller does not want the immediate flag.
        ASSERT_GE(device.GetExposure(&uiReadBack, nullptr), 0);
        EXPECT_EQ(uiReadBack, c.uiReadBackNs);
        EXPECT_GE(Reads(c.uiReadBackReg), 1u);
    }
    // The FTM controller takes the count too.
    OpenCamera("FTM");
    ASSERT_GE(m_pDevice->SetExposure(1000000, false), 0);
    // The FTM controller's register 6 holds the same count as register 15: 1 ms / 10 us = 100.
    EXPECT_EQ(ostxemu::ReadRegister(m_iId, ostxemu::EMU_BANK_FTM, 6), 100u);
}

TEST_F(DeviceTiming, ExposureImmediateFlag)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    SetFpga(9, 0x4000);
    // On comes first, so the second pass proves that bit 21 is cleared again while the planted
    // 0x4000 stays.
    for (const bool bImmediate : {true, false}) {
        ASSERT_GE(device.SetExposure(1000000, bImmediate), 0);
        EXPECT_EQ(Fpga(m_iId, 9), bImmediate ? 0x204000u : 0x4000u);
        // Starts as the opposite of the expected answer, so an output that is never written fails.
        bool bRead = !bImmediate;
        uint64_t uiNs = 0;
        ASSERT_GE(device.GetExposure(&uiNs, &bRead), 0);
        EXPECT_EQ(bRead, bImmediate);
    }
}

// A count that does not fit its register is refused before anything is
// written, instead of being cut to another time; the largest that fits is
// taken.
TEST_F(DeviceTiming, TimesBeyondTheRegistersAreRefusedWithoutWrites)
{
    // With 10 us rows a count is the time in ns divided by 10000. Exposure has 32 bits, the frame
    // interval 31 and the FTM 16. 50000000000000 ns is 5000000000 rows, which cut to 32 bits would
    // pass as 705032704. The FTM limit must also stop the write to register 15, although 65536
    // would fit there.
    struct {
        const char* pszProfile;
        std::function<int32_t(CKROCamDevice&)> call;
        bool bAccepted;
        uint8_t uiReg;
    } const cases[] = {
        {"GSENSE6060", [](CKROCamDevice& d) { return d.SetExposure(0xFFFFFFFFull * 10000, false); }, true, 15},
        {"GSENSE6060", [](CKROCamDevice& d) { return d.SetExposure(0x100000000ull * 10000, false); }, false, 15},
        {"GSENSE6060", [](CKROCamDevice& d) { return d.SetExposure(50000000000000ull, false); }, false, 15},
        {"GSENSE6060", [](CKROCamDevice& d) { return d.SetFrameInterval(0x7FFFFFFFull * 10000); }, true, 13},
        {"GSENSE6060", [](CKROCamDevice& d) { return d.SetFrameInterval(0x80000000ull * 10000); }, false, 13},
        {"FTM", [](CKROCamDevice& d) { return d.SetExposure(65535ull * 10000, false); }, true, 17},
        {"FTM", [](CKROCamDevice& d) { return d.SetExposure(65536ull * 10000, false); }, false, 15},
        {"FTM", [](CKROCamDevice& d) { return d.SetExposure(65536ull * 10000, false); }, false, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " register " + std::to_string(c.uiReg));
        // Each row gets a new camera, which is why the calls take the device as a parameter and do
        // not capture it.
        CKROCamDevice& device = OpenCamera(c.pszProfile);
        const int32_t iResult = c.call(device);
        if (c.bAccepted) {
            EXPECT_GE(iResult, 0);
            EXPECT_GE(Writes(c.uiReg), 1u);
        } else {
            EXPECT_EQ(iResult, -1);
            // A return code alone would not do: a call that writes first and then fails would
            // leave the camera with a wrong time.
            EXPECT_EQ(Writes(c.uiReg), 0u);
        }
    }
}

TEST_F(DeviceTiming, FrameIntervalKeepsBit31AndReadsTheAppliedValue)
{
    // Registers 13 and 114 are the two places a reading can come from: the setting itself on the
    // GSENSE400 version 12 and the MIREX, the applied value on the others.
    struct {
        const char* pszProfile;
        std::optional<uint32_t> oVersion;
        uint64_t uiNs;
        uint32_t uiCount;
        uint8_t uiReadBackReg;
    } const cases[] = {
        {"GSENSE2020", {}, 1000000000, 80000, 114},
        {"GSENSE400", 12, 1200000000, 100000, 13},
        {"GSENSE4040", {}, 1000000000, 100000, 114},
        {"MIREX", {}, 1000000000, 100000, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszProfile);
        CKROCamDevice& device = OpenCamera(c.pszProfile, c.oVersion);
        // Bit 31 must survive and the old count 1 must go. For the GSENSE2020, 1 s makes 80000
        // rows, so 0x80000001 becomes 0x80013880.
        SetFpga(13, 0x80000001);
        // An exposure of two rows, far shorter than every interval in the table.
        SetFpga(15, 2);
        ASSERT_GE(device.SetFrameInterval(c.uiNs), 0);
        EXPECT_EQ(Fpga(m_iId, 13), 0x80000000u | c.uiCount);
        ostxemu::ClearTraffic();
        uint64_t uiNs = 0;
        ASSERT_GE(device.GetFrameInterval(&uiNs), 0);
        // Where register 13 is read back, bit 31 is still set in it and has to be masked off, or
        // the time would come out far too long.
        EXPECT_EQ(uiNs, c.uiNs);
        EXPECT_EQ(Reads(c.uiReadBackReg), 1u);
    }
}

TEST_F(DeviceTiming, ShutterDelaysAreSignAndMagnitude)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    // The open delay takes the low 16 bits. The close delay has its magnitude in bits 16 to 30 and
    // its sign in bit 31, so -3 is stored as 0x8003, not as the two's complement 0xFFFD. The
    // largest magnitude is 0x7FFF.
    struct {
        uint32_t uiOpen;
        int32_t iClose;
        uint32_t uiRegister;
    } const cases[] = {
        {5, -3, 0x80030005},
        {0x1234, 0x7FFF, 0x7FFF1234},
        {0, 0, 0},
        {0xFFFF, -0x7FFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iClose);
        ASSERT_GE(device.SetShutterDelays(c.uiOpen, c.iClose), 0);
        EXPECT_EQ(Fpga(m_iId, 56), c.uiRegister);
        // Both outputs start at 1, which no row expects, so the row of zeros also proves that they
        // are written.
        uint32_t uiOpen = 1;
        int32_t iClose = 1;
        ASSERT_GE(device.GetShutterDelays(uiOpen, iClose), 0);
        EXPECT_EQ(uiOpen, c.uiOpen);
        EXPECT_EQ(iClose, c.iClose);
    }
}

// Older FPGAs and some camera types count the LED duration in 10 us.
TEST_F(DeviceTiming, LedDurationUnitPerDeviceType)
{
    // The rows sit on both sides of each change: GSENSE4040 at 42, GSENSE400 at 13, and GSENSE6060
    // at 5 of its second version, where a first version of 9 does not help. In units of 10 us,
    // 1000 us is stored as 100.
    struct {
        const char* pszProfile;
        std::optional<uint32_t> oVersion, oVersion2;
        uint32_t uiUs;
        uint32_t uiRegister;
    } const cases[] = {
        {"GSENSE4040", 41, {}, 1000, 100}, {"GSENSE4040", 42, {}, 1000, 1000},
        {"GSENSE400", 12, {}, 1000, 100},  {"GSENSE400", 13, {}, 1000, 1000},
        {"GSENSE6060", 9, 4, 1000, 100},  // the second version decides
        {"GSENSE6060", 1, 5, 1000, 1000},  {"GSENSE2020", {}, {}, 1000, 1000},
        {"IMX183", {}, {}, 1000, 100},     {"MIREX", {}, {}, 1000, 100},
        {"FTM", {}, {}, 1000, 100},        {"IMX183", {}, {}, 0xFFFFFFFF, 0xFFFFFFFF},  // passed through unscaled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " version " + std::to_string(c.oVersion.value_or(0)) + "/" +
                     std::to_string(c.oVersion2.value_or(0)));
        CKROCamDevice& device = OpenCamera(c.pszProfile, c.oVersion, c.oVersion2);
        ASSERT_GE(device.SetLEDDuration(c.uiUs), 0);
        EXPECT_EQ(Fpga(m_iId, 60), c.uiRegister);
        uint32_t uiUs = 0;
        ASSERT_GE(device.GetLEDDuration(uiUs), 0);
        // The getter has to undo the same scaling. The all-ones value must come back unchanged
        // too: scaling it when setting would have stored 429496729.
        EXPECT_EQ(uiUs, c.uiUs);
    }
}

// Single-bit settings change their bit only and read back.
TEST_F(DeviceTiming, SingleBitSettings)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    // A null getter means that only the register is checked for that setting.
    struct {
        const char* pszName;
        std::function<int32_t(CKROCamDevice&, bool)> set;
        uint32_t uiReg, uiBit;
        std::function<bool(CKROCamDevice&)> get;
    } const cases[] = {
        {"exposure signal active high", [](CKROCamDevice& d, bool b) { return d.SetExposureActivePolarity(b); }, 9,
         1u << 15,
         [](CKROCamDevice& d) {
             // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used
             // in a lambda that returns bool.
             bool b = false;
             EXPECT_GE(d.GetExposureActivePolarity(&b), 0);
             return b;
         }},
        {"thumbnail capture", [](CKROCamDevice& d, bool b) { return d.ThumbnailCapture(b); }, 12, 1u << 0, nullptr},
        {"thumbnail get", [](CKROCamDevice& d, bool b) { return d.ThumbnailGet(b); }, 12, 1u << 27, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Bits 4, 21 and 23, none of which is a tested bit, so any change to them is a side
        // effect.
        const uint32_t uiOthers = 0x00A00010;
        SetFpga(c.uiReg, uiOthers);
        for (const bool bOn : {true, false}) {
            ASSERT_GE(c.set(device, bOn), 0);
            EXPECT_EQ(Fpga(m_iId, c.uiReg), bOn ? uiOthers | c.uiBit : uiOthers);
            if (c.get) {
                EXPECT_EQ(c.get(device), bOn);
            }
        }
    }
}

// The four trigger types are two bits in two registers; unknown types are
// programmed like type 0. Enabling shortens the image transfer time-out so a
// receive waiting for a trigger returns regularly.
TEST_F(DeviceTiming, ExternalTriggerBitsAndTimeout)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    // In register 9 bit 1 enables the trigger, bit 2 is half of the type and bit 31 means a single
    // frame per trigger. The other half of the type is bit 6 of register 12. Type 3 sets both
    // halves, so without single frame it gives 0x6 and 0x40.
    struct {
        int iType;
        bool bSingle;
        uint32_t uiReg9Bits;
        uint32_t uiReg12Bits;
        OSTXTRIGGERTYPE eReadBack;
    } const cases[] = {
        {0, false, 0x2, 0x00, OSTX_TRIGGER_TYPE_0},       {1, true, 0x80000006, 0x00, OSTX_TRIGGER_TYPE_1},
        {2, true, 0x80000002, 0x40, OSTX_TRIGGER_TYPE_2}, {3, false, 0x6, 0x40, OSTX_TRIGGER_TYPE_3},
        {7, false, 0x2, 0x00, OSTX_TRIGGER_TYPE_0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iType);
        // All trigger bits start set, so each row also proves that the bits it does not want are
        // cleared. 0x4000 must stay.
        SetFpga(9, 0x4000 | 0x80000006);
        SetFpga(12, 0x40);
        // Set as a C caller would: any number fits the field.
        ext_trigger_info_t info{OSTX_TRIGGER_TYPE_0, c.bSingle, true};
        std::memcpy(&info.eTriggerType, &c.iType, sizeof(info.eTriggerType));
        ASSERT_GE(device.SetExternalTriggerEnable(10, &info), 0);
        EXPECT_EQ(Fpga(m_iId, 9), 0x4000u | c.uiReg9Bits);
        EXPECT_EQ(Fpga(m_iId, 12) & 0x40, c.uiReg12Bits);
        // The first argument of SetExternalTriggerEnable ends up in register 14.
        EXPECT_EQ(Fpga(m_iId, 14), 10u);
        EXPECT_EQ(device.GetImagePipeTransferTimeout(), 1000u);
        ext_trigger_info_t readBack{};
        ASSERT_GE(device.GetExternalTriggerEnable(&readBack), 0);
        EXPECT_TRUE(readBack.bEnable);
        EXPECT_EQ(readBack.bSingleFramePerTrigger, c.bSingle);
        EXPECT_EQ(readBack.eTriggerType, c.eReadBack);
    }
    // Type 1 is named here, but with bEnable false the point is that the enable bit goes and the
    // long time-out returns.
    ext_trigger_info_t off{OSTX_TRIGGER_TYPE_1, false, false};
    ASSERT_GE(device.SetExternalTriggerEnable(10, &off), 0);
    EXPECT_EQ(Fpga(m_iId, 9) & 0x2, 0u);
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 10000u);
    // The time-out follows the camera's state when it is refreshed.
    SetFpga(9, Fpga(m_iId, 9) | 0x2);
    {
        // UpdateImagePipeTransferTimeout is called with the command lock held. The block gives the
        // lock back before the following calls.
        std::lock_guard<CMutexAL_dll> lock(device.GetCommandLock());
        EXPECT_EQ(device.UpdateImagePipeTransferTimeout(), 0);
    }
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 1000u);
    // A data path reset switches the trigger off, and the time-out with it.
    ASSERT_GE(device.ResetImageDataPath(), 0);
    EXPECT_EQ(Fpga(m_iId, 9) & 0x2, 0u);
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 10000u);
}

// Enabling sets the short time-out even when a register write failed.
TEST_F(DeviceTiming, TriggerTimeoutFollowsTheRequestWhenRegistersFail)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    // Reads of register 9 are answered with two bytes instead of the four of a register value, so
    // the device cannot learn the bits it has to preserve.
    ostxemu::EmuFault shortAnswer;
    shortAnswer.eKind = ostxemu::EEmuFault::ShortResponse;
    shortAnswer.iCamera = m_iId;
    shortAnswer.vecCommand = {kRead, 9};
    shortAnswer.uSize = 2;
    shortAnswer.iCount = -1;
    ostxemu::AddFault(shortAnswer);
    ext_trigger_info_t info{OSTX_TRIGGER_TYPE_0, false, true};
    EXPECT_LT(device.SetExternalTriggerEnable(1, &info), 0);
    // The call has failed, but the short time-out is set all the same, so it follows the request
    // and not the result.
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 1000u);
    // The change of register 9 comes before the write to register 14, and its failure ends the
    // sequence there.
    EXPECT_EQ(Writes(14), 0u);
}

TEST_F(DeviceTiming, CaptureControlSequences)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    constexpr uint32_t kOthers = 0x4000;
    // Commands expected from a reset: read register 9, write it with bits 0 and 1 cleared and bit
    // 3 set, write it again without bit 3, then send 01 0B. From 0x4003 the two writes are 0x4008
    // and 0x4000.
    const auto reset = [](uint32_t uiBefore) {
        const uint32_t uiPulse = (uiBefore & ~3u) | 8;
        return std::vector<Bytes>{{kRead, 9}, WriteCommand(9, uiPulse), WriteCommand(9, uiPulse & ~8u), {0x01, 0x0B}};
    };
    // Start writes register 14 before it sets bit 0 of register 9, so the count is in place when
    // the capture begins. Stop only clears bit 0, while end also sets bit 11. Abort and data path
    // reset must send the same commands.
    struct {
        const char* pszName;
        uint32_t uiBefore;
        std::function<int32_t(CKROCamDevice&)> call;
        std::vector<Bytes> wire;
    } const cases[] = {
        {"start",
         kOthers,
         [](CKROCamDevice& d) { return d.ImageCaptureStart(5); },
         {WriteCommand(14, 5), {kRead, 9}, WriteCommand(9, kOthers | 1)}},
        {"stop",
         kOthers | 1,
         [](CKROCamDevice& d) { return d.ImageCaptureStop(); },
         {{kRead, 9}, WriteCommand(9, kOthers)}},
        {"end",
         kOthers | 1,
         [](CKROCamDevice& d) { return d.ImageCaptureEnd(); },
         {{kRead, 9}, WriteCommand(9, kOthers | 0x800)}},
        {"abort", kOthers | 3, [](CKROCamDevice& d) { return d.ImageCaptureAbort(); }, reset(kOthers | 3)},
        {"data path reset", kOthers | 3, [](CKROCamDevice& d) { return d.ResetImageDataPath(); }, reset(kOthers | 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetFpga(14, 0);
        SetFpga(9, c.uiBefore);
        // Must follow the planting of the registers and directly precede the call, since the whole
        // log is compared.
        ostxemu::ClearTraffic();
        EXPECT_GE(c.call(device), 0);
        // Compares all commands in order, so even an additional read makes the row fail.
        EXPECT_EQ(Commands(m_iId), c.wire);
    }
}

// End and abort wake a waiting receiver, saying how the capture finished.
TEST_F(DeviceTiming, EndAndAbortSignalTheWaitObject)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    const std::shared_ptr<IOSWaitObject> pWait = device.GetWaitObject();
    ASSERT_TRUE(pWait);
    struct {
        std::function<int32_t(CKROCamDevice&)> call;
        IOSWaitObject::EIOSWAIT eWake;
    } const cases[] = {
        {[](CKROCamDevice& d) { return d.ImageCaptureEnd(); }, IOSWaitObject::IOS_WAIT_ENDED},
        {[](CKROCamDevice& d) { return d.ImageCaptureAbort(); }, IOSWaitObject::IOS_WAIT_CANCELLED},
    };
    for (const auto& c : cases) {
        // Clears the signal of the row before, so each wake-up seen below stems from its own call.
        pWait->Reset();
        EXPECT_GE(c.call(device), 0);
        // The call has already returned when the wait begins, on the same thread. The signal must
        // therefore be kept until someone waits, and a minimal time is enough.
        EXPECT_EQ(pWait->Wait(1), c.eWake);
    }
}

TEST_F(DeviceTiming, CameraBufferBypassNeedsTheNewFibreAdapter)
{
    CKROCamDevice& device = OpenCamera("GSENSE2020");
    // Both flags start true to show that the refused getter clears them.
    bool bCamera = true;
    bool bHost = true;
    EXPECT_EQ(device.GetDDRBypass(&bCamera, &bHost), -1);
    EXPECT_FALSE(bCamera);
    EXPECT_FALSE(bHost);
    EXPECT_EQ(device.SetDDRBypass(true, true), -1);
    EXPECT_TRUE(Commands(m_iId).empty());
}

TEST_F(DeviceTiming, WithoutConnectionEveryOperationFails)
{
    // This device is never opened, so no emulated camera is involved.
    CKROCamDevice device;
    uint64_t uiNs = 0;
    bool b = false;
    uint32_t ui = 0;
    int32_t i = 0;
    ext_trigger_info_t info{OSTX_TRIGGER_TYPE_0, false, true};
    // The lambdas share the output variables above by reference. Their contents do not matter
    // here, only the return codes.
    const std::function<int32_t()> calls[] = {
        [&] { return device.SetExposure(1000000, false); },
        [&] { return device.GetExposure(&uiNs, &b); },
        [&] { return device.SetFrameInterval(1000000); },
        [&] { return device.GetFrameInterval(&uiNs); },
        [&] { return device.SetShutterDelays(1, 1); },
        [&] { return device.GetShutterDelays(ui, i); },
        [&] { return device.SetLEDDuration(1); },
        [&] { return device.GetLEDDuration(ui); },
        [&] { return device.SetExposureActivePolarity(true); },
        [&] { return device.GetExposureActivePolarity(&b); },
        [&] { return device.ImageCaptureStart(1); },
        [&] { return device.ImageCaptureStop(); },
        [&] { return device.ImageCaptureEnd(); },
        [&] { return device.ImageCaptureAbort(); },
        [&] { return device.ResetImageDataPath(); },
        [&] { return device.ThumbnailCapture(true); },
        [&] { return device.ThumbnailGet(true); },
        [&] { return device.SetExternalTriggerEnable(1, &info); },
        [&] { return device.GetExternalTriggerEnable(&info); },
        [&] { return device.UpdateImagePipeTransferTimeout(); },
        [&] { return device.SetDDRBypass(true, true); },
        [&] { return device.GetDDRBypass(&b, &b); },
    };
    // The index in the message tells which call failed, counted from 0 in the order of the list.
    for (size_t c = 0; c < std::size(calls); ++c)
        EXPECT_EQ(calls[c](), -1) << "call " << c;
    // The list includes a request to enable the trigger. Without a connection it must leave the
    // long time-out alone, unlike a failed register access on an open camera.
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 10000u);
    EXPECT_FALSE(device.GetWaitObject());
}
