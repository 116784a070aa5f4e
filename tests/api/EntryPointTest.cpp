#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "api/CEntryPoint.h"
#include "tests/api/AllocFailure.h"
#include "tests/api/ApiLog.h"

namespace {

// Stands in for the device list: a few cameras under fixed handles, and a
// record of every reservation.
struct FakeCamera {
    int32_t iHandle;
    int iCalls = 0;
    bool bReserved = false;
};

class FakeLookup : public IDeviceLookup<FakeCamera> {
public:
    FakeCamera* Reserve(int32_t iHandle) override
    {
        ++m_iReserves;
        for (FakeCamera& cam : m_cameras)
            if (cam.iHandle == iHandle && !cam.bReserved) {
                cam.bReserved = true;
                return &cam;
            }
        return nullptr;
    }
    void Release(FakeCamera* pCamera) override
    {
        ++m_iReleases;
        EXPECT_TRUE(pCamera->bReserved);
        pCamera->bReserved = false;
    }

    std::vector<FakeCamera> m_cameras{{0x105}, {0x201}};
    int m_iReserves = 0;
    int m_iReleases = 0;
};

// What a camera entry point looks like: checks, then the camera step.
int32_t EntryPoint(FakeLookup& lookup, int32_t iHandle, const int* pArg, std::function<int32_t(FakeCamera&)> op)
{
    return CEntryPoint::Run("OSTXTest_EntryPoint", [&]() -> int32_t {
        if (pArg == nullptr)
            return -1;
        return CEntryPoint::OnCamera("OSTXTest_EntryPoint", iHandle, lookup, op);
    });
}

}  // namespace

TEST(EntryPoint, CallsTheReservedCameraAndReleasesIt)
{
    FakeLookup lookup;
    const int arg = 1;
    EXPECT_EQ(EntryPoint(lookup, 0x201, &arg,
                         [](FakeCamera& cam) {
                             EXPECT_TRUE(cam.bReserved) << "the operation runs under the reservation";
                             ++cam.iCalls;
                             return -7;  // a lower layer's code passes through unchanged
                         }),
              -7);
    EXPECT_EQ(lookup.m_cameras[1].iCalls, 1);
    EXPECT_EQ(lookup.m_iReleases, 1);
    EXPECT_FALSE(lookup.m_cameras[1].bReserved);
}

TEST(EntryPoint, FailedCheckOrLookupGivesMinusOneWithoutCall)
{
    FakeLookup lookup;
    const int arg = 1;
    auto op = [](FakeCamera& cam) { return ++cam.iCalls; };
    EXPECT_EQ(EntryPoint(lookup, 0x201, nullptr, op), -1);
    EXPECT_EQ(lookup.m_iReserves, 0) << "checks come before the lookup";
    EXPECT_EQ(EntryPoint(lookup, 0x301, &arg, op), -1);  // no such camera
    lookup.m_cameras[0].bReserved = true;                // busy in another call
    EXPECT_EQ(EntryPoint(lookup, 0x105, &arg, op), -1);
    EXPECT_EQ(lookup.m_cameras[0].iCalls + lookup.m_cameras[1].iCalls, 0);
    EXPECT_EQ(lookup.m_iReleases, 0);
}

TEST(EntryPoint, EveryExceptionBecomesMinusOneAndTheCameraIsReleased)
{
    const std::vector<std::function<int32_t(FakeCamera&)>> throwers = {
        [](FakeCamera&) -> int32_t { throw std::bad_alloc(); },
        [](FakeCamera&) -> int32_t {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        },
        [](FakeCamera&) -> int32_t { throw std::runtime_error("device failed"); },
        [](FakeCamera&) -> int32_t { throw 42; },
        // A real allocation failing deep inside the operation.
        [](FakeCamera& cam) -> int32_t {
            ostxtest::AllocFailure failing;
            std::vector<int> buffer(1 << 20);
            return cam.iCalls + static_cast<int32_t>(buffer.size());
        },
    };
    const int arg = 1;
    for (size_t i = 0; i < throwers.size(); ++i) {
        FakeLookup lookup;
        EXPECT_EQ(EntryPoint(lookup, 0x105, &arg, throwers[i]), -1) << i;
        EXPECT_EQ(lookup.m_iReleases, 1) << i;
        EXPECT_FALSE(lookup.m_cameras[0].bReserved) << i;
    }
}

TEST(EntryPoint, TraceLinesAroundTheCall)
{
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE), 0);
    FakeLookup lookup;
    const int arg = 1;
    EntryPoint(lookup, 0x201, &arg, [](FakeCamera&) { return 3; });
    EntryPoint(lookup, 0x7777, &arg, [](FakeCamera&) { return 3; });
    EntryPoint(lookup, 0x201, &arg, [](FakeCamera&) -> int32_t { throw std::runtime_error("boom"); });
    const std::string text = ostxtest::CurrentLogText();
    for (const char* line : {", TRACE, OSTXTest_EntryPoint: ENTERED: iHandle= 0x201\n",
                             ", TRACE, OSTXTest_EntryPoint: LEAVING: iResult= 3\n",
                             ", TRACE, OSTXTest_EntryPoint: ENTERED: iHandle= 0x7777\n",
                             ", TRACE, OSTXTest_EntryPoint: LEAVING: iResult= -1\n",
                             ", ERROR, OSTXTest_EntryPoint: Program Exception occurred: boom\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(EntryPoint, AllocationFailureInsideARealEntryPoint)
{
    // Refusing an over-long log path builds a report text; with memory gone
    // that throws inside the library, and the caller still just gets -1.
    const std::wstring longPath(CLog::kPathSize, L'x');
    int32_t iResult;
    {
        ostxtest::AllocFailure failing;
        iResult = OSTXDebug_SetLogPath(longPath.c_str());
    }
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(OSTXDebug_SetLogPath(L""), 0) << "the library works on afterwards";
}

TEST(ApiVersion, TextAndTruncation)
{
    const struct {
        uint32_t uiLength;
        const wchar_t* pExpect;
    } cases[] = {{16, L"1.12.59"}, {8, L"1.12.59"}, {7, L"1.12.5"}, {2, L"1"}, {1, L""}};
    for (const auto& c : cases) {
        wchar_t buf[20];
        wmemset(buf, L'#', 20);
        EXPECT_EQ(OSTXCam_GetAPIVersion(buf, c.uiLength), 0);
        EXPECT_STREQ(buf, c.pExpect) << c.uiLength;
        EXPECT_EQ(buf[c.uiLength], L'#') << "nothing past the given length";
    }
    wchar_t untouched[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(OSTXCam_GetAPIVersion(untouched, 0), -1);
    EXPECT_EQ(untouched[0], L'#');
    EXPECT_EQ(OSTXCam_GetAPIVersion(nullptr, 16), -1);
}
