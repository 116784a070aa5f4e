// Every injected fault, seen through plain libusb calls.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"

#include <cerrno>
#include <chrono>
#include <thread>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// Each test arms rules with AddFault and then watches their effect through m_pCam, which is
// already open on the camera the rules target.
class CFaultTest : public CEmuBusTest {
protected:
    void SetUp() override
    {
        CEmuBusTest::SetUp();
        m_iId = AddCamera("GSENSE2020", "F-1");
        m_pCam = std::make_unique<CUsbCamera>("F-1");
        ASSERT_TRUE(m_pCam->IsOpen());
        m_iPadded = int((*ComputeFrameBytes(m_iId) + 15) / 16 * 16);
    }
    // Fills in a rule for the fixture's camera. What uSize means depends on the kind: bytes let
    // through before a timeout, a size limit, or bytes missing from a frame. The count keeps its
    // default, which lets a rule fire once; tests that need more set iCount themselves.
    EmuFault Rule(EEmuFault eKind, uint8_t uEndpoint = 0, uint32_t uSize = 0, int32_t iError = LIBUSB_ERROR_IO)
    {
        EmuFault fault;
        fault.eKind = eKind;
        fault.iCamera = m_iId;
        fault.uEndpoint = uEndpoint;
        fault.uSize = uSize;
        fault.iError = iError;
        return fault;
    }
    // The count must be in place before the run bit starts the capture. Register 9 is read first
    // so that its other bits survive.
    void StartFrames(uint32_t uCount)
    {
        m_pCam->WriteFpga(14, uCount);
        m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    }
    int m_iId = 0;
    int m_iPadded = 0;
    std::unique_ptr<CUsbCamera> m_pCam;
};

}  // namespace

TEST_F(CFaultTest, CommandTransferTimingOutPartWayIsJoinedWithTheResend)
{
    // Three of the six bytes get through before the timeout, and the caller is told so in iSent.
    AddFault(Rule(EEmuFault::Timeout, CUsbCamera::s_ucEpCommand, 3));
    int iSent = 0;
    EXPECT_EQ(m_pCam->Send({0x62, 0x0F, 0x00, 0x00, 0x00, 0x2A}, &iSent, 10), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(iSent, 3);
    // Only the missing bytes are sent. Repeating the whole command would put its first three bytes
    // into the stream twice.
    EXPECT_EQ(m_pCam->Send({0x00, 0x00, 0x2A}, &iSent), 0);
    EXPECT_EQ(ReadRegister(m_iId, EMU_BANK_FPGA, 15), 0x2Au);
    const std::vector<EmuTrafficEntry> vecCommands = GetCommands(m_iId);
    ASSERT_FALSE(vecCommands.empty());
    // The log holds a single six-byte command, so the two transfers were joined before decoding.
    EXPECT_EQ(vecCommands.back().vecData, (std::vector<uint8_t>{0x62, 0x0F, 0x00, 0x00, 0x00, 0x2A}));
}

TEST_F(CFaultTest, ImageTransferTimesOutWithThePartialCount)
{
    StartFrames(1);
    AddFault(Rule(EEmuFault::Timeout, CUsbCamera::s_ucEpImage, 1024));
    std::vector<uint8_t> vec;
    int iGot = 0;
    EXPECT_EQ(m_pCam->ReadImage(vec, m_iPadded, &iGot, 20), LIBUSB_ERROR_TIMEOUT);
    // A timeout does not mean that nothing arrived: these 1024 bytes are already taken from the
    // frame, and a caller that ignored the count would lose its place.
    EXPECT_EQ(iGot, 1024);
    // the rest of the frame follows
    EXPECT_EQ(m_pCam->ReadImage(vec, m_iPadded - 1024, &iGot), 0);
    EXPECT_EQ(iGot, m_iPadded - 1024);
}

TEST_F(CFaultTest, StalledEndpointFailsUntilTheHaltIsCleared)
{
    // Runs the same stall twice, once for each way of clearing a halt: the libusb call and the raw
    // standard request.
    for (const bool bStandardRequest : {false, true}) {
        SCOPED_TRACE(bStandardRequest);
        AddFault(Rule(EEmuFault::Stall, CUsbCamera::s_ucEpResponse));
        // Commands use another endpoint, so sending still works while the response endpoint is
        // stalled.
        ASSERT_EQ(m_pCam->Send({0x63, 0x00}), 0);
        int iResult = 0;
        m_pCam->Receive(4, &iResult);
        EXPECT_EQ(iResult, LIBUSB_ERROR_PIPE);
        // The rule fired once, yet the second read fails too: the halt is a state of the endpoint
        // that lasts until it is cleared.
        m_pCam->Receive(4, &iResult);
        EXPECT_EQ(iResult, LIBUSB_ERROR_PIPE);
        if (bStandardRequest) {
            // 0x02 addresses a standard request to an endpoint, feature 0 is the endpoint halt,
            // and the index names the endpoint.
            ASSERT_EQ(libusb_control_transfer(m_pCam->Handle(), 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, 0,
                                              CUsbCamera::s_ucEpResponse, nullptr, 0, 1000),
                      0);
        } else {
            ASSERT_EQ(libusb_clear_halt(m_pCam->Handle(), CUsbCamera::s_ucEpResponse), 0);
        }
        // The response queued before the stall is still there, so the command need not be sent
        // again.
        EXPECT_EQ(m_pCam->Receive(4, &iResult), Be32Bytes(0x20));
    }
}

TEST_F(CFaultTest, TransferErrorsAndOutOfMemoryAboveASize)
{
    StartFrames(1);
    std::vector<uint8_t> vec;
    int iGot = 0;
    AddFault(Rule(EEmuFault::TransferError, CUsbCamera::s_ucEpImage, 0, LIBUSB_ERROR_IO));
    EXPECT_EQ(m_pCam->ReadImage(vec, m_iPadded, &iGot), LIBUSB_ERROR_IO);
    // The limit itself is allowed: a 1024-byte read succeeds, a 2048-byte read fails.
    EmuFault noMem = Rule(EEmuFault::NoMemAbove, CUsbCamera::s_ucEpImage, 1024);
    // -1 lets the rule fire without limit, so the size alone decides whether a read fails.
    noMem.iCount = -1;
    AddFault(noMem);
    // Cleared first so that ENOMEM below can only come from the failing read.
    errno = 0;
    EXPECT_EQ(m_pCam->ReadImage(vec, 2048, &iGot), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(errno, ENOMEM);
    // The one frame of this capture can still be read, so the failed reads did not use it up.
    EXPECT_EQ(m_pCam->ReadImage(vec, 1024, &iGot), 0);
    EXPECT_EQ(iGot, 1024);
}

TEST_F(CFaultTest, ResponsesThatNeverComeComeShortOrComeLate)
{
    EmuFault drop = Rule(EEmuFault::DropResponse);
    // The rule matches commands that begin with these bytes. The single byte 0x63 further down
    // matches a read of any FPGA register.
    drop.vecCommand = {0x63, 0x0F};
    AddFault(drop);
    int iResult = 0;
    ASSERT_EQ(m_pCam->Send({0x63, 0x0F}), 0);
    // Starts at 1 so that the 0 checked below must have come from the camera.
    uint32_t uAvailable = 1;
    ASSERT_EQ(m_pCam->VendorWord(0xF0, 0x81, &uAvailable), 4);
    EXPECT_EQ(uAvailable, 0u);
    EXPECT_TRUE(m_pCam->Receive(4, &iResult, 20).empty());
    EXPECT_EQ(iResult, LIBUSB_ERROR_TIMEOUT);
    // The drop rule has been used up by now, so register 15 is answered again.
    EXPECT_EQ(m_pCam->ReadFpga(15), 100u) << "only the matching command loses its response";

    EmuFault cut = Rule(EEmuFault::ShortResponse, 0, 2);
    cut.vecCommand = {0x63};
    AddFault(cut);
    // Register 0 holds 0x20, sent as 00 00 00 20. Cutting after two bytes leaves only the zeros.
    EXPECT_EQ(m_pCam->Exchange({0x63, 0x00}, 4), (std::vector<uint8_t>{0x00, 0x00}));

    EmuFault late = Rule(EEmuFault::DelayResponse);
    // The 50 ms delay lies between the two read timeouts, 10 and 500 ms, so the first read misses
    // the response and the second gets it.
    late.uDelayMs = 50;
    late.vecCommand = {0x63, 0x00};
    AddFault(late);
    ASSERT_EQ(m_pCam->Send({0x63, 0x00}), 0);
    EXPECT_TRUE(m_pCam->Receive(4, &iResult, 10).empty());
    EXPECT_EQ(iResult, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(m_pCam->Receive(4, &iResult, 500), Be32Bytes(0x20)) << "a late response is read by the next read";

    EmuCameraConfig slow;
    // This latency belongs to the camera's configuration and needs no fault rule.
    slow.uResponseLatencyMs = 30;
    slow.strSerialNumber = "F-SLOW";
    AddCamera(slow);
    CUsbCamera cam("F-SLOW");
    ASSERT_TRUE(cam.IsOpen());
    ASSERT_EQ(cam.Send({0x63, 0x00}), 0);
    ASSERT_EQ(cam.VendorWord(0xF0, 0x81, &uAvailable), 4);
    // Request F0 does not announce a response before it is due, so 0 can mean "not yet" as well as
    // "none".
    EXPECT_EQ(uAvailable, 0u) << "not yet";
    EXPECT_EQ(cam.Receive(4, &iResult, 500), Be32Bytes(0x20));
}

TEST_F(CFaultTest, I2CBusyForATimeOrWhileTheRuleLasts)
{
    uint32_t uBusy = 0;
    EmuFault timed = Rule(EEmuFault::I2CBusy);
    timed.uDelayMs = 30;
    AddFault(timed);
    ASSERT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uBusy), 4);
    EXPECT_NE(uBusy, 0u);
    // 40 ms outlasts the 30 ms busy time, so the bus is free again without removing the rule.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uBusy), 4);
    EXPECT_EQ(uBusy, 0u);
    EmuFault always = Rule(EEmuFault::I2CBusy);
    // With no delay set and no limit on the count, every poll matches and reports busy until the
    // rule is removed. Three polls make three hits.
    always.iCount = -1;
    const int iRule = AddFault(always);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uBusy), 4);
        EXPECT_NE(uBusy, 0u);
    }
    EXPECT_EQ(FaultHits(iRule), 3u);
    RemoveFault(iRule);
    ASSERT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uBusy), 4);
    EXPECT_EQ(uBusy, 0u);
    // commands still go through while the bus is busy
    EXPECT_EQ(m_pCam->ReadFpga(0), 0x20u);
}

TEST_F(CFaultTest, ControlRequestsFailOrAnswerShort)
{
    uint32_t uWord = 0;
    EmuFault fail = Rule(EEmuFault::ControlError);
    // Ties the rule to one vendor request, so others pass and do not use it up.
    fail.uRequest = 0xF0;
    AddFault(fail);
    EXPECT_EQ(m_pCam->VendorWord(0xF0, 0x81, &uWord), LIBUSB_ERROR_IO);
    EXPECT_EQ(m_pCam->VendorWord(0xF0, 0x81, &uWord), 4);
    // An error code of 0 with size 0 turns the failure into a successful transfer of no bytes.
    // Callers must check the count, not just the sign of the result.
    EmuFault empty = Rule(EEmuFault::ControlError, 0, 0, 0);
    empty.uRequest = 0xF1;
    AddFault(empty);
    EXPECT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uWord), 0);
    EmuFault clear = Rule(EEmuFault::ClearHaltError, CUsbCamera::s_ucEpResponse, 0, LIBUSB_ERROR_PIPE);
    AddFault(clear);
    // The rule names the response endpoint, so clearing the command endpoint succeeds and leaves
    // the rule armed for the next call.
    EXPECT_EQ(libusb_control_transfer(m_pCam->Handle(), 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, 0,
                                      CUsbCamera::s_ucEpCommand, nullptr, 0, 1000),
              0);
    EXPECT_EQ(libusb_control_transfer(m_pCam->Handle(), 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, 0,
                                      CUsbCamera::s_ucEpResponse, nullptr, 0, 1000),
              LIBUSB_ERROR_PIPE);
}

TEST_F(CFaultTest, StringDescriptorsFailOrComeShort)
{
    unsigned char aBuf[256] = {};
    EmuFault fail = Rule(EEmuFault::StringError, 0, 0, LIBUSB_ERROR_PIPE);
    fail.uIndexValue = 3;
    AddFault(fail);
    // In 0x0303 the high byte is the string descriptor type and the low byte the index, 3, which
    // the rule matches. 0x0409 is US English.
    EXPECT_EQ(libusb_control_transfer(m_pCam->Handle(), 0x80, 6, 0x0303, 0x0409, aBuf, sizeof aBuf, 1000),
              LIBUSB_ERROR_PIPE);
    // Error 0 with size 4 means success cut to four bytes, in contrast to the failing rule above.
    EmuFault cut = Rule(EEmuFault::StringError, 0, 4, 0);
    cut.uIndexValue = 2;
    AddFault(cut);
    EXPECT_EQ(libusb_control_transfer(m_pCam->Handle(), 0x80, 6, 0x0302, 0x0409, aBuf, sizeof aBuf, 1000), 4);
    EXPECT_GT(aBuf[0], 4) << "the descriptor's own length still claims the whole string";
}

TEST_F(CFaultTest, OpenClaimResetListAndDescriptorFailures)
{
    // Drops the fixture's handle, so the claims below are made by this test's handle alone.
    m_pCam.reset();
    libusb_context* pCtx = nullptr;
    ASSERT_EQ(libusb_init(&pCtx), 0);
    EmuFault list = Rule(EEmuFault::ListError, 0, 0, LIBUSB_ERROR_NO_MEM);
    list.iCamera = -1;  // the list belongs to no camera
    AddFault(list);
    libusb_device** ppList = nullptr;
    EXPECT_EQ(libusb_get_device_list(pCtx, &ppList), LIBUSB_ERROR_NO_MEM);
    // The list rule has fired once, so the retry works. Each pair below follows this pattern: one
    // injected failure, then the same call succeeding.
    ASSERT_EQ(libusb_get_device_list(pCtx, &ppList), 1);
    libusb_device_descriptor desc;
    AddFault(Rule(EEmuFault::DescriptorError, 0, 0, LIBUSB_ERROR_IO));
    EXPECT_EQ(libusb_get_device_descriptor(ppList[0], &desc), LIBUSB_ERROR_IO);
    EXPECT_EQ(libusb_get_device_descriptor(ppList[0], &desc), 0);

    libusb_device_handle* pHandle = nullptr;
    AddFault(Rule(EEmuFault::OpenError, 0, 0, LIBUSB_ERROR_ACCESS));
    EXPECT_EQ(libusb_open(ppList[0], &pHandle), LIBUSB_ERROR_ACCESS);
    ASSERT_EQ(libusb_open(ppList[0], &pHandle), 0);
    // No error code is passed here. The kind itself decides the result, which is BUSY and not the
    // default IO error of Rule.
    AddFault(Rule(EEmuFault::ClaimBusy));
    EXPECT_EQ(libusb_claim_interface(pHandle, 0), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_claim_interface(pHandle, 0), 0);
    AddFault(Rule(EEmuFault::ResetError, 0, 0, LIBUSB_ERROR_IO));
    EXPECT_EQ(libusb_reset_device(pHandle), LIBUSB_ERROR_OTHER) << "libusb reports every failed reset request so";
    EXPECT_EQ(libusb_reset_device(pHandle), 0);
    unsigned char aCmd[2] = {0x63, 0x00};
    int iSent = 0;
    // The transfer shows that the handle and its claim survive an ordinary reset.
    EXPECT_EQ(libusb_bulk_transfer(pHandle, CUsbCamera::s_ucEpCommand, aCmd, 2, &iSent, 100), 0);
    // The handle is closed and the list released before the context they belong to goes away.
    libusb_close(pHandle);
    libusb_free_device_list(ppList, 1);
    libusb_exit(pCtx);
}

TEST_F(CFaultTest, ResetThatEnumeratesAgainMakesTheCameraANewDevice)
{
    // A marker value, read back at the end to show that the registers outlive the new enumeration.
    m_pCam->WriteFpga(15, 0x2A);
    libusb_device** ppOld = nullptr;
    ASSERT_EQ(libusb_get_device_list(nullptr, &ppOld), 1);
    libusb_device_handle* pHandle = nullptr;
    // A second handle beside the fixture's, to check that the reset invalidates both and not just
    // the one it was called on.
    ASSERT_EQ(libusb_open(ppOld[0], &pHandle), 0);
    AddFault(Rule(EEmuFault::ResetNotFound));
    EXPECT_EQ(libusb_reset_device(pHandle), LIBUSB_ERROR_NOT_FOUND);

    // The old device object and every handle on it are gone, the claim with them.
    int iResult = 0;
    m_pCam->Receive(4, &iResult);
    EXPECT_EQ(iResult, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(pHandle, 0), LIBUSB_ERROR_NO_DEVICE);
    // A handle whose device is gone must still be closed to release it.
    libusb_close(pHandle);
    // The old list still holds a reference, so the pointer is valid, but the device behind it can
    // no longer be opened.
    EXPECT_EQ(libusb_open(ppOld[0], &pHandle), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(GetCameraInfo(m_iId)->bClaimed);
    libusb_free_device_list(ppOld, 1);

    // The camera is listed again once its new enumeration is done, with its serial number
    // and its registers.
    m_pCam.reset();
    // Counts the listed devices and frees the list each time, so the polling loop below leaks
    // nothing.
    const auto ListedCount = [] {
        libusb_device** ppList = nullptr;
        const ssize_t iCount = libusb_get_device_list(nullptr, &ppList);
        libusb_free_device_list(ppList, 1);
        return iCount;
    };
    EXPECT_EQ(ListedCount(), 0) << "still enumerating";
    // The deadline keeps a camera that never returns from hanging the test; it then fails at
    // IsOpen instead.
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ListedCount() == 0 && std::chrono::steady_clock::now() < tGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CUsbCamera cam("F-1");
    ASSERT_TRUE(cam.IsOpen());
    EXPECT_EQ(cam.ReadFpga(15), 0x2Au);
    // The rule was spent on the first reset, so this one succeeds and the handle stays usable.
    EXPECT_EQ(libusb_reset_device(cam.Handle()), 0);
}

TEST_F(CFaultTest, RulesFireAfterSkipOnEveryNthMatchUpToTheirCount)
{
    EmuFault fault = Rule(EEmuFault::ControlError);
    fault.uRequest = 0xF0;
    // Of the seven requests the first is skipped, then the second and fourth fail. The sixth would
    // be next, but the count of 2 is used up, so it succeeds.
    fault.uSkip = 1;
    fault.uEvery = 2;
    fault.iCount = 2;
    const int iRule = AddFault(fault);
    std::vector<int> vecResults;
    for (int i = 0; i < 7; ++i) {
        uint32_t uWord = 0;
        vecResults.push_back(m_pCam->VendorWord(0xF0, 0x81, &uWord));
    }
    EXPECT_EQ(vecResults, (std::vector<int>{4, LIBUSB_ERROR_IO, 4, LIBUSB_ERROR_IO, 4, 4, 4}));
    // Hits count the times the rule fired, not the seven requests it matched.
    EXPECT_EQ(FaultHits(iRule), 2u);
}

TEST_F(CFaultTest, SpeedsTheSdkRefusesCanBeSelected)
{
    for (const EEmuSpeed eSpeed : {EEmuSpeed::Unknown, EEmuSpeed::SuperPlus, EEmuSpeed::Full}) {
        // The speed is read from a fresh list in each round. The emulator's speed values equal
        // libusb's codes, which lets them be compared as integers.
        ASSERT_TRUE(SetSpeed(m_iId, eSpeed));
        libusb_device** ppList = nullptr;
        ASSERT_EQ(libusb_get_device_list(nullptr, &ppList), 1);
        EXPECT_EQ(libusb_get_device_speed(ppList[0]), int(eSpeed));
        libusb_free_device_list(ppList, 1);
    }
}

TEST_F(CFaultTest, OversizedResponsesOverflowOrAreCut)
{
    int iResult = 0;
    ASSERT_EQ(m_pCam->Send({0x02, 0x03}), 0);
    // The 74-byte capabilities record does not fit in 10 bytes, and the read fails instead of
    // returning the first part.
    m_pCam->Receive(10, &iResult);
    EXPECT_EQ(iResult, LIBUSB_ERROR_OVERFLOW);
    EXPECT_TRUE(m_pCam->Receive(100, &iResult, 20).empty()) << "the overflowing response is lost";

    EmuCameraConfig lenient;
    // Without strict overflow the same read succeeds with the first 10 bytes and gives no sign
    // that more was cut off.
    lenient.bStrictOverflow = false;
    lenient.strSerialNumber = "F-2";
    AddCamera(lenient);
    CUsbCamera cam("F-2");
    ASSERT_TRUE(cam.IsOpen());
    EXPECT_EQ(cam.Exchange({0x02, 0x03}, 10).size(), 10u);
}

TEST_F(CEmuBusTest, CapabilitiesAndTablesCanLieAboutTheirLengths)
{
    EmuCameraConfig config;
    config.strSerialNumber = "L-1";
    // The three sizes disagree on purpose: the length command claims 0x7FFFFFFF, the record's
    // first word says 70, and 40 bytes are sent. Only the received count tells how much data is
    // there.
    config.oCapsLengthReply = 0x7FFFFFFF;
    config.oCapsAnnouncedLength = 70;
    config.oCapsBytesSent = 40;
    config.oBinningTableBytesSent = 0;
    ASSERT_GT(AddCamera(config), 0);
    CUsbCamera cam("L-1");
    ASSERT_TRUE(cam.IsOpen());
    EXPECT_EQ(cam.Exchange({0x02, 0x02}, 4), Be32Bytes(0x7FFFFFFF));
    const std::vector<uint8_t> vecCaps = cam.Exchange({0x02, 0x03}, 512);
    ASSERT_EQ(vecCaps.size(), 40u);
    EXPECT_EQ(Be32(vecCaps, 0), 70u);
    // The table answer carries no data at all, which a caller must not take for a filled buffer.
    EXPECT_TRUE(cam.Exchange({0x02, 0x14}, 64).empty());
}

TEST_F(CFaultTest, FramesCanComeShortOrCarryABrokenRecord)
{
    StartFrames(2);
    // The frame loses its last 100 bytes. The read still returns 0, because a short packet ends a
    // bulk transfer normally, so only the count reveals the loss.
    AddFault(Rule(EEmuFault::ShortFrame, 0, 100));
    EmuFault corrupt = Rule(EEmuFault::CorruptFrame, 0, 0);
    // For this kind vecCommand holds the replacement bytes, not a command to match.
    corrupt.vecCommand = {'X'};  // the magic number's first byte
    corrupt.uSkip = 1;           // on the second frame
    AddFault(corrupt);
    std::vector<uint8_t> vec;
    int iGot = 0;
    EXPECT_EQ(m_pCam->ReadImage(vec, m_iPadded, &iGot, 20), 0);
    EXPECT_EQ(iGot, m_iPadded - 100) << "ended by a short packet";
    EXPECT_EQ(m_pCam->ReadImage(vec, m_iPadded, &iGot), 0);
    EXPECT_EQ(iGot, m_iPadded);
    // The length is right and only the first byte has changed, so the damage can be found only by
    // checking the content.
    EXPECT_EQ(std::string(vec.begin(), vec.begin() + 4), "Xeta");
}
