// Fibre cameras through the OSTX entry points, against emulated host adapters
// of both generations: listing beside USB cameras, open and its refusals, the
// host side (serial numbers, versions, temperatures, raw adapter registers),
// the hardware merge settings and the reference frames loaded at open, and
// receives that the link cuts short or drops.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algo/CHWMergeReferenceFrames.h"
#include "tests/support/CApiTraceLog.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/CWaitLimitsScope.h"
#include "tests/support/UnpackWithLibrary.h"
#include "tests/support/WideText.h"

using namespace ostxtest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t s_uiIdentityWord = 1024u << 16;  // multiplier 1.0 (10 fraction bits), no offset

ostxemu::EmuCameraConfig Profile(const std::string& strProfile)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = strProfile;
    return config;
}

ostxemu::EmuFault AdapterFault(ostxemu::EEmuFault eKind, int iAdapter, uint32_t uiSize = 0, int32_t iCount = 1)
{
    ostxemu::EmuFault fault;
    fault.eKind = eKind;
    fault.iCamera = iAdapter;
    fault.uSize = uiSize;
    fault.iCount = iCount;
    return fault;
}

device_info_t FibreRecord(const wchar_t* pszPath)
{
    device_info_t info{};
    info.eConnType = OSTX_CONNECTION_FIBRE;
    std::wcsncpy(info.szDevicePath, pszPath, 1023);
    return info;
}

class FibreCamera : public CEmuCameraTest {
protected:
    void SetUp() override
    {
        CEmuCameraTest::SetUp();
        // Answers that cannot come over dead lanes are given up on sooner.
        for (auto eLimit : {CWaitLimits::LIMIT_RESPONSE, CWaitLimits::LIMIT_REGISTER_READ, CWaitLimits::LIMIT_8051_READ,
                            CWaitLimits::LIMIT_LANES_UP})
            m_limits.Set(eLimit, 500ms);
    }
    void TearDown() override
    {
        ostxemu::ClearFaults();
        CEmuCameraTest::TearDown();
    }
    // The camera of the profile behind a new adapter, opened through the API.
    int32_t OpenFibre(const std::string& strProfile = "GSENSE4040", bool bNewAdapter = true)
    {
        m_iAdapter = AddFibreCamera(Profile(strProfile), bNewAdapter);
        return m_iHandle = Open(Serial(m_iAdapter));
    }
    uint32_t AdapterRegister(uint32_t uiOffset) const
    {
        return ostxemu::ReadAdapterRegister(m_iAdapter, 0, uiOffset).value_or(0xDEADBEEF);
    }
    ostxemu::EmuAdapterCounters Counters() const { return ostxemu::GetAdapterCounters(m_iAdapter).value(); }
    uint32_t FrameSize() const { return static_cast<uint32_t>(OSTXFrame_ComputeFrameSize(m_iHandle)); }

    CWaitLimitsScope m_limits;
    int m_iAdapter = -1;
    int32_t m_iHandle = -1;
};

}  // namespace

TEST_F(FibreCamera, UsbAndFibreCamerasAreListedTogetherAndOpenOnBothGenerations)
{
    const int iUsb = AddCamera("GSENSE400");
    const int iNew = AddFibreCamera(Profile("GSENSE4040"), true);
    const int iOld = AddFibreCamera(Profile("GSENSE2020"), false);
    const std::vector<device_info_t> list = List();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].eConnType, OSTX_CONNECTION_USB) << "USB cameras come first";
    EXPECT_EQ(Narrow(list[0].szSerialNumber), Serial(iUsb));
    for (const auto& [uiEntry, iAdapter] : {std::pair{1u, iNew}, std::pair{2u, iOld}}) {
        SCOPED_TRACE(uiEntry);
        const device_info_t& record = list[uiEntry];
        EXPECT_EQ(record.eConnType, OSTX_CONNECTION_FIBRE);
        EXPECT_EQ(Narrow(record.szSerialNumber), Serial(iAdapter));
        EXPECT_EQ(Narrow(record.szFriendlyName), ostxemu::GetCameraInfo(iAdapter)->strFriendlyName);
        EXPECT_EQ(Narrow(record.szDevicePath), ostxemu::GetAdapterInfo(iAdapter)->strPath);
        EXPECT_EQ(record.uiPID, 0u);

        const int32_t iHandle = Open(record);
        ASSERT_GE(iHandle, 0);
        device_info_t info{};
        EXPECT_EQ(OSTXCam_GetDeviceInfo(iHandle, &info), 0);
        EXPECT_EQ(info.eConnType, OSTX_CONNECTION_FIBRE);
        device_version_t version{};
        OSTXCam_GetDeviceVersion(iHandle, &version);
        EXPECT_EQ(Narrow(version.szHostHardwareVersion),
                  iAdapter == iNew ? "0x02010005:0x00020001" : "0x01050003:0x00000000");
        EXPECT_GT(OSTXFrame_ComputeFrameSize(iHandle), 0);
        EXPECT_EQ(OSTXCam_Close(iHandle), 0);
    }
}

TEST_F(FibreCamera, AnAdapterWithoutAPoweredCameraIsSkipped)
{
    const int iDark = AddFibreCamera(Profile("GSENSE4040"));
    const int iLit = AddFibreCamera(Profile("GSENSE2020"));
    ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(iDark, false));
    const std::vector<device_info_t> list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Narrow(list[0].szSerialNumber), Serial(iLit));
    EXPECT_EQ(ostxemu::GetAdapterInfo(iDark)->uOpenDescriptors, 0u) << "closed again after the lane check";

    // The host side alone needs no camera: the first adapter's temperatures.
    double dblFirst = 0, dblSecond = 0;
    EXPECT_EQ(OSTXCtrl_GetPCIETemperatures(-1, &dblFirst, &dblSecond), 0);
    EXPECT_EQ(dblFirst, 41.0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(iDark)->uOpenDescriptors, 0u);
}

TEST_F(FibreCamera, ListingReportsAnOpenAdapterFromItsRecordWithoutResettingIt)
{
    ASSERT_GE(OpenFibre(), 0);
    const int iOther = AddFibreCamera(Profile("GSENSE2020"));
    const auto before = Counters();
    const size_t uiResets = ostxemu::GetAdapterRegisterWrites(m_iAdapter).size();
    const std::vector<device_info_t> list = List();
    ASSERT_EQ(list.size(), 1u) << "the host driver serves the open adapter alone";
    EXPECT_EQ(Narrow(list[0].szSerialNumber), Serial(m_iAdapter));
    EXPECT_EQ(Counters().uOpens, before.uOpens);
    EXPECT_EQ(Counters().uMessages, before.uMessages) << "no command reached the camera in use";
    EXPECT_EQ(ostxemu::GetAdapterRegisterWrites(m_iAdapter).size(), uiResets) << "no link reset";
    EXPECT_EQ(ostxemu::GetAdapterCounters(iOther)->uOpens, 0u);

    // Once closed, both adapters are listed again.
    EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    EXPECT_EQ(List().size(), 2u);
}

TEST_F(FibreCamera, OpenRefusesBadPathsAndFailingAdapters)
{
    AddFibreCamera(Profile("GSENSE4040"));
    for (const wchar_t* pszPath : {L"/dev/null", L"/dev/kropcie_cam", L"/dev/kropcie_cam0x", L"/dev/kropcie_cam9999",
                                   L"/dev/kropcie_cam/../kropcie_cam0", L"/dev/kropcie_cam7"}) {
        SCOPED_TRACE(Narrow(pszPath));
        device_info_t info = FibreRecord(pszPath);
        int32_t iHandle = 0;
        EXPECT_EQ(OSTXCam_Open(&info, &iHandle), -1);
    }
    device_info_t unterminated = FibreRecord(L"/dev/kropcie_cam0");
    std::wmemset(unterminated.szDevicePath + 17, L'0', 1024 - 17);
    int32_t iHandle = 0;
    EXPECT_EQ(OSTXCam_Open(&unterminated, &iHandle), -1);

    // Each adapter fault fails the open at once with its message, the node closed again.
    const struct {
        ostxemu::EEmuFault eFault;
        const char* pszMessage;
    } faults[] = {
        {ostxemu::EEmuFault::NodeOpenError, "DoOpenDevice: ERROR opening Fibre device."},
        {ostxemu::EEmuFault::DriverInfoError, "getDriverInfo ioctl returned error"},
        {ostxemu::EEmuFault::LanesStuckUp, "ResetDataChannel: Unable to bring interface down: uiStatusVal= 0x"},
        {ostxemu::EEmuFault::LanesStuckUp, "DoOpenDevice: Failed to reset the data channel (0x"},
    };
    const device_info_t record = List().at(0);
    CApiTraceLog log("ostx_e2e_fibre");
    ASSERT_TRUE(log.IsReady());
    for (const auto& c : faults) {
        SCOPED_TRACE(c.pszMessage);
        log.NewLines();
        ostxemu::AddFault(AdapterFault(c.eFault, ostxemu::ListAdapters()[0].iId));
        device_info_t info = record;
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(OSTXCam_Open(&info, &iHandle), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, 2s);
        EXPECT_EQ(ostxemu::ListAdapters()[0].uOpenDescriptors, 0u);
        EXPECT_NE(log.NewLines().find(c.pszMessage), std::string::npos);
        ostxemu::ClearFaults();
    }
    ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(ostxemu::ListAdapters()[0].iId, false));
    device_info_t dark = record;
    EXPECT_EQ(OSTXCam_Open(&dark, &iHandle), -1);
    EXPECT_NE(log.NewLines().find("DoOpenDevice: Device opened but Lanes not up (0x"), std::string::npos);
    ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(ostxemu::ListAdapters()[0].iId, true));
    EXPECT_GE(Open(record), 0) << "the adapter opens once the fault is gone";
}

TEST_F(FibreCamera, HostSerialNumbersVersionsAndTemperatures)
{
    ASSERT_GE(OpenFibre(), 0);
    wchar_t szFirst[16], szSecond[16];
    std::wmemset(szFirst, L'#', 16);
    std::wmemset(szSecond, L'#', 16);
    EXPECT_LT(OSTXCam_GetHostSerialNumbers(m_iHandle, szFirst, szSecond, 0), 0);
    EXPECT_EQ(szFirst[0], L'#') << "length 0 writes nothing";
    EXPECT_EQ(szSecond[0], L'#');
    EXPECT_GE(OSTXCam_GetHostSerialNumbers(m_iHandle, szFirst, szSecond, 16), 0);
    EXPECT_STREQ(szFirst, L"KPA0-0");
    EXPECT_STREQ(szSecond, L"KPA0-1");

    double dblFirst = 0, dblSecond = 0;
    EXPECT_GE(OSTXCtrl_GetPCIETemperatures(m_iHandle, &dblFirst, &dblSecond), 0);
    EXPECT_EQ(dblFirst, 41.0);
    EXPECT_EQ(dblSecond, 40.0);

    // Raw adapter registers reach the card; over USB they are refused.
    uint32_t uiValue = 0;
    EXPECT_EQ(OSTXCmd_PCIEWriteReg(m_iHandle, 0x200, 0xCAFE), 0);
    EXPECT_EQ(OSTXCmd_PCIEReadReg(m_iHandle, 0x200, &uiValue), 0);
    EXPECT_EQ(uiValue, 0xCAFEu);
    const int32_t iUsb = Open(Serial(AddCamera("GSENSE2020")));
    EXPECT_EQ(OSTXCmd_PCIEReadReg(iUsb, 0x200, &uiValue), -1);
    EXPECT_EQ(OSTXCam_GetHostSerialNumbers(iUsb, szFirst, szSecond, 16), 0);
    EXPECT_STREQ(szFirst, L"0");
}

TEST_F(FibreCamera, TheOldAdapterHasOneSerialNumberAndNoHardwareMerge)
{
    ASSERT_GE(OpenFibre("GSENSE2020", false), 0);
    wchar_t szFirst[16], szSecond[16];
    std::wmemset(szSecond, L'#', 16);
    EXPECT_GE(OSTXCam_GetHostSerialNumbers(m_iHandle, szFirst, szSecond, 16), 0);
    EXPECT_STREQ(szFirst, L"KPA0-0");
    EXPECT_EQ(szSecond[0], L'#');

    EXPECT_EQ(Counters().uReferenceWords, 0u) << "no reference frames for the old adapter";
    uint16_t uiLow = 0, uiHigh = 0;
    EXPECT_EQ(OSTXAlgo_SetHardwareMergeThresholds(m_iHandle, 100, 200), -1);
    EXPECT_EQ(OSTXAlgo_GetHardwareMergeThresholds(m_iHandle, &uiLow, &uiHigh), -1);
    EXPECT_EQ(uiLow, 100) << "the software merge keeps what was set";
    EXPECT_EQ(AdapterRegister(0x1070), 0u);
}

TEST_F(FibreCamera, MergeSettingsGoToTheNewAdapterAndIdentityReferencesAreLoadedAtOpen)
{
    ASSERT_GE(OpenFibre(), 0);
    const ostxemu::EmuCameraInfo camera = *ostxemu::GetCameraInfo(m_iAdapter);
    const uint64_t uiPixels = uint64_t(camera.uSensorWidth) * camera.uSensorHeight;
    EXPECT_EQ(Counters().uReferenceWords, 2 * uiPixels) << "a sensor-size identity frame";
    const std::vector<uint32_t> words = ostxemu::ReadAdapterReferenceMemory(m_iAdapter, 0, uint32_t(2 * uiPixels));
    EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](uint32_t ui) { return ui == s_uiIdentityWord; }));
    EXPECT_EQ(AdapterRegister(0x1048), 0u) << "the load ended idle";

    hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_TIFF, OSTX_MERGE_FRAMES_2};
    ASSERT_EQ(OSTXAlgo_SetHardwareMergeEnables(m_iHandle, enables), 0);
    EXPECT_EQ(AdapterRegister(0x1038), 0x90u);
    hw_merge_enables_t back{};
    EXPECT_EQ(OSTXAlgo_GetHardwareMergeEnables(m_iHandle, &back), 0);
    EXPECT_TRUE(back.bMergeEnable);
    EXPECT_EQ(back.eMergeFrames, OSTX_MERGE_FRAMES_2);
    EXPECT_EQ(back.eMergeFormat, OSTX_IMAGE_FORMAT_TIFF);
    enables.bMergeEnable = false;
    ASSERT_EQ(OSTXAlgo_SetHardwareMergeEnables(m_iHandle, enables), 0);
    EXPECT_EQ(AdapterRegister(0x1038), 0x01u);

    ASSERT_EQ(OSTXAlgo_SetHardwareMergeThresholds(m_iHandle, 0x0123, 0x0FED), 0);
    EXPECT_EQ(AdapterRegister(0x1070), 0x0FED0123u);
    uint16_t uiLow = 0, uiHigh = 0;
    EXPECT_EQ(OSTXAlgo_GetHardwareMergeThresholds(m_iHandle, &uiLow, &uiHigh), 0);
    EXPECT_EQ(uiLow, 0x0123);
    EXPECT_EQ(uiHigh, 0x0FED);

    // Frames of the caller's own go through the FIFO as they are.
    const uint32_t uiW = 64, uiH = 32;
    std::vector<int16_t> add(uiW * uiH, -8);
    std::vector<uint16_t> mul(uiW * uiH, 2048);
    ref_frames_t frames{uiW, uiH, add.data(), add.data(), mul.data(), mul.data()};
    EXPECT_EQ(OSTXAlgo_SetHardwareMergeReferenceFrames(m_iHandle, &frames), 0);
    EXPECT_EQ(ostxemu::ReadAdapterReferenceMemory(m_iAdapter, 0, 1)[0], (2048u << 16) | 0xFFF8u);
}

TEST_F(FibreCamera, AFrameTheLinkCutsShortIsNeverDeliveredAsAGoodFrame)
{
    ASSERT_GE(OpenFibre(), 0);
    // With a trigger the transfer gives up after a second.
    ext_trigger_info_t trigger{OSTX_TRIGGER_TYPE_0, false, true};
    ASSERT_GE(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 1, &trigger), 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    ASSERT_TRUE(ostxemu::Trigger(m_iAdapter));
    ostxemu::AddFault(AdapterFault(ostxemu::EEmuFault::DmaShort, m_iAdapter, 1000));
    ostxemu::AddFault(AdapterFault(ostxemu::EEmuFault::DmaShort, m_iAdapter, 0, -1));
    const uint32_t uiFrameSize = FrameSize();
    std::vector<uint8_t> frame(uiFrameSize);
    uint32_t uiSize = uiFrameSize;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_LT(OSTXFrame_GetVideoFrame(m_iHandle, frame.data(), &uiSize, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 5s);
}

TEST_F(FibreCamera, LanesDroppingMidCaptureFailTheReceiveWithoutHanging)
{
    ASSERT_GE(OpenFibre(), 0);
    ext_trigger_info_t trigger{OSTX_TRIGGER_TYPE_0, true, true};
    ASSERT_GE(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 3, &trigger), 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 3), 0);
    const uint32_t uiFrameSize = FrameSize();
    std::vector<uint8_t> frame(uiFrameSize);
    uint32_t uiSize = uiFrameSize;
    ASSERT_TRUE(ostxemu::Trigger(m_iAdapter));
    EXPECT_EQ(OSTXFrame_GetVideoFrame(m_iHandle, frame.data(), &uiSize, 0), static_cast<int32_t>(uiFrameSize));

    ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(m_iAdapter, false));
    ostxemu::Trigger(m_iAdapter);
    uiSize = uiFrameSize;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_LT(OSTXFrame_GetVideoFrame(m_iHandle, frame.data(), &uiSize, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 5s);
    uint32_t uiValue = 0;
    EXPECT_LT(OSTXCmd_ReadReg(m_iHandle, 9, &uiValue), 0) << "commands over dead lanes get no answer";
    EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
}

// The adapter's merge against the algorithm library's reference-frame merge
// of the same raw frame, with references of the caller's own and each
// selection of the output.
TEST_F(FibreCamera, AHardwareMergedFrameEqualsTheSoftwareMergeOfTheSameRawFrame)
{
    ASSERT_GE(OpenFibre("GSENSE2020"), 0);  // HDR read-out: a low and a high image
    // Rows of 240 pixels and 16 dummy pixels: the host's aligned line is the row itself.
    ASSERT_EQ(OSTXFrame_SetImageArea(m_iHandle, 0, 0, 240, 64), 0);
    // The raw frame, merge off.
    hw_merge_enables_t enables{false, OSTX_IMAGE_FORMAT_RAW, OSTX_MERGE_FRAMES_0};
    ASSERT_EQ(OSTXAlgo_SetHardwareMergeEnables(m_iHandle, enables), 0);
    // One frame, and the image the library unpacks of it.
    std::vector<uint16_t> vecUnpacked;
    auto capture = [&] {
        const int32_t iSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        std::vector<uint8_t> frame(iSize > 0 ? size_t(iSize) : 0);
        uint32_t uiSize = static_cast<uint32_t>(frame.size());
        EXPECT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
        unpacked_images_t images{};
        images.bLowImageRequest = true;
        EXPECT_EQ(OSTXFrame_GetVideoFrameUnpacked(m_iHandle, frame.data(), &uiSize, 0, &images, nullptr), 0);
        EXPECT_EQ(uiSize, static_cast<uint32_t>(iSize));
        vecUnpacked.assign(images.pLowImage, images.pLowImage + images.uiLowImageSize);
        OSTXFrame_FreeUnpackedBuffers(&images);
        return frame;
    };
    std::vector<uint8_t> raw = capture();
    const SUnpackedFrame planes = UnpackWithLibrary(raw);
    ASSERT_EQ(planes.iResult, 0);
    ASSERT_EQ(planes.vecLow.size(), planes.vecHigh.size());
    const ostxemu::EmuFrameTruth truth = ostxemu::GetFrames(m_iAdapter, 1).at(0);
    const uint32_t uiWidth = truth.uPlaneWidth, uiHeight = truth.uPlaneHeight;
    ASSERT_EQ(planes.vecLow.size(), size_t(uiWidth) * uiHeight);

    // References cover the whole frame, its reference pixels included.
    const uint32_t uiRefW = uiWidth, uiRefH = uiHeight;
    const size_t uiRefPixels = size_t(uiRefW) * uiRefH;
    // Offsets and gains that vary over the frame, in the fixed-point form of both merges.
    std::vector<int16_t> addLow(uiRefPixels), addHigh(uiRefPixels);
    std::vector<uint16_t> mulLow(uiRefPixels), mulHigh(uiRefPixels);
    for (size_t i = 0; i < uiRefPixels; ++i) {
        addLow[i] = static_cast<int16_t>(int(i % 97) - 48);
        addHigh[i] = static_cast<int16_t>(int(i % 61) * 3 - 90);
        mulLow[i] = static_cast<uint16_t>(20 * 1024 + i % 2001);
        mulHigh[i] = static_cast<uint16_t>(1024 - 200 + i % 401);
    }
    ref_frames_t frames{uiRefW, uiRefH, addLow.data(), addHigh.data(), mulLow.data(), mulHigh.data()};
    ASSERT_EQ(OSTXAlgo_SetHardwareMergeReferenceFrames(m_iHandle, &frames), 0);
    const uint16_t uiHighThreshold = 3000, uiDifference = 200;
    ASSERT_EQ(OSTXAlgo_SetHardwareMergeThresholds(m_iHandle, uiHighThreshold, uiDifference), 0);

    const struct {
        OSTXMERGEFRAMESEL eFrames;
        const char* pszName;
    } selections[] = {{OSTX_MERGE_FRAMES_0, "merge rule"},
                      {OSTX_MERGE_FRAMES_1, "corrected low"},
                      {OSTX_MERGE_FRAMES_2, "corrected high"}};
    std::vector<std::vector<uint16_t>> vecExpected;
    for (const auto& selection : selections) {
        SCOPED_TRACE(selection.pszName);
        enables = hw_merge_enables_t{true, OSTX_IMAGE_FORMAT_RAW, selection.eFrames};
        ASSERT_EQ(OSTXAlgo_SetHardwareMergeEnables(m_iHandle, enables), 0);
        const std::vector<uint8_t> merged = capture();

        CHWMergeReferenceFrames oracle;
        ASSERT_EQ(oracle.CreateIdentityFrames(uiRefW, uiRefH, nullptr), 0);
        ASSERT_EQ(oracle.SetAdditiveLowFromBuffer(addLow.data(), unsigned(uiRefPixels)), 0);
        ASSERT_EQ(oracle.SetAdditiveHighFromBuffer(addHigh.data(), unsigned(uiRefPixels)), 0);
        ASSERT_EQ(oracle.SetMultiplicativeLowFromBuffer(mulLow.data(), unsigned(uiRefPixels)), 0);
        ASSERT_EQ(oracle.SetMultiplicativeHighFromBuffer(mulHigh.data(), unsigned(uiRefPixels)), 0);
        // The API's first threshold is the merge's saturation limit, the second its difference.
        oracle.SetMergeThresholds(uiHighThreshold, uiDifference);
        oracle.SetMergeEnables(enables);
        std::vector<uint16_t> expected(planes.vecLow.size());
        oracle.MergeNoStats(planes.vecLow.data(), planes.vecHigh.data(), expected.data(), expected.size());

        // Record, then rows of 16-bit pixels as long as the host's aligned line.
        const size_t uiMeta = truth.vecMetadata.size();
        const size_t uiRowPixels = (merged.size() - uiMeta) / 2 / uiHeight;
        ASSERT_GE(uiRowPixels, uiWidth);
        size_t uiDifferent = 0;
        for (uint32_t y = 0; y < uiHeight; ++y)
            for (uint32_t x = 0; x < uiWidth; ++x) {
                const uint8_t* p = merged.data() + uiMeta + (size_t(y) * uiRowPixels + x) * 2;
                uiDifferent += uint16_t(p[0] | p[1] << 8) != expected[size_t(y) * uiWidth + x];
            }
        EXPECT_EQ(uiDifferent, 0u) << "of " << expected.size() << " pixels";
        EXPECT_EQ(uiRowPixels, uiWidth);
        EXPECT_TRUE(vecUnpacked == expected) << "the merged frame unpacks to the merged image";
        EXPECT_NE(std::set<uint16_t>(expected.begin(), expected.end()).size(), 1u) << "a frame with content";
        vecExpected.push_back(std::move(expected));
    }
    // The rule took pixels of both images.
    EXPECT_NE(vecExpected[0], vecExpected[1]);
    EXPECT_NE(vecExpected[0], vecExpected[2]);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->strFramingMismatch, "") << "every frame framed as the host set it";
}

TEST_F(FibreCamera, TheNewAdapterLearnsTheFrameGeometryAndTheBufferBypass)
{
    ASSERT_GE(OpenFibre("GSENSE2020"), 0);
    const ostxemu::EmuCameraInfo camera = *ostxemu::GetCameraInfo(m_iAdapter);
    const uint32_t uiSize = FrameSize();
    EXPECT_EQ(AdapterRegister(0xA8), (uiSize + 15) / 16 * 16);
    const uint32_t uiLine = AdapterRegister(0x60);
    EXPECT_EQ((uiLine >> 16) & 0xFFF, camera.uMetadataSize);
    EXPECT_EQ(uiLine & 0xFFFF, AdapterRegister(0x70)) << "merge off: the exact line bytes";
    EXPECT_NE(uiLine & 0x10000000, 0u) << "an HDR read-out";

    // Merged by the adapter, a frame is a 16-bit image of aligned lines.
    ASSERT_EQ(OSTXAlgo_SetHardwareMergeEnables(m_iHandle,
                                               hw_merge_enables_t{true, OSTX_IMAGE_FORMAT_RAW, OSTX_MERGE_FRAMES_0}),
              0);
    const uint32_t uiMerged = FrameSize();
    EXPECT_EQ(AdapterRegister(0x1038) & 0x20, 0x20u) << "the dual-gain input flag";
    const uint32_t uiAlignedPixels = (AdapterRegister(0x60) & 0xFFFF) * 8 / 12;  // aligned bytes at 12 bits
    EXPECT_EQ((uiMerged - camera.uMetadataSize) % (uiAlignedPixels * 2), 0u) << "whole lines of 16-bit pixels";
    EXPECT_LT(uiMerged, uiSize) << "one 16-bit image instead of two 12-bit ones";

    bool bCamera = false, bHost = false;
    ASSERT_EQ(OSTXCtrl_SetCameraBufferBypass(m_iHandle, true, true), 0);
    EXPECT_NE(Fpga(m_iAdapter, 9) & 0x10000, 0u);
    EXPECT_NE(AdapterRegister(0xA4) & 0x2, 0u);
    EXPECT_GE(OSTXCtrl_GetCameraBufferBypass(m_iHandle, &bCamera, &bHost), 0);
    EXPECT_TRUE(bCamera);
    EXPECT_TRUE(bHost);
    ASSERT_EQ(OSTXCtrl_SetCameraBufferBypass(m_iHandle, false, false), 0);
    EXPECT_EQ(AdapterRegister(0xA4) & 0x2, 0u);
}

// Streaming to disk over fibre: the adapter's stream reads into the pool
// buffers registered with the driver, each frame padded to 16 bytes.
TEST_F(FibreCamera, FramesStreamToDiskOverFibre)
{
    ASSERT_GE(OpenFibre("GSENSE2020"), 0);
    const uint32_t uiFrameSize = FrameSize();
    const CScratchDir dir;
    ASSERT_EQ(OSTXFrame_StreamInitialize(m_iHandle, uiFrameSize, dir.Path().wstring().c_str(), L"img"), 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uStreamBuffers, 8u);
    ASSERT_EQ(OSTXFrame_StreamStart(m_iHandle, 3, 0), 0);
    ostx_stream_stats_t stats{};
    const auto tEnd = std::chrono::steady_clock::now() + 20s;
    while (stats.uiFramesEnqueued < 3 && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(OSTXFrame_StreamGetStatistics(m_iHandle, &stats), 0);
    }
    EXPECT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
    EXPECT_EQ(stats.uiFramesEnqueued, 3u);
    EXPECT_EQ(OSTXFrame_StreamDeinitialize(m_iHandle), 0);
    EXPECT_EQ(ostxemu::GetAdapterCounters(m_iAdapter)->uUnregisteredStreamReads, 0u);
    size_t uiFiles = 0;
    for (const auto& run : std::filesystem::directory_iterator(dir.Path()))
        for (const auto& file : std::filesystem::directory_iterator(run.path())) {
            EXPECT_EQ(std::filesystem::file_size(file.path()), (uiFrameSize + 15) / 16 * 16) << file.path();
            ++uiFiles;
        }
    EXPECT_EQ(uiFiles, 3u);
}
