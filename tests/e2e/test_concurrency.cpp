// Several threads open, use and close cameras at once; one camera is shared by
// threads that take turns through its reservation.
#include <atomic>
#include <thread>

#include "tests/support/CEmuCameraTest.h"
#include "tests/support/WideText.h"

using namespace ostxtest;

using Concurrency = CEmuCameraTest;

namespace {
// One round of identity and version calls; counts the calls that failed.
int UseCamera(int32_t iHandle, const std::string& strSerial)
{
    int iFailures = 0;
    device_info_t info{};
    if (OSTXCam_GetDeviceInfo(iHandle, &info) != 0 || Narrow(info.szSerialNumber) != strSerial)
        ++iFailures;
    device_version_t version{};
    if (OSTXCam_GetDeviceVersion(iHandle, &version) != 0)
        ++iFailures;
    camera_capabilities_t caps{};
    uint32_t uiLength = sizeof caps;
    if (OSTXSensor_GetCapabilities(iHandle, &caps, &uiLength) != 0)
        ++iFailures;
    return iFailures;
}
}  // namespace

TEST_F(Concurrency, CamerasOpenUseAndCloseOnSeveralThreads)
{
    constexpr int iThreads = 4;
    constexpr int iRounds = 3;
    std::vector<std::string> serials;
    for (int i = 0; i < iThreads; ++i)
        serials.push_back(Connect(i % 2 ? "IMX183" : "GSENSE2020"));
    const std::string strShared = Connect("GSENSE4040");
    const int32_t hShared = Open(strShared);
    ASSERT_GE(hShared, 0);
    // Listed before the threads start. The fixture's Open adds to m_openedHandles without a lock,
    // so the threads call OSTXCam_Open directly and close their handles themselves.
    std::vector<device_info_t> records;
    for (const std::string& strSerial : serials)
        records.push_back(Listed(strSerial));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // t is captured by value, since the loop goes on changing it while the threads run.
    for (int t = 0; t < iThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < iRounds; ++r) {
                // A fresh copy for each round, so nothing the open does to it carries over.
                device_info_t record = records[t];
                int32_t iHandle = -1;
                if (OSTXCam_Open(&record, &iHandle) < 0) {
                    ++failures;
                    // Without a handle there is nothing to use or close in this round.
                    continue;
                }
                // Failures add up in an atomic and are checked after the joins, so the threads
                // themselves run no EXPECT.
                failures += UseCamera(iHandle, serials[t]);
                failures += UseCamera(hShared, strShared);
                if (OSTXCam_Close(iHandle) != 0)
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Closing the other cameras must leave the shared one working.
    EXPECT_EQ(UseCamera(hShared, strShared), 0);
}
