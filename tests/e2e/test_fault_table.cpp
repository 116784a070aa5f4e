// Faults of the camera, its USB cable or its fibre host adapter through the
// OSTX entry points: each row strikes one stage (listing, open, command,
// receive, close) of a camera on one connection with one fault and checks the
// step's result and the line it logs; the camera then closes, and once the
// fault is gone and the camera (with its adapter) power-cycled, the next
// listing, open and capture work. White-box: the program links
// ostrix_internal, whose waiting limits the table and the late answer shorten.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libusb.h>

#include "tests/support/CApiTraceLog.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CWaitLimitsScope.h"

using namespace ostxtest;
using ostxemu::EEmuFault;
using ostxemu::EmuFault;

namespace {

constexpr uint32_t kNoWait = 0;             // the receive starts at once
constexpr int32_t kAnyFailure = INT32_MIN;  // any negative result
constexpr OSTXCONNECTION kUsb = OSTX_CONNECTION_USB, kFibre = OSTX_CONNECTION_FIBRE;

enum class EStage { List, Open, Command, Receive, Unpack, Close };

struct SCamera {
    int iId;
    uint32_t uiFrameSize;
};

EmuFault Fault(EEmuFault eKind, uint8_t uiEndpoint = 0, uint32_t uiSize = 0, int32_t iCount = 1)
{
    EmuFault fault;
    fault.eKind = eKind;
    fault.uEndpoint = uiEndpoint;
    fault.uSize = uiSize;
    fault.iCount = iCount;
    return fault;
}

std::vector<int> s_vecArmed;  // the rules of the row being run

void Add(EmuFault fault)
{
    s_vecArmed.push_back(ostxemu::AddFault(fault));
}

struct SFaultCase {
    const char* pszName;
    OSTXCONNECTION eConnection;
    EStage eStage;
    std::function<void(const SCamera&)> arm;  // installs the fault just before the step
    int32_t iExpected;                        // the step's result (kAnyFailure: any negative)
    const char* pszLine;                      // a text the step logs, or null
};

const SFaultCase s_aCases[] = {
    {"unplugged before the listing", kUsb, EStage::List, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, 0, nullptr},
    {"descriptor error at the listing", kUsb, EStage::List,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::DescriptorError, 0, 0, -1);
         fault.iError = LIBUSB_ERROR_IO;
         Add(fault);
     },
     0, nullptr},
    {"unplugged between listing and open", kUsb, EStage::Open, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, -1,
     nullptr},
    {"descriptor error at open", kUsb, EStage::Open,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::DescriptorError, 0, 0, -1);
         fault.iError = LIBUSB_ERROR_IO;
         Add(fault);
     },
     -1, nullptr},
    {"reset fails at open", kUsb, EStage::Open,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::ResetError, 0, 0, -1);
         fault.iError = LIBUSB_ERROR_IO;
         Add(fault);
     },
     -1, "ERROR -99 Re-Setting Device. Open FAILED"},
    {"interface claimed elsewhere at open", kUsb, EStage::Open,
     [](const SCamera&) { Add(Fault(EEmuFault::ClaimBusy, 0, 0, -1)); }, -1,
     "ERROR -6 Claiming interface. Open FAILED"},
    {"clear halt fails at open", kUsb, EStage::Open,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::ClearHaltError, 0x81, 0, -1);
         fault.iError = LIBUSB_ERROR_PIPE;
         Add(fault);
     },
     -1, "ERROR -9 Clear Feature on camera. Open FAILED"},
    {"command endpoint stalls", kUsb, EStage::Command, [](const SCamera&) { Add(Fault(EEmuFault::Stall, 0x01)); },
     kAnyFailure, "libusb_bulk_transfer FAILED -9 (cmd 0x63,0xa)"},
    {"response endpoint stalls", kUsb, EStage::Command, [](const SCamera&) { Add(Fault(EEmuFault::Stall, 0x81)); },
     kAnyFailure, "libusb_bulk_transfer FAILED -9"},
    {"unplugged before a command", kUsb, EStage::Command, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, kAnyFailure,
     "libusb_bulk_transfer FAILED -4"},
    {"image time-out in the middle of a frame", kUsb, EStage::Receive,
     [](const SCamera& c) { Add(Fault(EEmuFault::Timeout, 0x82, c.uiFrameSize / 2)); }, LIBUSB_ERROR_TIMEOUT,
     "RecvImageData FAILED with iResult= -7"},
    {"image endpoint stalls", kUsb, EStage::Receive, [](const SCamera&) { Add(Fault(EEmuFault::Stall, 0x82)); },
     LIBUSB_ERROR_PIPE, "RecvImageData FAILED with iResult= -9"},
    {"disconnected in the middle of a frame", kUsb, EStage::Receive,
     [](const SCamera& c) { Add(Fault(EEmuFault::UnplugMidFrame, 0, c.uiFrameSize / 2)); }, LIBUSB_ERROR_NO_DEVICE,
     "RecvImageData FAILED with iResult= -4"},
    // (the receive reads the trigger register first, which fails)
    {"unplugged before the receive", kUsb, EStage::Receive, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, -1,
     "libusb_bulk_transfer FAILED -4 (cmd 0x63,0x34)"},
    // The short packet does not end the read: it waits for the rest.
    {"short frame", kUsb, EStage::Receive, [](const SCamera&) { Add(Fault(EEmuFault::ShortFrame, 0, 4096)); },
     LIBUSB_ERROR_TIMEOUT, "RecvImageData FAILED with iResult= -7"},
    {"corrupted frame record", kUsb, EStage::Unpack,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::CorruptFrame, 0, 0);
         fault.vecCommand.assign(64, 0xA5);
         Add(fault);
     },
     kAnyFailure, nullptr},
    {"unplugged before the close", kUsb, EStage::Close, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, 0, nullptr},

    // The camera behind a fibre host adapter; unplugging the adapter takes its node away.
    {"adapter unplugged before the listing", kFibre, EStage::List, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, 0,
     nullptr},
    {"driver information request fails at the listing", kFibre, EStage::List,
     [](const SCamera&) { Add(Fault(EEmuFault::DriverInfoError, 0, 0, -1)); }, 0,
     "GetCamDeviceInfo: ERROR: Unable to open device /dev/kropcie_cam0."},
    {"adapter unplugged between listing and open", kFibre, EStage::Open,
     [](const SCamera& c) { ostxemu::Unplug(c.iId); }, -1, "DoOpenDevice: ERROR opening Fibre device."},
    {"driver information request fails at open", kFibre, EStage::Open,
     [](const SCamera&) { Add(Fault(EEmuFault::DriverInfoError, 0, 0, -1)); }, -1,
     "getDriverInfo ioctl returned error"},
    {"link status read fails at open", kFibre, EStage::Open,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::RegisterError, 0, 0x20, -1);
         fault.uRequest = 1;  // reads
         Add(fault);
     },
     -1, "DoOpenDevice: Device opened but Lanes not up (0x0)."},
    {"data channel request fails at open", kFibre, EStage::Open,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::RegisterError, 0, 0x40, -1);
         fault.uRequest = 2;  // writes
         Add(fault);
     },
     -1, "ResetDataChannel: Unable to bring interface down: uiStatusVal= 0x"},
    {"lanes down at open", kFibre, EStage::Open,
     [](const SCamera& c) { ostxemu::SetAdapterCameraPowered(c.iId, false); }, -1,
     "DoOpenDevice: Device opened but Lanes not up (0x"},
    {"lanes stay down after the data channel reset", kFibre, EStage::Open,
     [](const SCamera&) { Add(Fault(EEmuFault::LanesStuckDown, 0, 0, -1)); }, -1,
     "ResetDataChannel: Unable to bring interface back up: uiStatusVal= 0x"},
    {"adapter unplugged before a command", kFibre, EStage::Command, [](const SCamera& c) { ostxemu::Unplug(c.iId); },
     -1, "sendMessage: Error 19 (No such device) sending message of length 2 dwords"},
    {"message send fails", kFibre, EStage::Command, [](const SCamera&) { Add(Fault(EEmuFault::SendError)); }, -1,
     "sendMessage: Error 5 (Input/output error) sending message of length 2 dwords"},
    {"answer withheld", kFibre, EStage::Command,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::DropResponse);
         fault.vecCommand = {0x63, 0x0A};
         Add(fault);
     },
     -1, "DoReadDeviceReg: Read Timed Out!!!"},
    {"response request fails", kFibre, EStage::Command,
     [](const SCamera&) { Add(Fault(EEmuFault::ResponseError, 0, 0, -1)); }, -1,
     "DoReadDeviceReg: Error RecvResponse iresult= -1, uiRxlen= 4"},
    // (the receive reads the trigger register first, which fails)
    {"adapter unplugged before the receive", kFibre, EStage::Receive, [](const SCamera& c) { ostxemu::Unplug(c.iId); },
     -1, "sendMessage: Error 19 (No such device)"},
    {"DMA time-out in the middle of a frame", kFibre, EStage::Receive,
     [](const SCamera& c) {
         Add(Fault(EEmuFault::DmaShort, 0, c.uiFrameSize / 2 / 16 * 16));
         Add(Fault(EEmuFault::DmaShort, 0, 0, -1));
     },
     -1, "RecvImageData FAILED with iResult= -1, may have gotten "},
    {"DMA read fails in the middle of a frame", kFibre, EStage::Receive,
     [](const SCamera& c) {
         EmuFault error = Fault(EEmuFault::DmaError);
         error.uSkip = 1;
         Add(error);
         Add(Fault(EEmuFault::DmaShort, 0, c.uiFrameSize / 2 / 16 * 16));
     },
     -1, "dmaRead: Error 5 (Input/output error)"},
    {"adapter unplugged in the middle of a frame", kFibre, EStage::Receive,
     [](const SCamera& c) { Add(Fault(EEmuFault::UnplugMidFrame, 0, c.uiFrameSize / 2 / 16 * 16)); }, -1,
     "dmaRead: Error 19 (No such device)"},
    {"lanes lost in the middle of a frame", kFibre, EStage::Receive,
     [](const SCamera& c) { Add(Fault(EEmuFault::LinkLostMidFrame, 0, c.uiFrameSize / 2 / 16 * 16)); }, -1,
     "RecvImageData FAILED with iResult= -1, may have gotten "},
    // The adapter delivers frames of the size it was given: it pads a short one.
    {"short frame", kFibre, EStage::Unpack, [](const SCamera&) { Add(Fault(EEmuFault::ShortFrame, 0, 4096)); }, 0,
     nullptr},
    {"corrupted frame record", kFibre, EStage::Unpack,
     [](const SCamera&) {
         EmuFault fault = Fault(EEmuFault::CorruptFrame, 0, 0);
         fault.vecCommand.assign(64, 0xA5);
         Add(fault);
     },
     kAnyFailure, nullptr},
    {"adapter unplugged before the close", kFibre, EStage::Close, [](const SCamera& c) { ostxemu::Unplug(c.iId); }, 0,
     nullptr},
};

class FaultTable : public CEmuCameraTest {
protected:
    void SetUp() override
    {
        CEmuCameraTest::SetUp();
        m_log.emplace("ostx_e2e_faults");
        ASSERT_TRUE(m_log->IsReady());
    }
    void TearDown() override
    {
        m_log.reset();
        CEmuCameraTest::TearDown();
    }

    // The camera's frames are received whole.
    void ExpectFrame(int32_t iHandle, uint32_t uiFrameSize)
    {
        ASSERT_EQ(OSTXFrame_CaptureStart(iHandle, 1), 0);
        std::vector<uint8_t> frame(uiFrameSize);
        uint32_t uiSize = uiFrameSize;
        EXPECT_EQ(OSTXFrame_GetVideoFrame(iHandle, frame.data(), &uiSize, kNoWait), int32_t(uiFrameSize));
    }

    std::optional<CApiTraceLog> m_log;
};

void ExpectResult(int32_t iResult, int32_t iExpected)
{
    if (iExpected == kAnyFailure) {
        EXPECT_LT(iResult, 0);
    } else {
        EXPECT_EQ(iResult, iExpected);
    }
}

}  // namespace

TEST_F(FaultTable, EveryFaultGivesItsResultAndTheRepluggedCameraWorks)
{
    // An answer lost to a stall is waited for a moment, not for seconds.
    CWaitLimitsScope limits;
    for (CWaitLimits::ELimit eLimit : {CWaitLimits::LIMIT_RESPONSE, CWaitLimits::LIMIT_REGISTER_READ,
                                       CWaitLimits::LIMIT_8051_READ, CWaitLimits::LIMIT_LANES_UP})
        limits.Set(eLimit, std::chrono::milliseconds(100));
    for (const SFaultCase& c : s_aCases) {
        SCOPED_TRACE(c.pszName);
        const bool bFibre = c.eConnection == kFibre;
        const std::string strSerial = "FAULT" + std::to_string(&c - s_aCases);
        ostxemu::EmuCameraConfig config;
        config.strSerialNumber = strSerial;
        const int iId = AddCamera(c.eConnection, config);
        ASSERT_GE(iId, 0);
        const SCamera camera{iId, ostxemu::ComputeFrameBytes(iId).value_or(0)};
        ASSERT_GT(camera.uiFrameSize, 0u);
        const device_info_t listed = Listed(strSerial);
        int32_t iHandle = -1;
        if (c.eStage != EStage::List && c.eStage != EStage::Open) {
            iHandle = Open(listed);
            ASSERT_GE(iHandle, 0);
        }
        if (c.eStage == EStage::Receive || c.eStage == EStage::Unpack) {
            // Waiting for a trigger, a fibre receive gives up on a frame that
            // stops coming after a second instead of ten.
            ext_trigger_info_t trigger{OSTX_TRIGGER_TYPE_0, false, true};
            if (bFibre) {
                ASSERT_GE(OSTXCtrl_SetExternalTriggerEnable(iHandle, 1, &trigger), 0);
            }
            ASSERT_EQ(OSTXFrame_CaptureStart(iHandle, 1), 0);
            if (bFibre) {
                ASSERT_TRUE(ostxemu::Trigger(iId));
            }
        }
        m_log->NewLines();  // only what the faulty step logs counts

        s_vecArmed.clear();
        c.arm(camera);
        int32_t iResult = 0;
        std::vector<uint8_t> frame(camera.uiFrameSize);
        uint32_t uiSize = camera.uiFrameSize;
        switch (c.eStage) {
        case EStage::List: {
            device_info_t aList[4] = {};
            uint32_t uiCount = 4;
            iResult = OSTXCam_GetCameraList(aList, &uiCount);
            break;
        }
        case EStage::Open: {
            device_info_t info = listed;
            iResult = OSTXCam_Open(&info, &iHandle);
            EXPECT_EQ(iHandle, iResult);
            if (iResult >= 0)
                m_vecOpenedHandles.push_back(iResult);
            break;
        }
        case EStage::Command: {
            uint32_t uiValue = 0;
            iResult = OSTXCmd_ReadReg(iHandle, 10, &uiValue);
            break;
        }
        case EStage::Receive: iResult = OSTXFrame_GetVideoFrame(iHandle, frame.data(), &uiSize, kNoWait); break;
        case EStage::Unpack: {
            unpacked_images_t images{};
            images.bLowImageRequest = true;
            iResult = OSTXFrame_GetVideoFrameUnpacked(iHandle, frame.data(), &uiSize, kNoWait, &images, nullptr);
            EXPECT_EQ(uiSize, camera.uiFrameSize) << "the frame arrived whole";
            OSTXFrame_FreeUnpackedBuffers(&images);
            break;
        }
        case EStage::Close: iResult = OSTXCam_Close(iHandle); break;
        }
        ExpectResult(iResult, c.iExpected);
        for (int iRule : s_vecArmed) {
            EXPECT_GT(ostxemu::FaultHits(iRule), 0u) << "the fault struck in the step";
        }
        const std::string strLog = m_log->NewLines();
        if (c.pszLine) {
            EXPECT_NE(strLog.find(c.pszLine), std::string::npos) << "missing: " << c.pszLine << "\nlog:\n" << strLog;
        }

        // The camera closes, and once it is power-cycled everything works again.
        if (iHandle >= 0) {
            EXPECT_EQ(OSTXCam_Close(iHandle), 0);
            uint32_t uiValue = 0;
            EXPECT_EQ(OSTXCmd_ReadReg(iHandle, 10, &uiValue), -1) << "a closed handle names no camera";
        }
        if (bFibre) {
            EXPECT_EQ(ostxemu::GetAdapterInfo(iId)->uOpenDescriptors, 0u) << "the adapter's node is closed again";
        }
        ostxemu::ClearFaults();
        ostxemu::Unplug(iId);
        ASSERT_TRUE(ostxemu::Replug(iId));
        const int32_t iAgain = Open(strSerial);
        ASSERT_GE(iAgain, 0);
        ExpectFrame(iAgain, camera.uiFrameSize);
        EXPECT_EQ(OSTXCam_Close(iAgain), 0);
        ASSERT_TRUE(bFibre ? ostxemu::RemoveAdapter(iId) : ostxemu::RemoveCamera(iId));
    }
}

// A register answer that comes after its reader gave up is not taken for the
// answer of the next read, through the entry points as on the connection: the
// next command first flushes it.
class LateAnswer : public FaultTable, public CBothConnections {};

TEST_P(LateAnswer, ALateAnswerFailsItsReadAndNoLaterOne)
{
    ostxemu::EmuCameraConfig config;
    config.strSerialNumber = "LATE";
    const int iId = AddCamera(Connection(), config);
    ASSERT_TRUE(ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 15, 0x1234));
    const int32_t iHandle = Open("LATE");
    ASSERT_GE(iHandle, 0);
    CWaitLimitsScope limits;
    limits.Set(CWaitLimits::LIMIT_REGISTER_READ, std::chrono::milliseconds(50));
    EmuFault late = Fault(EEmuFault::DelayResponse);
    late.vecCommand = {0x63, 0x0A};
    late.uDelayMs = 200;
    ostxemu::AddFault(late);
    uint32_t uiValue = 0;
    EXPECT_LT(OSTXCmd_ReadReg(iHandle, 10, &uiValue), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer is waiting now
    m_log->NewLines();
    EXPECT_EQ(OSTXCmd_ReadReg(iHandle, 15, &uiValue), ReadDone());
    EXPECT_EQ(uiValue, 0x1234u) << "register 15's own answer, not register 10's late one";
    const char* pszFlushed = OnFibre() ? "FlushResponseData: Got 1 dwords, First one= 0x" : "Flushed 1 stale responses";
    EXPECT_NE(m_log->NewLines().find(pszFlushed), std::string::npos) << pszFlushed;
    EXPECT_EQ(OSTXCam_Close(iHandle), 0);
}

OSTX_TEST_BOTH_CONNECTIONS(LateAnswer);
