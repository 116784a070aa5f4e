// The product's waiting limits, taken at full length on purpose: a response
// that never comes (10 s), a register read without an answer (6 s) and a
// controller read without an answer (2 s).
#include <chrono>

#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
}  // namespace

class DeviceLimits : public CEmuDeviceTest {};

TEST_F(DeviceLimits, ResponseThatNeverComesFailsTheOpenAfterTenSeconds)
{
    const int iId = AddCamera("GSENSE2020", "SILENT");
    DropResponsesTo({0x02, 0x02});
    CKROCamDevice device;
    device_info_t record = RecordOf(iId);
    const auto start = Clock::now();
    EXPECT_FALSE(device.OpenNewDevice(&record, 0));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(9990));
    EXPECT_LT(elapsed, milliseconds(13000));
    EXPECT_EQ(CountCommand(iId, {0x02, 0x03}), 0u) << "no record is asked for without a length";
    EXPECT_FALSE(device.IsOpen());
}

TEST_F(DeviceLimits, RegisterReadWithoutAnswerTimesOutAfterSixSeconds)
{
    const int iId = AddCamera("GSENSE2020", "NOREAD");
    auto pDevice = Open(iId);
    DropResponsesTo({0x63, 0x0A});
    uint32_t uiValue = 0xABCD;
    const auto start = Clock::now();
    EXPECT_EQ(pDevice->ReadFpgaReg(10, &uiValue), -1);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(5990));
    EXPECT_LT(elapsed, milliseconds(8000));
    EXPECT_EQ(uiValue, 0xABCDu);
}

TEST_F(DeviceLimits, ControllerReadWithoutAnswerTimesOutAfterTwoSeconds)
{
    const int iId = AddCamera("FTM", "NO8051");  // this camera has no 8051 controller
    auto pDevice = Open(iId);
    uint32_t uiValue = 0x77;
    const auto start = Clock::now();
    EXPECT_EQ(pDevice->Read8051Reg(14, &uiValue), -1);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(1990));
    EXPECT_LT(elapsed, milliseconds(4000));
    EXPECT_EQ(uiValue, 0x77u);
}
