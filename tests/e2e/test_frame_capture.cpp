// Captures through the OSTX entry points against emulated cameras: frames
// received whole and unpacked to the planes the camera sent, continuous
// captures, thumbnails, triggers, time-outs, unplugged cameras, frames the
// camera dropped, and the raw-file paths.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "algo/CFrameMetaData.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/WideText.h"

using namespace ostxtest;
using ostxemu::EmuFrameTruth;

namespace {

// A thumbnail is 512 x 512 samples of 12 bits, two samples to three bytes: 262144 * 3 / 2 = 393216
// = 0x60000.
constexpr uint32_t s_uiThumbnailBytes = 0x60000;
constexpr uint32_t s_uiNoWait = 0;  // no waiting phase: the receive starts at once

// The planes of one frame as the library unpacked them.
struct SPlanes {
    // Starts as a failure, so planes that were not filled from a call cannot pass the check for 0
    // in ExpectPlanesOf.
    int32_t iResult = -1;
    std::vector<uint16_t> vecLow, vecHigh;
};

// Copies the planes into vectors before freeing the library's buffers, so the result outlives
// them. The request comes in by reference for two reasons: the caller sees the pointers that the
// free resets, and a call nested in the argument list has filled the struct by the time this body
// reads it.
SPlanes TakePlanes(int32_t iResult, unpacked_images_t& images)
{
    SPlanes planes;
    planes.iResult = iResult;
    // A plane that was not delivered stays an empty vector. The size is added to a 16-bit pointer,
    // so it counts pixels, not bytes.
    if (images.pLowImage != nullptr)
        planes.vecLow.assign(images.pLowImage, images.pLowImage + images.uiLowImageSize);
    if (images.pHighImage != nullptr)
        planes.vecHigh.assign(images.pHighImage, images.pHighImage + images.uiHighImageSize);
    OSTXFrame_FreeUnpackedBuffers(&images);
    return planes;
}

// The value-initialised struct leaves the plane pointers null, so the library supplies the
// buffers. They must go back through OSTXFrame_FreeUnpackedBuffers, which TakePlanes does.
unpacked_images_t PlaneRequest()
{
    unpacked_images_t images{};
    images.bLowImageRequest = true;
    images.bHighImageRequest = true;
    return images;
}

// What the camera sent is what was unpacked; a single read-out lands in one plane.
void ExpectPlanesOf(const SPlanes& planes, const EmuFrameTruth& truth)
{
    ASSERT_EQ(planes.iResult, 0);
    // Truth returns an empty record when it finds no frame. Without this check, two empty planes
    // would compare equal to it and the test would pass on nothing.
    ASSERT_FALSE(truth.vecLow.empty());
    if (truth.bDualGain) {
        EXPECT_TRUE(planes.vecLow == truth.vecLow);
        EXPECT_TRUE(planes.vecHigh == truth.vecHigh);
    } else {
        // Either plane may hold a single read-out, because which one it is depends on the camera;
        // the comparison must match in full in one of them.
        EXPECT_TRUE(planes.vecLow == truth.vecLow || planes.vecHigh == truth.vecLow);
    }
}

// Parses the meta data out of the raw frame. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value; a failed parse is recorded and the number is returned
// regardless.
uint32_t FrameNumber(const std::vector<uint8_t>& vecFrame)
{
    CFrameMetaData metaData;
    EXPECT_EQ(metaData.Parse(vecFrame.data(), static_cast<unsigned>(vecFrame.size())), 0);
    return metaData.m_uiFrameNumber;
}

// Every capture runs over both connections: a USB camera, and the same
// camera behind a fibre host adapter.
class FrameCapture : public CEmuCameraTest, public CBothConnections {
protected:
    void OpenCamera(const std::string& strProfile)
    {
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        OpenCamera(config);
    }
    void OpenCamera(const ostxemu::EmuCameraConfig& config)
    {
        m_iId = AddCamera(Connection(), config);
        m_iHandle = Open(Serial(m_iId));
        ASSERT_GE(m_iHandle, 0);
        const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        ASSERT_GT(iFrameSize, 0);
        m_uiFrameSize = static_cast<uint32_t>(iFrameSize);
    }
    // One frame of the capture, or an empty one after a failed receive (riResult).
    std::vector<uint8_t> Receive(int32_t& riResult, uint32_t uiTimeoutMS = s_uiNoWait)
    {
        std::vector<uint8_t> vecFrame(m_uiFrameSize);
        uint32_t uiSize = m_uiFrameSize;
        riResult = OSTXFrame_GetVideoFrame(m_iHandle, vecFrame.data(), &uiSize, uiTimeoutMS);
        vecFrame.resize(riResult < 0 ? 0 : uiSize);
        return vecFrame;
    }
    std::vector<uint8_t> Receive()
    {
        int32_t iResult = 0;
        std::vector<uint8_t> vecFrame = Receive(iResult);
        EXPECT_EQ(iResult, static_cast<int32_t>(m_uiFrameSize));
        return vecFrame;
    }
    // The camera's record of the frame with this number.
    EmuFrameTruth Truth(uint32_t uiFrameNumber, size_t uiLast = 8)
    {
        for (const EmuFrameTruth& truth : ostxemu::GetFrames(m_iId, uiLast))
            if (truth.uFrameNumber == uiFrameNumber)
                return truth;
        ADD_FAILURE() << "the camera sent no frame " << uiFrameNumber;
        return {};
    }
    void WriteFile(const std::string& strPath, const std::vector<uint8_t>& vecBytes)
    {
        std::ofstream out(strPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(vecBytes.data()), static_cast<std::streamsize>(vecBytes.size()));
        ASSERT_TRUE(out.good());
    }

    int m_iId = -1;
    int32_t m_iHandle = -1;
    uint32_t m_uiFrameSize = 0;
};

// The camera unplugging is a USB event.
class UsbFrameCapture : public FrameCapture {
protected:
    OSTXCONNECTION Connection() const override { return OSTX_CONNECTION_USB; }
};

}  // namespace

OSTX_TEST_BOTH_CONNECTIONS(FrameCapture);

TEST_P(FrameCapture, FramesOfACaptureUnpackToThePlanesTheCameraSent)
{
    for (const char* pszProfile : {"GSENSE2020", "GSENSE4040", "GSENSE6060", "IMX183"}) {
        SCOPED_TRACE(pszProfile);
        OpenCamera(pszProfile);
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 3), 0);
        for (uint32_t uiFrame = 0; uiFrame < 3; ++uiFrame) {
            std::vector<uint8_t> vecFrame(m_uiFrameSize);
            uint32_t uiSize = m_uiFrameSize;
            unpacked_images_t images = PlaneRequest();
            const int32_t iResult =
                OSTXFrame_GetVideoFrameUnpacked(m_iHandle, vecFrame.data(), &uiSize, 2000, &images, nullptr);
            EXPECT_EQ(uiSize, m_uiFrameSize);
            EXPECT_EQ(FrameNumber(vecFrame), uiFrame);
            ExpectPlanesOf(TakePlanes(iResult, images), Truth(uiFrame));
            EXPECT_EQ(images.pLowImage, nullptr);
            OSTXFrame_FreeUnpackedBuffers(&images);  // a second free frees nothing
        }
        bool bAvailable = true;
        EXPECT_GE(OSTXFrame_IsAvailable(m_iHandle, &bAvailable), 0);
        EXPECT_FALSE(bAvailable) << "three frames were asked for";
        EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    }
}

TEST_P(FrameCapture, ContinuousCaptureRunsUntilStopped)
{
    OpenCamera("GSENSE2020");
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 0), 0);
    for (uint32_t uiFrame = 0; uiFrame < 6; ++uiFrame)
        EXPECT_EQ(FrameNumber(Receive()), uiFrame);
    EXPECT_EQ(OSTXFrame_CaptureStop(m_iHandle), 0);
    bool bAvailable = true;
    EXPECT_GE(OSTXFrame_IsAvailable(m_iHandle, &bAvailable), 0);
    EXPECT_FALSE(bAvailable);
    EXPECT_TRUE(ostxemu::GetLiveState(m_iId).value().bCapturing == false);
}

TEST_P(FrameCapture, MergedPlaneAndStatisticsGoIntoCallerPlanes)
{
    OpenCamera("GSENSE2020");
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 2), 0);
    const size_t uiPixels = Truth(0).vecLow.size();
    ASSERT_GT(uiPixels, 0u);
    std::vector<uint16_t> vecMerged(uiPixels + 4, 0xBEEF);  // four guard pixels
    unpacked_images_t images{};
    images.bMergedImageRequest = true;
    images.pMergedImage = vecMerged.data();
    images.uiMergedBufferSize = uiPixels * 2;
    unpacked_stats_t stats{};
    stats.mergedStats.bStatsRequest = true;
    std::vector<uint8_t> vecFrame(m_uiFrameSize);
    uint32_t uiSize = m_uiFrameSize;
    ASSERT_EQ(OSTXFrame_GetVideoFrameUnpacked(m_iHandle, vecFrame.data(), &uiSize, s_uiNoWait, &images, &stats), 0);
    EXPECT_EQ(images.pMergedImage, vecMerged.data()) << "the caller's plane, not one of the library's";
    EXPECT_TRUE(std::all_of(vecMerged.end() - 4, vecMerged.end(), [](uint16_t us) { return us == 0xBEEF; }));
    const std::vector<uint16_t> vecPlane(vecMerged.begin(), vecMerged.begin() + uiPixels);

    EXPECT_TRUE(std::none_of(vecPlane.begin(), vecPlane.end(), [](uint16_t us) { return us == 0xBEEF; }))
        << "every pixel written";

    const image_plane_stats_t& merged = stats.mergedStats;
    // Statistics cover the image, the plane also its reference pixels.
    EXPECT_GE(merged.uiMinValue, *std::min_element(vecPlane.begin(), vecPlane.end()));
    EXPECT_LE(merged.uiMaxValue, *std::max_element(vecPlane.begin(), vecPlane.end()));
    EXPECT_LT(merged.uiMinValue, merged.uiMaxValue);
    EXPECT_GE(merged.dblMean, merged.uiMinValue);
    EXPECT_LE(merged.dblMean, merged.uiMaxValue);
    EXPECT_NE(merged.pHistogram, nullptr);
    OSTXFrame_FreeUnpackedStatistics(&stats);
    EXPECT_EQ(merged.pHistogram, nullptr);
    OSTXFrame_FreeUnpackedStatistics(&stats);

    // A plane one pixel short is refused, never overrun.
    std::fill(vecMerged.begin(), vecMerged.end(), 0xBEEF);
    images.uiMergedBufferSize = (uiPixels - 1) * 2;
    uiSize = m_uiFrameSize;
    EXPECT_LT(OSTXFrame_GetVideoFrameUnpacked(m_iHandle, vecFrame.data(), &uiSize, s_uiNoWait, &images, nullptr), 0);
    EXPECT_TRUE(std::all_of(vecMerged.begin(), vecMerged.end(), [](uint16_t us) { return us == 0xBEEF; }));
}

TEST_P(FrameCapture, NothingRequestedReceivesTheFrameAndUnpacksNothing)
{
    OpenCamera("GSENSE2020");
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 2), 0);
    std::vector<uint8_t> vecFrame(m_uiFrameSize);
    uint32_t uiSize = m_uiFrameSize;
    unpacked_images_t nothing{};
    EXPECT_EQ(OSTXFrame_GetVideoFrameUnpacked(m_iHandle, vecFrame.data(), &uiSize, s_uiNoWait, &nothing, nullptr), 0);
    EXPECT_EQ(uiSize, m_uiFrameSize);
    EXPECT_EQ(nothing.pLowImage, nullptr);
    EXPECT_EQ(FrameNumber(Receive()), 1u) << "the first frame was taken whole";
}

TEST_P(FrameCapture, BuffersSmallerThanAFrameAreRefusedAndLargerOnesTakeOneFrame)
{
    OpenCamera("GSENSE2020");
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 2), 0);
    std::vector<uint8_t> vecBuffer(m_uiFrameSize + 4096, 0xA5);
    uint32_t uiSize = m_uiFrameSize - 1;
    EXPECT_EQ(OSTXFrame_GetVideoFrame(m_iHandle, vecBuffer.data(), &uiSize, s_uiNoWait), -1);
    EXPECT_TRUE(std::all_of(vecBuffer.begin(), vecBuffer.end(), [](uint8_t b) { return b == 0xA5; }));

    for (uint32_t uiFrame = 0; uiFrame < 2; ++uiFrame) {
        uiSize = static_cast<uint32_t>(vecBuffer.size());
        EXPECT_EQ(OSTXFrame_GetVideoFrame(m_iHandle, vecBuffer.data(), &uiSize, s_uiNoWait),
                  static_cast<int32_t>(m_uiFrameSize));
        EXPECT_EQ(uiSize, m_uiFrameSize);
        EXPECT_EQ(FrameNumber(std::vector<uint8_t>(vecBuffer.begin(), vecBuffer.begin() + uiSize)), uiFrame);
    }
}

TEST_P(FrameCapture, ThumbnailIsTheCamerasSampleOfTheScene)
{
    OpenCamera("GSENSE2020");
    ASSERT_EQ(OSTXFrame_CaptureThumbnail(m_iHandle), 0);
    std::vector<uint8_t> vecThumbnail(s_uiThumbnailBytes);
    uint32_t uiSize = s_uiThumbnailBytes;
    ASSERT_EQ(OSTXFrame_GetThumbnailFrame(m_iHandle, vecThumbnail.data(), &uiSize), 0);
    EXPECT_EQ(uiSize, s_uiThumbnailBytes);
    EXPECT_EQ(Fpga(m_iId, 12) & ((1u << 27) | 1u), 0u) << "thumbnail bits cleared again";

    // 512 x 512 samples of 12 bits, in pairs, most significant first.
    const std::vector<uint16_t> vecSamples = ostxemu::GetThumbnail(m_iId);
    ASSERT_EQ(vecSamples.size(), 512u * 512u);
    std::vector<uint16_t> vecDecoded;
    for (size_t i = 0; i + 2 < vecThumbnail.size(); i += 3) {
        vecDecoded.push_back(uint16_t(vecThumbnail[i] << 4 | vecThumbnail[i + 1] >> 4));
        vecDecoded.push_back(uint16_t((vecThumbnail[i + 1] & 0xF) << 8 | vecThumbnail[i + 2]));
    }
    EXPECT_TRUE(vecDecoded == vecSamples);
}

TEST_P(FrameCapture, TriggeredCaptureSendsAFrameOnEachEvent)
{
    OpenCamera("GSENSE2020");
    ext_trigger_info_t trigger{OSTX_TRIGGER_TYPE_0, true, true};
    ASSERT_EQ(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 2, &trigger), 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 2), 0);
    for (uint32_t uiFrame = 0; uiFrame < 2; ++uiFrame) {
        bool bAvailable = true;
        EXPECT_GE(OSTXFrame_IsAvailable(m_iHandle, &bAvailable), 0);
        EXPECT_FALSE(bAvailable) << "no frame before the trigger";
        ASSERT_TRUE(ostxemu::Trigger(m_iId));
        EXPECT_EQ(FrameNumber(Receive()), uiFrame);
    }
}

TEST_P(FrameCapture, AReceiveWithoutAFrameTimesOutAndTheCameraStaysUsable)
{
    OpenCamera("GSENSE2020");
    // Waiting for a trigger that never comes: the transfer gives up after 1 s.
    ext_trigger_info_t trigger{OSTX_TRIGGER_TYPE_0, false, true};
    ASSERT_EQ(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 1, &trigger), 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    int32_t iResult = 0;
    EXPECT_TRUE(Receive(iResult, 500).empty());
    EXPECT_LT(iResult, 0);

    // (A register already as asked is only read: a fibre read counts the dwords it got.)
    trigger.bEnable = false;
    ASSERT_GE(OSTXCtrl_SetExternalTriggerEnable(m_iHandle, 1, &trigger), 0);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    EXPECT_EQ(Receive().size(), m_uiFrameSize);
}

TEST_F(UsbFrameCapture, AnUnpluggedCameraFailsItsReceivesAndCloses)
{
    OpenCamera("GSENSE2020");
    ostxemu::EmuFault unplug;
    unplug.eKind = ostxemu::EEmuFault::UnplugMidFrame;
    unplug.uSize = m_uiFrameSize / 2;
    ostxemu::AddFault(unplug);
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 2), 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "in the middle of the frame" : "after the unplug");
        const auto tStart = std::chrono::steady_clock::now();
        int32_t iResult = 0;
        EXPECT_TRUE(Receive(iResult).empty());
        EXPECT_LT(iResult, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(10));
    }
    EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    EXPECT_EQ(OSTXFrame_ComputeFrameSize(m_iHandle), -1);
}

// On USB the camera's buffer fills; over fibre the camera sends every frame on
// at once and the adapter's frame FIFO fills.
TEST_P(FrameCapture, FramesAFullBufferDroppedShowInTheFrameNumbers)
{
    ostxemu::SetManualTime(true);
    ostxemu::EmuCameraConfig config;
    config.strProfile = "GSENSE2020";
    config.uCameraBufferFrames = 4;
    OpenCamera(config);
    const uint32_t uiDepth = OnFibre() ? ostxemu::EmuAdapterConfig().uFrameFifoFrames : config.uCameraBufferFrames;
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 0), 0);
    for (uint32_t i = 0; i < uiDepth + 2; ++i)
        ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
    EXPECT_EQ(OnFibre() ? ostxemu::GetAdapterCounters(m_iId).value().uFramesDropped
                        : ostxemu::GetCounters(m_iId).value().uFramesDropped,
              2u);
    for (uint32_t uiFrame = 0; uiFrame < uiDepth; ++uiFrame)
        EXPECT_EQ(FrameNumber(Receive()), uiFrame);
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
    EXPECT_EQ(FrameNumber(Receive()), uiDepth + 2) << "the two frames after the buffer filled were dropped";
}

TEST_P(FrameCapture, RawFilesUnpackConvertAndDescribeThemselves)
{
    OpenCamera("GSENSE2020");
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    CScratchDir dir;
    WriteFile(dir.File("frame.raw"), Receive());
    const std::wstring strRaw = dir.WFile("frame.raw");

    unpacked_images_t images = PlaneRequest();
    ExpectPlanesOf(TakePlanes(OSTXFrame_UnpackFile(strRaw.c_str(), &images, nullptr), images), Truth(0));
    images = PlaneRequest();
    ExpectPlanesOf(TakePlanes(OSTXFrame_UnpackFileEx(strRaw.c_str(), &images, nullptr, nullptr, nullptr), images),
                   Truth(0));

    conv_info_t conversion{OSTX_IMAGE_FORMAT_FITS, nullptr, nullptr};
    ASSERT_EQ(OSTXFrame_ConvertFile(strRaw.c_str(), &conversion, dir.WFile("frame.fit").c_str()), 0);
    for (const char* pszPlane : {"frame_LOW.fit", "frame_HIGH.fit", "frame_MERGED.fit"}) {
        SCOPED_TRACE(pszPlane);
        const std::string strCommand = "fitsverify -q -e " + dir.File(pszPlane) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(strCommand.c_str()), 0);
    }

    std::vector<wchar_t> vecText(32768);
    ASSERT_EQ(OSTXFrame_MetaDataToString(strRaw.c_str(), vecText.data(), static_cast<uint32_t>(vecText.size())), 0);
    EXPECT_NE(Narrow(vecText.data()).find("Frame Number"), std::string::npos);
    EXPECT_LT(OSTXFrame_UnpackFile(dir.WFile("missing.raw").c_str(), &images, nullptr), 0);
}
