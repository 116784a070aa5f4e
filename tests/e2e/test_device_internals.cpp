// White-box tests of the device list and of the device's merge routing and
// algorithm forwards, on emulated USB cameras (so the software merge path).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/IOSWaitObject.h"
#include "device/CCamDeviceList.h"
#include "device/CKROCamDevice.h"
#include "emu/control/EmuControl.h"
#include "emu/frames/CRawFrameSynth.h"
#include "emu/frames/ReferenceFileWriter.h"
#include "ostrix.h"
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/CWaitLimitsScope.h"

using namespace ostxtest;

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A camera opened in the device list and reserved for the test.
class DeviceListTest : public CEmuBusTest {
protected:
    void SetUp() override
    {
        CEmuBusTest::SetUp();
        device_info_t record = RecordOf(AddCamera("GSENSE2020"));
        m_pList = CCamDeviceList::GetInstance();
        ASSERT_NE(m_pList, nullptr);
        m_iHandle = m_pList->AddDevice(&record);
        ASSERT_GE(m_iHandle, 0);
        m_pDevice = m_pList->GetDevice(m_iHandle);
        ASSERT_NE(m_pDevice, nullptr);
    }
    void TearDown() override
    {
        if (m_pDevice)
            m_pDevice->GetReservationLock().unlock();
        if (m_pList) {
            m_pList->RemoveDevice(m_iHandle);
            m_pList->Release();
        }
        CEmuBusTest::TearDown();
    }

    // A dual-gain frame of the camera's type, merged by the reference frames.
    int MergeFrame(uint32_t uiWidth, uint32_t uiHeight)
    {
        SSynthFrameDesc frameDesc;
        frameDesc.uiDeviceType = OSTXDEV_GSENSE2020;
        frameDesc.uiImageWidth = uiWidth;
        frameDesc.uiImageHeight = uiHeight;
        frameDesc.bHDR = true;
        CRawFrameSynth synth(frameDesc);
        std::vector<uint16_t> low, high;
        synth.FillScene(low, high);
        std::vector<uint8_t> frame = synth.Build(low.data(), high.data());
        unpacked_images_t images{};
        images.bMergedImageRequest = true;
        images.uiMergeAlgorithm = 1;
        const int32_t iResult =
            m_pDevice->AlgoMergeImage(frame.data(), static_cast<uint32_t>(frame.size()), &images, nullptr);
        m_pDevice->AlgoFreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
        return iResult;
    }

    CCamDeviceList* m_pList = nullptr;
    int32_t m_iHandle = -1;
    CKROCamDevice* m_pDevice = nullptr;
    CWaitLimitsScope m_limits;
};
}  // namespace

TEST_F(DeviceListTest, MergeSettingsOfAUsbCameraGoToTheSoftwareMerge)
{
    EXPECT_EQ(m_pDevice->AlgoSetHardwareMergeThresholds(3000, 100), 0);
    uint16_t usLow = 0, usHigh = 0;
    EXPECT_EQ(m_pDevice->AlgoGetHardwareMergeThresholds(&usLow, &usHigh), 0);
    EXPECT_EQ(usLow, 3000);
    EXPECT_EQ(usHigh, 100);
    EXPECT_EQ(m_pDevice->AlgoGetHardwareMergeThresholds(nullptr, &usHigh), -1);
    EXPECT_EQ(m_pDevice->AlgoGetHardwareMergeThresholds(&usLow, nullptr), -1);

    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_FITS, OSTX_MERGE_FRAMES_2};
    EXPECT_EQ(m_pDevice->AlgoSetHardwareMergeEnables(enables), 0);
    hw_merge_enables_t read{};
    EXPECT_EQ(m_pDevice->AlgoGetHardwareMergeEnables(&read), 0);
    EXPECT_TRUE(read.bMergeEnable);
    EXPECT_EQ(read.eMergeFormat, OSTX_IMAGE_FORMAT_FITS);
    EXPECT_EQ(read.eMergeFrames, OSTX_MERGE_FRAMES_2);
    EXPECT_EQ(m_pDevice->AlgoGetHardwareMergeEnables(nullptr), -1);
    EXPECT_EQ(m_pDevice->AlgoSetHardwareReferenceFrames(nullptr), -1);
}

TEST_F(DeviceListTest, ReferenceFramesGivenOrIdentity)
{
    // Identity frames of any stated size follow the frames merged.
    ref_frames_t identity{8, 4, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(m_pDevice->AlgoSetHardwareReferenceFrames(&identity), 0);
    EXPECT_GE(MergeFrame(64, 32), 0);

    // Frames the caller gives are taken as they are: too small for the image.
    std::vector<int16_t> add(8 * 4, 0);
    std::vector<uint16_t> mult(8 * 4, 1024);
    ref_frames_t given{8, 4, add.data(), add.data(), mult.data(), mult.data()};
    ASSERT_EQ(m_pDevice->AlgoSetHardwareReferenceFrames(&given), 0);
    EXPECT_LT(MergeFrame(64, 32), 0);
    EXPECT_GE(MergeFrame(8, 4), 0);

    // Missing ones are made neutral at the stated size.
    ref_frames_t partial{8, 4, nullptr, nullptr, mult.data(), nullptr};
    ASSERT_EQ(m_pDevice->AlgoSetHardwareReferenceFrames(&partial), 0);
    EXPECT_GE(MergeFrame(8, 4), 0);
    EXPECT_LT(MergeFrame(64, 32), 0);
}

TEST_F(DeviceListTest, ReferenceFilesAreLoadedAsGivenFrames)
{
    const CScratchDir dir;
    const std::string strDsnu = dir.File("dsnu.raw"), strPrnu = dir.File("prnu.raw");
    const uint32_t uiW = 16, uiH = 8;
    const std::vector<uint16_t> zero(uiW * uiH, 0), one(uiW * uiH, ostx_synth::FixedPoint(1.0, 10));
    ASSERT_TRUE(ostx_synth::WriteReferenceFile(strDsnu, ostx_synth::MakeReferenceFile(uiW, uiH, zero, zero)));
    ASSERT_TRUE(ostx_synth::WriteReferenceFile(strPrnu, ostx_synth::MakeReferenceFile(uiW, uiH, one, one)));
    const std::wstring wDsnu = dir.WFile("dsnu.raw"), wPrnu = dir.WFile("prnu.raw");

    ASSERT_EQ(m_pDevice->AlgoSetHardwareReferenceFiles(wDsnu.c_str(), wPrnu.c_str()), 0);
    EXPECT_GE(MergeFrame(uiW, uiH), 0);
    EXPECT_LT(MergeFrame(2 * uiW, 2 * uiH), 0);  // the loaded frames are not resized
    // Only a PRNU file: additive frames are neutral of the file's size.
    ASSERT_EQ(m_pDevice->AlgoSetHardwareReferenceFiles(nullptr, wPrnu.c_str()), 0);
    EXPECT_GE(MergeFrame(uiW, uiH), 0);
    EXPECT_LT(m_pDevice->AlgoSetHardwareReferenceFiles(L"/nonexistent/dsnu.raw", nullptr), 0);
    EXPECT_LT(m_pDevice->AlgoSetHardwareReferenceFiles(nullptr, nullptr), 0);
}

TEST_F(DeviceListTest, StackerIsSizedForTheCurrentFrame)
{
    const int32_t iFrameSize = m_pDevice->ComputeFrameSize();
    ASSERT_GT(iFrameSize, 0);
    EXPECT_EQ(m_pDevice->StackerInitialize(), iFrameSize);
    EXPECT_EQ(m_pDevice->StackerDeinitialize(), 0);
}

// An engineering open reads no capabilities, is not counted as an open camera,
// and its version query asks no controller register.
TEST_F(DeviceListTest, EngineeringOpenIsNotCountedAndSkipsTheController)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = "GSENSE4040";
    const int iCamera = ostxemu::AddCamera(config);
    device_info_t record = RecordOf(iCamera);
    const uint32_t uiOpen = m_pList->GetOpenCount();
    const int32_t iHandle = m_pList->AddDeviceENG(&record);
    ASSERT_GE(iHandle, 0);
    EXPECT_NE(iHandle & 0xFF, m_iHandle & 0xFF);
    EXPECT_EQ(m_pList->GetOpenCount(), uiOpen);

    ostxemu::ClearTraffic();
    device_version_t version{};
    OSTXCam_GetDeviceVersion(iHandle, &version);
    EXPECT_STREQ(version.szControllerVersion, L"");
    const std::vector<ostxemu::EmuTrafficEntry> commands = ostxemu::GetCommands(iCamera);
    EXPECT_FALSE(commands.empty());  // the hardware and firmware versions were asked
    for (const ostxemu::EmuTrafficEntry& command : commands)
        EXPECT_NE(command.vecData.at(0), 0xC5) << "8051 register read";
    EXPECT_EQ(m_pList->RemoveDevice(iHandle), 0);
    EXPECT_EQ(m_pList->GetOpenCount(), uiOpen);
}

// A thread waiting for a frame holds no reservation; closing the camera wakes it
// as cancelled, and the wait object it holds stays valid.
TEST_F(DeviceListTest, CloseWakesAThreadWaitingForAFrame)
{
    std::shared_ptr<IOSWaitObject> pWait = m_pDevice->GetConnection()->GetWaitObject();
    ASSERT_NE(pWait, nullptr);
    pWait->Reset();
    m_pDevice->GetReservationLock().unlock();
    m_pDevice = nullptr;

    const auto start = Clock::now();
    IOSWaitObject::EIOSWAIT eWoken = IOSWaitObject::IOS_WAIT_TIMEOUT;
    std::thread waiter([&] { eWoken = pWait->Wait(30000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_pList->RemoveDevice(m_iHandle), 0);
    waiter.join();
    EXPECT_EQ(eWoken, IOSWaitObject::IOS_WAIT_CANCELLED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(m_pList->GetDevice(m_iHandle), nullptr);
}

// The limits of a camera that stays reserved (by the test thread itself), each
// waited in full once: a call gives up after 10 seconds with its output
// cleared, a close after 20 seconds and leaves the camera open.
TEST_F(DeviceListTest, CallOnACameraBusyForTenSecondsFails)
{
    const milliseconds tLimit = m_limits.UnderTest(CWaitLimits::LIMIT_LOOKUP, milliseconds(10000));
    device_info_t info;
    std::memset(&info, 0xA5, sizeof info);
    const auto start = Clock::now();
    EXPECT_EQ(OSTXCam_GetDeviceInfo(m_iHandle, &info), -1);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, tLimit - milliseconds(10));
    EXPECT_LT(elapsed, tLimit + milliseconds(2000));
    EXPECT_EQ(info.uiVID, 0u);
    m_pDevice->GetReservationLock().unlock();
    m_pDevice = nullptr;
    EXPECT_EQ(OSTXCam_GetDeviceInfo(m_iHandle, &info), 0);
}

TEST_F(DeviceListTest, CloseOfACameraBusyForTwentySecondsFails)
{
    const milliseconds tLimit = m_limits.UnderTest(CWaitLimits::LIMIT_CLOSE, milliseconds(20000));
    const auto start = Clock::now();
    EXPECT_EQ(OSTXCam_Close(m_iHandle), -1);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, tLimit - milliseconds(10));
    EXPECT_LT(elapsed, tLimit + milliseconds(2000));
    m_pDevice->GetReservationLock().unlock();
    m_pDevice = nullptr;
    device_info_t info{};
    EXPECT_EQ(OSTXCam_GetDeviceInfo(m_iHandle, &info), 0);
    EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    EXPECT_EQ(OSTXCam_GetDeviceInfo(m_iHandle, &info), -1);
}
