// Answers that reach the response endpoint after their reader gave up, and the
// zero-length packet behind an answer that fills whole packets: neither may be
// taken for the answer of a later command.
#include <chrono>
#include <thread>

#include "ostrix.h"
#include "tests/support/CEmuDeviceTest.h"
#include "tests/support/CWaitLimitsScope.h"

using namespace ostxtest;

namespace {

using ostxemu::EEmuFault;
using ostxemu::EmuFault;

void DelayAnswer(const Bytes& command, uint32_t uiDelayMs)
{
    EmuFault fault;
    fault.eKind = EEmuFault::DelayResponse;
    fault.vecCommand = command;
    fault.uDelayMs = uiDelayMs;
    ostxemu::AddFault(fault);
}

// What the camera answers to the three kinds of exchange, each told apart from the others.
struct Answers {
    uint32_t uiFpga15 = 0;
    uint32_t ui8051Reg14 = 0;
    Bytes firmware;

    static Answers Read(CKROCamDevice& device)
    {
        Answers answers;
        EXPECT_GE(device.ReadFpgaReg(15, &answers.uiFpga15), 0);
        EXPECT_GE(device.Read8051Reg(14, &answers.ui8051Reg14), 0);
        uint8_t cmd[2] = {0x02, 0x0A};
        uint8_t resp[4] = {};
        uint32_t uiLength = sizeof(resp);
        EXPECT_GE(device.SendRecvCommand(cmd, sizeof(cmd), resp, &uiLength), 0);
        answers.firmware.assign(resp, resp + uiLength);
        return answers;
    }
    bool operator==(const Answers&) const = default;
};

}  // namespace

class UsbLateResponse : public CEmuDeviceTest {};

TEST_F(UsbLateResponse, ExchangesAfterALateAnswerEachReadTheirOwn)
{
    const struct {
        const char* szKind;
        Bytes late;
    } cases[] = {
        {"register read", {0x63, 0x00}},
        {"8051 read", {0xC5, 0x00, 0x0F}},
        {"get command", {0x02, 0x17}},
    };
    const int iId = AddCamera("GSENSE2020", "LATE");
    ASSERT_TRUE(ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 15, 0x12345678));
    ASSERT_TRUE(ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_8051, 14, 0x5A));
    auto pDevice = Open(iId);
    CLibUSBInterface* pUsb = Usb(*pDevice);
    const Answers expected = Answers::Read(*pDevice);
    ASSERT_EQ(expected.uiFpga15, 0x12345678u);
    ASSERT_EQ(expected.ui8051Reg14, 0x5Au);
    ASSERT_EQ(expected.firmware.size(), 4u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.szKind);
        DelayAnswer(c.late, 100);
        Bytes cmd = c.late;
        ASSERT_EQ(pUsb->SendCommand(cmd.data(), static_cast<uint32_t>(cmd.size())), 0);
        bool bAvailable = true;
        ASSERT_GE(pUsb->IsCommandDataAvailable(&bAvailable), 0);
        ASSERT_FALSE(bAvailable) << "the reader gives up before the answer comes";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_GE(pUsb->IsCommandDataAvailable(&bAvailable), 0);
        ASSERT_TRUE(bAvailable) << "the answer came late";

        EXPECT_EQ(Answers::Read(*pDevice), expected);
        EXPECT_EQ(Answers::Read(*pDevice), expected) << "and the calls after them too";
    }
}

TEST_F(UsbLateResponse, AnswerFillingWholePacketsLeavesNoEmptyAnswerBehind)
{
    // At full speed a packet is 256 bytes, so every storage page read at open
    // ends on a packet boundary and is followed by a zero-length packet.
    ostxemu::EmuCameraConfig config;
    config.strSerialNumber = "PAGES";
    config.eSpeed = ostxemu::EEmuSpeed::Full;
    const int iId = AddCamera(config);
    auto pDevice = Open(iId);
    ASSERT_EQ(Usb(*pDevice)->GetMaxPacketSize(), 256u);

    std::vector<uint8_t> storage(1024);
    ASSERT_GE(pDevice->ReadNVData(0, storage.data(), static_cast<uint32_t>(storage.size())), 0);
    EXPECT_EQ(storage, ostxemu::ReadStorage(iId, 0, 1024));
    uint32_t uiValue = 0;
    ASSERT_GE(pDevice->ReadFpgaReg(0, &uiValue), 0);
    EXPECT_EQ(uiValue, Fpga(iId, 0));
}

// Through the entry points: a controller answer that comes after the read gave
// up on it (the limit shortened) must not shift the versions of every later call.
TEST_F(UsbLateResponse, LateControllerAnswerLeavesLaterVersionCallsRight)
{
    CWaitLimitsScope limits;
    limits.Set(CWaitLimits::LIMIT_8051_READ, std::chrono::milliseconds(200));
    const int iId = AddCamera("GSENSE2020", "VERSIONS");
    ASSERT_TRUE(ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_8051, 15, 0x3C));
    device_info_t record = RecordOf(iId);
    int32_t iHandle = -1;
    ASSERT_GE(OSTXCam_Open(&record, &iHandle), 0);
    device_version_t expected{};
    ASSERT_EQ(OSTXCam_GetDeviceVersion(iHandle, &expected), 0);

    DelayAnswer({0xC5, 0x00, 0x0F}, 500);
    device_version_t version{};
    EXPECT_LT(OSTXCam_GetDeviceVersion(iHandle, &version), 0) << "register 15 of the controller timed out";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(OSTXCam_GetDeviceVersion(iHandle, &version), 0);
        EXPECT_STREQ(version.szHardwareVersion, expected.szHardwareVersion);
        EXPECT_STREQ(version.szFirmwareVersion, expected.szFirmwareVersion);
        EXPECT_STREQ(version.szControllerVersion, expected.szControllerVersion);
    }
    OSTXCam_Close(iHandle);
}
