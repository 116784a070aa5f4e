// The Mirex CCD cameras through the OSTX entry points against the emulated
// profiles: open and identity, every read-out with and without binning
// unpacked to the planes the camera sent and described by its record, the
// dummy columns, the row window and binning bookkeeping written after each
// geometry change, frame sizes against the frames sent, test image and
// trigger, refusals without traffic, and `ostx capture` writing FITS files
// of the camera's planes.
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "algo/CFrameMetaData.h"
#include "tests/support/CApiTraceLog.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WideText.h"

using namespace ostxtest;
using ostxemu::EmuFrameTruth;

namespace {

constexpr uint8_t s_uiFpgaWrite = 0x62;
constexpr uint32_t s_uiMetaData = 384;
constexpr uint32_t s_uiSide = 128;  // of the small sensors
constexpr uint32_t s_uiDummies = 50;
const char* const s_apszProfiles[] = {"MIREX", "MIREX23042", "MIREX4320"};

Bytes WriteCommand(uint32_t uiReg, uint32_t uiValue)
{
    Bytes command = {s_uiFpgaWrite, uint8_t(uiReg)};
    const Bytes value = Be32Bytes(uiValue);
    command.insert(command.end(), value.begin(), value.end());
    return command;
}

class MirexCamera : public CEmuCameraTest {
protected:
    void OpenCamera(const std::string& strProfile, bool bMini = true)
    {
        m_iId = AddCamera(strProfile, "", bMini);
        m_iHandle = Open(Serial(m_iId));
        ASSERT_GE(m_iHandle, 0) << strProfile;
    }
    // One frame captured and unpacked; its truth as the camera kept it.
    void Capture(std::vector<uint16_t>& rvecLow, EmuFrameTruth& rTruth, uint32_t& ruiSize)
    {
        const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        ASSERT_GT(iFrameSize, 0);
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
        ReceiveUnpacked(static_cast<uint32_t>(iFrameSize), rvecLow, ruiSize);
        const std::vector<EmuFrameTruth> vecTruth = ostxemu::GetFrames(m_iId, 1);
        ASSERT_EQ(vecTruth.size(), 1u);
        rTruth = vecTruth[0];
        ASSERT_FALSE(rTruth.vecLow.empty());
    }
    void ReceiveUnpacked(uint32_t uiFrameSize, std::vector<uint16_t>& rvecLow, uint32_t& ruiSize)
    {
        std::vector<uint8_t> vecFrame(uiFrameSize);
        ruiSize = uiFrameSize;
        unpacked_images_t images{};
        images.bLowImageRequest = true;
        ASSERT_EQ(OSTXFrame_GetVideoFrameUnpacked(m_iHandle, vecFrame.data(), &ruiSize, 0, &images, nullptr), 0);
        rvecLow.assign(images.pLowImage, images.pLowImage + images.uiLowImageSize);
        OSTXFrame_FreeUnpackedBuffers(&images);
    }
    // The writes of the window and binning bookkeeping (registers 171 to 174)
    // since the traffic log was last cleared, in order.
    std::vector<Bytes> BookkeepingWrites() const
    {
        std::vector<Bytes> vecWrites;
        for (const Bytes& command : Commands(m_iId))
            if (command.size() == 6 && command[0] == s_uiFpgaWrite && command[1] >= 171 && command[1] <= 174)
                vecWrites.push_back(command);
        return vecWrites;
    }

    int m_iId = -1;
    int32_t m_iHandle = -1;
};

}  // namespace

TEST_F(MirexCamera, OpensWithItsIdentityAndCapabilities)
{
    const uint32_t auiTypes[] = {OSTXDEV_MIREX_23084, OSTXDEV_MIREX_23042, OSTXDEV_MIREX_4320};
    for (size_t i = 0; i < std::size(s_apszProfiles); ++i) {
        SCOPED_TRACE(s_apszProfiles[i]);
        OpenCamera(s_apszProfiles[i]);
        device_info_t info{};
        ASSERT_EQ(OSTXCam_GetDeviceInfo(m_iHandle, &info), 0);
        EXPECT_EQ(info.uiPID, static_cast<uint32_t>(OSTX_USB_PRODUCT_ID_MIREX));
        EXPECT_EQ(Narrow(info.szSerialNumber), Serial(m_iId));
        EXPECT_EQ(Narrow(info.szFriendlyName), ostxemu::GetCameraInfo(m_iId)->strFriendlyName);
        camera_capabilities_t caps{};
        uint32_t uiLength = sizeof(caps);
        ASSERT_GE(OSTXSensor_GetCapabilities(m_iHandle, &caps, &uiLength), 0);
        EXPECT_EQ(caps.uiDeviceType, auiTypes[i]);
        EXPECT_EQ(caps.uiMaxWidth, s_uiSide);
        EXPECT_EQ(caps.uiDummyPixels, s_uiDummies << 16 | s_uiDummies);

        // The camera's power-on read-out: all quadrants, unbinned, and the
        // frame size it will send.
        OSTXSENSREADCFG eConfig = OSTX_SENS_READ_QUADRANT_1;
        ASSERT_EQ(OSTXSensor_GetReadoutConfiguration(m_iHandle, &eConfig), 0);
        EXPECT_EQ(eConfig, OSTX_SENS_READ_ALL_QUADRANTS);
        uint32_t uiBx = 0, uiBy = 0;
        ASSERT_GE(OSTXSensor_GetBinning(m_iHandle, &uiBx, &uiBy), 0);
        EXPECT_EQ(uiBx, 1u);
        EXPECT_EQ(uiBy, 1u);
        EXPECT_EQ(OSTXFrame_ComputeFrameSize(m_iHandle), static_cast<int32_t>(*ostxemu::ComputeFrameBytes(m_iId)));
        EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    }
}

// Each read-out, binned or not: the frame the camera sends has the size the
// library computes, its binned counts are the ones the library reports, and
// it unpacks to the camera's planes.
TEST_F(MirexCamera, EveryReadoutUnpacksToTheCameraPlanes)
{
    struct SCase {
        const char* pszProfile;
        OSTXSENSREADCFG eConfig;
        uint32_t uiBinning;
        uint32_t uiColumns, uiRows;  // binned, of one quadrant read
    };
    constexpr uint32_t q = s_uiSide / 2, d = s_uiDummies;
    const SCase cases[] = {
        {"MIREX", OSTX_SENS_READ_ALL_QUADRANTS, 1, q + d, q},
        {"MIREX", OSTX_SENS_READ_ALL_QUADRANTS, 2, (q + d) / 2, q / 2},
        {"MIREX", OSTX_SENS_READ_QUADRANT_1, 1, 2 * q + 2 * d, 2 * q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_1, 2, q + d, q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_2, 1, 2 * q + 2 * d, 2 * q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_2, 2, q + d, q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_3, 1, 2 * q + 2 * d, 2 * q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_3, 2, q + d, q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_4, 1, 2 * q + 2 * d, 2 * q},
        {"MIREX", OSTX_SENS_READ_QUADRANT_4, 2, q + d, q},
        {"MIREX23042", OSTX_SENS_READ_QUADRANT_2, 2, q + d, q},
        {"MIREX4320", OSTX_SENS_READ_QUADRANT_3, 1, 2 * q + 2 * d, 2 * q},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " read-out " + std::to_string(c.eConfig) + " binning " +
                     std::to_string(c.uiBinning));
        OpenCamera(c.pszProfile);
        // Dummy columns on, so that they carry values of their own.
        ASSERT_GE(OSTXFrame_SetDummyPixelEnable(m_iHandle, true), 0);
        ASSERT_EQ(OSTXSensor_SetReadoutConfiguration(m_iHandle, c.eConfig), 0);
        ASSERT_EQ(OSTXSensor_SetBinning(m_iHandle, c.uiBinning, c.uiBinning), 0);
        EXPECT_EQ(Fpga(m_iId, 172), c.uiRows << 16 | c.uiColumns);

        const uint32_t uiQuadrants = c.eConfig == OSTX_SENS_READ_ALL_QUADRANTS ? 4 : 1;
        const uint32_t uiPixelBytes = uiQuadrants * 2 * c.uiColumns * c.uiRows;
        uint32_t uiWidth = 0, uiHeight = 0;
        EXPECT_EQ(OSTXFrame_ComputeFrameSizePixels(m_iHandle, &uiWidth, &uiHeight), static_cast<int32_t>(uiPixelBytes));
        EXPECT_EQ(uiWidth, c.uiColumns);
        EXPECT_EQ(uiHeight, c.uiRows);
        EXPECT_EQ(OSTXFrame_ComputeFrameSize(m_iHandle), static_cast<int32_t>(uiPixelBytes + s_uiMetaData));

        std::vector<uint16_t> vecLow;
        EmuFrameTruth truth;
        uint32_t uiSize = 0;
        Capture(vecLow, truth, uiSize);
        EXPECT_EQ(truth.uBytes, uiPixelBytes + s_uiMetaData);
        EXPECT_EQ(uiSize, truth.uBytes);
        EXPECT_TRUE(truth.strWarning.empty()) << truth.strWarning;
        ASSERT_EQ(vecLow.size(), size_t{uiQuadrants} * c.uiColumns * c.uiRows);
        EXPECT_TRUE(vecLow == truth.vecLow);

        // The record names the sensor and the quadrants read: 4 the upper
        // left, 8 the upper right, 1 the lower left, 2 the lower right.
        CFrameMetaData meta;
        ASSERT_EQ(meta.Parse(truth.vecMetadata.data(), static_cast<unsigned>(truth.vecMetadata.size())), 0);
        unsigned int uiType = 0;
        EXPECT_EQ(meta.GetDeviceType(uiType), 0);
        EXPECT_EQ(uiType, ostxemu::GetCameraInfo(m_iId)->uDeviceType);
        EXPECT_EQ(meta.m_uiMetadataVersion, 3u);
        EXPECT_EQ(meta.m_uiDataPixelBitDepth, 16u);
        EXPECT_EQ(meta.m_uiNumberOfDataChannels, uiQuadrants);
        const uint32_t uiConfig = c.eConfig;
        EXPECT_EQ(meta.m_bSensorReadQuadrantUL, (uiConfig & 4) != 0);
        EXPECT_EQ(meta.m_bSensorReadQuadrantUR, (uiConfig & 8) != 0);
        EXPECT_EQ(meta.m_bSensorReadQuadrantLL, (uiConfig & 1) != 0);
        EXPECT_EQ(meta.m_bSensorReadQuadrantLR, (uiConfig & 2) != 0);
        EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    }
}

// Every geometry change rewrites what the camera sizes its frames from: the
// row window (registers 173, 174) where the rows or the read-out change, the
// first bin and the binned counts (171, 172) always.
TEST_F(MirexCamera, GeometryChangesRewriteTheRowWindowAndTheBinning)
{
    struct SStep {
        const char* pszChange;
        std::function<int32_t(int32_t)> change;
        uint32_t uiStart, uiStop;  // 0xFFFFFFFF: the row window is not written
        uint32_t uiFirstBin, uiCounts;
    };
    constexpr uint32_t kNoWindow = 0xFFFFFFFF;
    const SStep steps[] = {
        // One quadrant: the full width with both dummy blocks, natural rows.
        {"read-out 4", [](int32_t h) { return OSTXSensor_SetReadoutConfiguration(h, OSTX_SENS_READ_QUADRANT_3); }, 0,
         127 << 16 | 127, 0x00010001, 128 << 16 | 228},
        {"binning 2", [](int32_t h) { return OSTXSensor_SetBinning(h, 2, 2); }, 0, 127 << 16 | 127, 0x00020002,
         64 << 16 | 114},
        {"rows 10..29", [](int32_t h) { return OSTXFrame_SetImageArea(h, 0, 10, 128, 20); }, 10 << 16, 29 << 16 | 127,
         0x00020002, 10 << 16 | 114},
        // Quadrant 1 counts its rows from the opposite edge.
        {"read-out 1", [](int32_t h) { return OSTXSensor_SetReadoutConfiguration(h, OSTX_SENS_READ_QUADRANT_1); },
         98 << 16, 117 << 16 | 127, 0x00020002, 10 << 16 | 114},
        // All four: half the width, the rows of the upper half.
        {"read-out 15", [](int32_t h) { return OSTXSensor_SetReadoutConfiguration(h, OSTX_SENS_READ_ALL_QUADRANTS); },
         10 << 16, 29 << 16 | 63, 0x00020002, 10 << 16 | 57},
        {"rows 100..119", [](int32_t h) { return OSTXFrame_SetImageArea(h, 0, 100, 128, 20); }, 8 << 16, 27 << 16 | 63,
         0x00020002, 10 << 16 | 57},
        {"rows 50..79 across the middle", [](int32_t h) { return OSTXFrame_SetImageArea(h, 0, 50, 128, 30); }, 48 << 16,
         63 << 16 | 63, 0x00020002, 8 << 16 | 57},
        // A partial first bin in each direction: 114 = 38 x 3, 16 = 5 x 3 + 1.
        {"binning 3", [](int32_t h) { return OSTXSensor_SetBinning(h, 3, 3); }, 48 << 16, 63 << 16 | 63, 0x00010003,
         6 << 16 | 38},
        {"all rows", [](int32_t h) { return OSTXFrame_SetImageArea(h, 0, 0, 128, 128); }, 0, 63 << 16 | 63, 0x00010003,
         22 << 16 | 38},
        {"dummy pixels off", [](int32_t h) { return OSTXFrame_SetDummyPixelEnable(h, false); }, kNoWindow, 0,
         0x00010003, 22 << 16 | 38},
        {"reference rows", [](int32_t h) { return OSTXFrame_SetReferenceRowPreFrameCount(h, 4); }, kNoWindow, 0,
         0x00010003, 22 << 16 | 38},
        {"reference rows after", [](int32_t h) { return OSTXFrame_SetReferenceRowPostFrameCount(h, 2); }, kNoWindow, 0,
         0x00010003, 22 << 16 | 38},
        // Back to the camera's power-on bookkeeping.
        {"binning 1", [](int32_t h) { return OSTXSensor_SetBinning(h, 1, 1); }, 0, 63 << 16 | 63, 0x00010001,
         64 << 16 | 114},
    };
    OpenCamera("MIREX");
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.pszChange);
        ostxemu::ClearTraffic();
        ASSERT_GE(step.change(m_iHandle), 0);
        std::vector<Bytes> vecExpected;
        if (step.uiStart != kNoWindow) {
            vecExpected.push_back(WriteCommand(173, step.uiStart));
            vecExpected.push_back(WriteCommand(174, step.uiStop));
        }
        vecExpected.push_back(WriteCommand(171, step.uiFirstBin));
        vecExpected.push_back(WriteCommand(172, step.uiCounts));
        EXPECT_EQ(BookkeepingWrites(), vecExpected);
    }
    // The camera sends what the bookkeeping describes, and it unpacks.
    std::vector<uint16_t> vecLow;
    EmuFrameTruth truth;
    uint32_t uiSize = 0;
    Capture(vecLow, truth, uiSize);
    EXPECT_EQ(uiSize, 4 * 2 * 64 * 114 + s_uiMetaData);
    EXPECT_TRUE(vecLow == truth.vecLow);
}

// The dummy columns before and after each row are sent whether or not they
// are on; off, they read 0.
TEST_F(MirexCamera, DummyColumnsReadZeroWhileOff)
{
    for (const OSTXSENSREADCFG eConfig :
         {OSTX_SENS_READ_ALL_QUADRANTS, OSTX_SENS_READ_QUADRANT_3, OSTX_SENS_READ_QUADRANT_1}) {
        for (const bool bOn : {false, true}) {
            SCOPED_TRACE(std::to_string(eConfig) + (bOn ? " on" : " off"));
            OpenCamera("MIREX");
            ASSERT_GE(OSTXFrame_SetDummyPixelEnable(m_iHandle, bOn), 0);
            ASSERT_EQ(OSTXSensor_SetReadoutConfiguration(m_iHandle, eConfig), 0);
            std::vector<uint16_t> vecLow;
            EmuFrameTruth truth;
            uint32_t uiSize = 0;
            Capture(vecLow, truth, uiSize);
            EXPECT_TRUE(vecLow == truth.vecLow);
            // Both read-outs give the full sensor width with a block of dummy
            // columns on either side.
            const uint32_t uiWidth = s_uiSide + 2 * s_uiDummies;
            ASSERT_EQ(vecLow.size(), size_t{uiWidth} * s_uiSide);
            size_t uiDummiesZero = 0, uiImageZero = 0;
            for (size_t i = 0; i < vecLow.size(); ++i) {
                const bool bDummy = i % uiWidth < s_uiDummies || i % uiWidth >= uiWidth - s_uiDummies;
                uiDummiesZero += bDummy && vecLow[i] == 0;
                uiImageZero += !bDummy && vecLow[i] == 0;
            }
            EXPECT_EQ(uiDummiesZero, bOn ? 0u : 2 * s_uiDummies * s_uiSide);
            EXPECT_LE(uiImageZero, 1u);
            EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
        }
    }
}

TEST_F(MirexCamera, UnsupportedValuesAreRefusedWithoutTraffic)
{
    OpenCamera("MIREX");
    CApiTraceLog log("mirex");
    ASSERT_TRUE(log.IsReady());
    ostxemu::ClearTraffic();
    for (const int iConfig : {0, 3, 5, 6, 7, 9, 12, 14, 16, 0x1F, -1}) {
        OSTXSENSREADCFG eConfig{};
        std::memcpy(&eConfig, &iConfig, sizeof(eConfig));
        EXPECT_EQ(OSTXSensor_SetReadoutConfiguration(m_iHandle, eConfig), -1) << iConfig;
    }
    // Half the sensor width is the widest bin; a bin of nothing divides
    // nothing; a height the register cannot hold would be cut.
    struct SBinning {
        uint32_t uiBx, uiBy;
    };
    for (const SBinning& b : {SBinning{65, 1}, SBinning{0, 1}, SBinning{2, 0}, SBinning{1, 0x10000}})
        EXPECT_EQ(OSTXSensor_SetBinning(m_iHandle, b.uiBx, b.uiBy), -1) << b.uiBx << " x " << b.uiBy;
    EXPECT_TRUE(Commands(m_iId).empty());
    EXPECT_NE(log.NewLines().find("SetBinning: Invalid Horizontal Binning 0x41, max is= 0x40...\n"), std::string::npos);
    EXPECT_EQ(Fpga(m_iId, 175), 15u);
    EXPECT_EQ(Fpga(m_iId, 49), 0x00010001u);
    EXPECT_EQ(OSTXSensor_SetBinning(m_iHandle, 64, 1), 0);
    EXPECT_EQ(Fpga(m_iId, 49), 0x00010040u);

    // A bin of nothing read back from the camera leaves the bookkeeping as it
    // was; the area change itself stands.
    ASSERT_TRUE(ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 49, 0x00000002));
    ostxemu::ClearTraffic();
    EXPECT_GE(OSTXFrame_SetImageArea(m_iHandle, 0, 8, 128, 16), 0);
    EXPECT_EQ(BookkeepingWrites(), (std::vector<Bytes>{WriteCommand(173, 8 << 16), WriteCommand(174, 23 << 16 | 63)}));
    EXPECT_EQ(Fpga(m_iId, 53), 23u << 14 | 127);
}

// A record that describes a binned read-out with its binning fields puts the
// unbinned geometry the unpacker uses beyond the binned planes: the frame is
// received, and its unpacking refused without writing past them.
TEST_F(MirexCamera, BinnedRecordTheUnpackerCannotPlaceIsRefused)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = "MIREX";
    config.bMirexBinnedAsGrid = false;
    m_iId = AddCamera(config);
    m_iHandle = Open(Serial(m_iId));
    ASSERT_GE(m_iHandle, 0);
    for (const OSTXSENSREADCFG eConfig : {OSTX_SENS_READ_ALL_QUADRANTS, OSTX_SENS_READ_QUADRANT_2}) {
        SCOPED_TRACE(eConfig);
        ASSERT_EQ(OSTXSensor_SetReadoutConfiguration(m_iHandle, eConfig), 0);
        ASSERT_EQ(OSTXSensor_SetBinning(m_iHandle, 2, 2), 0);
        const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        ASSERT_GT(iFrameSize, 0);
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
        std::vector<uint8_t> vecFrame(static_cast<uint32_t>(iFrameSize));
        uint32_t uiSize = static_cast<uint32_t>(iFrameSize);
        unpacked_images_t images{};
        images.bLowImageRequest = true;
        EXPECT_EQ(OSTXFrame_GetVideoFrameUnpacked(m_iHandle, vecFrame.data(), &uiSize, 0, &images, nullptr), -1);
        EXPECT_EQ(uiSize, static_cast<uint32_t>(iFrameSize)) << "the frame itself was received";
        OSTXFrame_FreeUnpackedBuffers(&images);
        const std::vector<EmuFrameTruth> vecTruth = ostxemu::GetFrames(m_iId, 1);
        ASSERT_EQ(vecTruth.size(), 1u);
        EXPECT_NE(vecTruth[0].strWarning.find("binned Mirex record"), std::string::npos);
    }
}

TEST_F(MirexCamera, TestImageSetsOnlyItsBitAndIsSent)
{
    OpenCamera("MIREX4320");
    ASSERT_GE(OSTXFrame_SetDummyPixelEnable(m_iHandle, true), 0);
    // The family has one pattern: the pattern bit is cleared whatever type is asked.
    ASSERT_TRUE(ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 12, 0x00000044));
    ASSERT_EQ(OSTXFrame_SetTestImageEnable(m_iHandle, true, OSTX_TEST_IMAGE_FPGA_0), 0);
    EXPECT_EQ(Fpga(m_iId, 12), 0x00000042u);
    std::vector<uint16_t> vecLow;
    EmuFrameTruth truth;
    uint32_t uiSize = 0;
    Capture(vecLow, truth, uiSize);
    EXPECT_TRUE(vecLow == truth.vecLow);
    // The camera's one pattern is a row ramp, over the dummy columns too.
    ASSERT_EQ(vecLow.size(), size_t{truth.uPlaneWidth} * truth.uPlaneHeight);
    size_t uiOffRamp = 0;
    for (size_t i = 0; i < vecLow.size(); ++i)
        uiOffRamp += vecLow[i] != i / truth.uPlaneWidth;
    EXPECT_EQ(uiOffRamp, 0u);
    ASSERT_EQ(OSTXFrame_SetTestImageEnable(m_iHandle, false, OSTX_TEST_IMAGE_FPGA_1), 0);
    EXPECT_EQ(Fpga(m_iId, 12), 0x00000040u);
}

TEST_F(MirexCamera, TriggeredCaptureSendsAFrameOnTheEvent)
{
    OpenCamera("MIREX23042");
    ASSERT_EQ(OSTXSensor_SetReadoutConfiguration(m_iHandle, OSTX_SENS_READ_QUADRANT_4), 0);
    ext_trigger_info_t trigger{OSTX_TRIGGER_TYPE_0, true, true};
    ASSERT_EQ(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 1, &trigger), 0);
    const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
    ASSERT_GT(iFrameSize, 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    bool bAvailable = true;
    EXPECT_GE(OSTXFrame_IsAvailable(m_iHandle, &bAvailable), 0);
    EXPECT_FALSE(bAvailable) << "no frame before the trigger";
    ASSERT_TRUE(ostxemu::Trigger(m_iId));
    std::vector<uint16_t> vecLow;
    uint32_t uiSize = 0;
    ReceiveUnpacked(static_cast<uint32_t>(iFrameSize), vecLow, uiSize);
    const std::vector<EmuFrameTruth> vecTruth = ostxemu::GetFrames(m_iId, 1);
    ASSERT_EQ(vecTruth.size(), 1u);
    ASSERT_FALSE(vecLow.empty());
    EXPECT_TRUE(vecLow == vecTruth[0].vecLow);
}

// ---- ostx capture ----------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The pixels of a FITS file of 16-bit unsigned data (two header blocks, then
// big-endian words offset by 32768), or nothing when the header is not that.
std::vector<uint16_t> FitsPixels(const std::string& strFits, uint32_t& ruiWidth, uint32_t& ruiHeight)
{
    constexpr size_t kHeader = 5760;
    auto card = [&](const std::string& strKey) -> std::string {
        for (size_t i = 0; i + 80 <= kHeader && i + 80 <= strFits.size(); i += 80)
            if (strFits.compare(i, 8, (strKey + "        ").substr(0, 8)) == 0)
                return strFits.substr(i + 10, 70);
        return {};
    };
    ruiWidth = static_cast<uint32_t>(std::strtoul(card("NAXIS1").c_str(), nullptr, 10));
    ruiHeight = static_cast<uint32_t>(std::strtoul(card("NAXIS2").c_str(), nullptr, 10));
    if (std::strtol(card("BITPIX").c_str(), nullptr, 10) != 16 || std::strtod(card("BZERO").c_str(), nullptr) != 32768)
        return {};
    const size_t uiPixels = size_t{ruiWidth} * ruiHeight;
    if (strFits.size() < kHeader + 2 * uiPixels)
        return {};
    std::vector<uint16_t> vecPixels(uiPixels);
    for (size_t i = 0; i < uiPixels; ++i) {
        const auto uiHigh = static_cast<uint8_t>(strFits[kHeader + 2 * i]);
        const auto uiLow = static_cast<uint8_t>(strFits[kHeader + 2 * i + 1]);
        vecPixels[i] = static_cast<uint16_t>((uiHigh << 8 | uiLow) ^ 0x8000);
    }
    return vecPixels;
}

}  // namespace

// What the tool writes for a full-size camera is what an emulated camera of
// the same profile sends through the library in this process.
TEST_F(MirexCamera, ToolCapturesVerifiedFitsFilesOfTheCameraPlanes)
{
    const char* const apszToolNames[] = {"mirex23084", "mirex23042", "mirex4320"};
    constexpr uint32_t kFrames = 3;
    for (size_t i = 0; i < std::size(s_apszProfiles); ++i) {
        SCOPED_TRACE(apszToolNames[i]);
        CScratchDir dir;
        const std::string strCommand = std::string("env -u OSTXEMU_CAMERAS ") + OSTX_TOOL_PATH + " --emulate " +
                                       apszToolNames[i] + " capture --frames 3 --format fits --output " +
                                       dir.Path().string() + " >/dev/null 2>" + dir.File("stderr.txt");
        const int iStatus = std::system(strCommand.c_str());
        ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << ReadFile(dir.File("stderr.txt"));

        OpenCamera(s_apszProfiles[i], false);
        const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        ASSERT_GT(iFrameSize, 0);
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, kFrames), 0);
        for (uint32_t uiFrame = 0; uiFrame < kFrames; ++uiFrame) {
            std::vector<uint16_t> vecLow;
            uint32_t uiSize = 0;
            ReceiveUnpacked(static_cast<uint32_t>(iFrameSize), vecLow, uiSize);
        }
        const std::vector<EmuFrameTruth> vecTruth = ostxemu::GetFrames(m_iId, kFrames);
        ASSERT_EQ(vecTruth.size(), kFrames);
        for (uint32_t uiFrame = 0; uiFrame < kFrames; ++uiFrame) {
            const std::string strName = "frame_000000" + std::to_string(uiFrame) + ".fit";
            const fs::path file = dir.Path() / strName;
            ASSERT_TRUE(fs::exists(file)) << strName;
            const std::string strVerify = "fitsverify -q -e " + file.string() + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(strVerify.c_str()), 0) << strName;
            uint32_t uiWidth = 0, uiHeight = 0;
            const std::vector<uint16_t> vecPixels = FitsPixels(ReadFile(file), uiWidth, uiHeight);
            ASSERT_FALSE(vecPixels.empty()) << strName;
            EXPECT_EQ(uiWidth, vecTruth[uiFrame].uPlaneWidth) << strName;
            EXPECT_EQ(uiHeight, vecTruth[uiFrame].uPlaneHeight) << strName;
            EXPECT_TRUE(vecPixels == vecTruth[uiFrame].vecLow) << strName;
        }
        EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    }
}
