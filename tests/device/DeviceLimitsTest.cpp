// The product's waiting limits for an answer that never comes, each taken at
// its full length once (in the normal build): a command's response (10 s), a
// register read (6 s) and a controller read (2 s).
#include <chrono>

#include "tests/support/CEmuDeviceTest.h"
#include "tests/support/CWaitLimitsScope.h"

using namespace ostxtest;

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class DeviceLimits : public CEmuDeviceTest {
protected:
    // The call gave up once the limit had passed, and not much later.
    static void ExpectGaveUpAfter(Clock::duration elapsed, milliseconds tLimit, milliseconds tSlack)
    {
        EXPECT_GE(elapsed, tLimit - milliseconds(10));
        EXPECT_LT(elapsed, tLimit + tSlack);
    }

    CWaitLimitsScope m_limits;
};
}  // namespace

TEST_F(DeviceLimits, ResponseThatNeverComesFailsTheOpenAfterTenSeconds)
{
    const milliseconds tLimit = m_limits.UnderTest(CWaitLimits::LIMIT_RESPONSE, milliseconds(10000));
    const int iId = AddCamera("GSENSE2020", "SILENT");
    DropResponsesTo({0x02, 0x02});
    CKROCamDevice device;
    device_info_t record = RecordOf(iId);
    const auto start = Clock::now();
    EXPECT_FALSE(device.OpenNewDevice(&record, 0));
    ExpectGaveUpAfter(Clock::now() - start, tLimit, milliseconds(3000));
    EXPECT_EQ(CountCommand(iId, {0x02, 0x03}), 0u) << "no record is asked for without a length";
    EXPECT_FALSE(device.IsOpen());
}

TEST_F(DeviceLimits, RegisterReadWithoutAnswerTimesOutAfterSixSeconds)
{
    const milliseconds tLimit = m_limits.UnderTest(CWaitLimits::LIMIT_REGISTER_READ, milliseconds(6000));
    const int iId = AddCamera("GSENSE2020", "NOREAD");
    auto pDevice = Open(iId);
    DropResponsesTo({0x63, 0x0A});
    uint32_t uiValue = 0xABCD;
    const auto start = Clock::now();
    EXPECT_EQ(pDevice->ReadFpgaReg(10, &uiValue), -1);
    ExpectGaveUpAfter(Clock::now() - start, tLimit, milliseconds(2000));
    EXPECT_EQ(uiValue, 0xABCDu);
}

TEST_F(DeviceLimits, ControllerReadWithoutAnswerTimesOutAfterTwoSeconds)
{
    const milliseconds tLimit = m_limits.UnderTest(CWaitLimits::LIMIT_8051_READ, milliseconds(2000));
    const int iId = AddCamera("FTM", "NO8051");  // this camera has no 8051 controller
    auto pDevice = Open(iId);
    uint32_t uiValue = 0x77;
    const auto start = Clock::now();
    EXPECT_EQ(pDevice->Read8051Reg(14, &uiValue), -1);
    ExpectGaveUpAfter(Clock::now() - start, tLimit, milliseconds(2000));
    EXPECT_EQ(uiValue, 0x77u);
}
