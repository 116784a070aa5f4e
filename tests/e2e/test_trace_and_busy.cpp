// Trace lines of the lifecycle and the device list, the release of the list by the
// last close, and a camera kept busy by another thread. White-box: the program
// links ostrix_internal, whose waiting limits a test can shorten.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/CApiTraceLog.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CWaitLimitsScope.h"

using namespace ostxtest;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t Sequence(int32_t iHandle)
{
    return iHandle >> 8;
}

class Trace : public CEmuCameraTest {
protected:
    void SetUp() override
    {
        CEmuCameraTest::SetUp();
        m_log.emplace("ostx_e2e_trace");
        ASSERT_TRUE(m_log->IsReady());
        NewLines();  // only what this test logs counts
    }
    void TearDown() override
    {
        m_log.reset();
        CEmuCameraTest::TearDown();
    }

    std::string NewLines() { return m_log->NewLines(); }

    std::optional<CApiTraceLog> m_log;
};

std::string Hex(int32_t iValue)
{
    char szText[16];
    std::snprintf(szText, sizeof szText, "%x", static_cast<unsigned>(iValue));
    return szText;
}

void ExpectLine(const std::string& strLog, const std::string& strText)
{
    EXPECT_NE(strLog.find(strText), std::string::npos) << "missing: " << strText << "\nlog:\n" << strLog;
}
}  // namespace

TEST_F(Trace, LifecycleLinesAndTheLastCloseReleasingTheList)
{
    const std::string strA = Connect("GSENSE2020");
    const std::string strB = Connect("IMX183");
    const int32_t hA = Open(strA);
    ASSERT_GE(hA, 0);
    std::string strLog = NewLines();
    ExpectLine(strLog, "OSTXCam_Open: ENTERED: pDevInfo= 0x");
    ExpectLine(strLog, "FSTATIC_DumpDeviceInfo: VID: 0x3a73, PID: 0xe");
    ExpectLine(strLog, "FSTATIC_DumpDeviceInfo: eConnType: 0, speed: 1");
    ExpectLine(strLog, "OSTXCam_Open: LEAVING: iResult= " + std::to_string(hA));
    device_info_t info{};
    EXPECT_EQ(OSTXCam_GetDeviceInfo(hA, &info), 0);
    strLog = NewLines();
    ExpectLine(strLog, "OSTXCam_GetDeviceInfo: ENTERED: iHandle= 0x" + Hex(hA) + ", pDeviceInfo= 0x");
    ExpectLine(strLog, "GetDevice: ENTERED: iHandle " + std::to_string(hA));
    ExpectLine(strLog, "GetDevice: LEAVING: iHandle= " + std::to_string(hA) + ", bReserved= TRUE, index " +
                           std::to_string(hA & 0xFF));
    ExpectLine(strLog, "OSTXCam_GetDeviceInfo: LEAVING: iResult= 0");

    const int32_t hB = Open(strB);
    ASSERT_GE(hB, 0);
    EXPECT_EQ(OSTXCam_GetDeviceInfo(hA + 0x100, &info), -1);
    NewLines();
    ASSERT_EQ(OSTXCam_Close(hA), 0);
    strLog = NewLines();
    ExpectLine(strLog, "RemoveDevice: Deleting device index " + std::to_string(hA & 0xFF));
    ExpectLine(strLog, "RemoveDevice: LEAVING: bReserved= TRUE");
    EXPECT_EQ(strLog.find("Release: ENTERED"), std::string::npos) << "a camera is still open";

    ASSERT_EQ(OSTXCam_Close(hB), 0);
    strLog = NewLines();
    ExpectLine(strLog, "Release: ENTERED");
    ExpectLine(strLog, "Release: LEAVING");
    ExpectLine(strLog, "OSTXCam_Close: LEAVING");

    // The list outlives the release: numbering goes on, handles stay unique.
    const int32_t hAgain = Open(strA);
    ASSERT_GE(hAgain, 0);
    EXPECT_EQ(Sequence(hAgain), Sequence(hB) + 1);
    EXPECT_EQ(OSTXCam_GetDeviceInfo(hA, &info), -1);
    strLog = NewLines();
    ExpectLine(strLog, "GetDevice: LEAVING: iHandle= " + std::to_string(hA) + ", bReserved= FALSE");
}

// A call that keeps the camera reserved for longer than a lookup waits: the
// version and 8051 commands get no answer. (The limits are shortened here; the
// device list's own tests wait them in full.)
TEST_F(Trace, CameraBusyInAnotherThreadForLongerThanALookupWaits)
{
    CWaitLimitsScope limits;
    const milliseconds tLookup(500);
    limits.Set(CWaitLimits::LIMIT_LOOKUP, tLookup);
    limits.Set(CWaitLimits::LIMIT_RESPONSE, milliseconds(1500));
    limits.Set(CWaitLimits::LIMIT_8051_READ, milliseconds(200));
    const std::string strSerial = Connect("GSENSE2020");
    const int32_t iHandle = Open(strSerial);
    ASSERT_GE(iHandle, 0);
    const int iCamera = ostxemu::ListCameras().front().iId;
    DropResponsesTo({0x02, 0x0A}, iCamera);
    DropResponsesTo({0xC5}, iCamera);
    const auto start = Clock::now();
    std::thread busy([&] {
        device_version_t version{};
        EXPECT_LT(OSTXCam_GetDeviceVersion(iHandle, &version), 0);
    });
    std::this_thread::sleep_for(milliseconds(300));

    device_info_t info{};
    std::memset(&info, 0xA5, sizeof info);
    const auto lookupStart = Clock::now();
    EXPECT_EQ(OSTXCam_GetDeviceInfo(iHandle, &info), -1);
    const auto waited = Clock::now() - lookupStart;
    EXPECT_GE(waited, tLookup - milliseconds(10));
    EXPECT_LT(waited, tLookup + milliseconds(1000));
    EXPECT_EQ(info.uiVID, 0u);
    ExpectLine(NewLines(), "GetDevice: LEAVING: iHandle= " + std::to_string(iHandle) + ", bReserved= FALSE");

    // A close from a third thread waits for the camera instead of giving up.
    int32_t iClose = 1;
    std::thread closer([&] { iClose = OSTXCam_Close(iHandle); });
    busy.join();
    closer.join();
    EXPECT_GE(Clock::now() - start, tLookup + milliseconds(300));
    EXPECT_EQ(iClose, 0);
    ostxemu::ClearFaults();
    EXPECT_EQ(OSTXCam_GetDeviceInfo(iHandle, &info), -1);  // closed once free
}
