// The emulator's own picture of one frame, for the INDI end-to-end test: adds
// an emulated camera of the profile named, gives it the read-out mode,
// binning and image area the test gave the driver, takes one frame through
// the interface until the one of the number given, and writes the plane named
// (low or high) that the emulator built for it, before packing: the image
// window its record places in the plane (without reference pixels), as
// "WIDTH HEIGHT\n" and little-endian 16-bit samples.
//
//   indi_truth PROFILE MODE BINX BINY X Y WIDTH HEIGHT low|high FRAME OUTFILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/CFrameMetaData.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"

namespace {
int Fail(const char* pszWhat)
{
    std::fprintf(stderr, "indi_truth: %s\n", pszWhat);
    return 1;
}

uint32_t Number(const char* pszText)
{
    return static_cast<uint32_t>(std::strtoul(pszText, nullptr, 10));
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 12)
        return Fail("usage: indi_truth PROFILE MODE BINX BINY X Y WIDTH HEIGHT low|high FRAME OUTFILE");
    const bool bHigh = std::string(argv[9]) == "high";
    const uint32_t uiFrames = Number(argv[10]) + 1;
    ostxemu::EmuCameraConfig config;
    config.strProfile = argv[1];
    const int iCamera = ostxemu::AddCamera(config);
    if (iCamera < 0)
        return Fail("unknown profile");
    device_info_t info{};
    uint32_t uiCount = 1;
    int32_t iHandle = -1;
    if (OSTXCam_GetCameraList(&info, &uiCount) != 1 || OSTXCam_Open(&info, &iHandle) < 0)
        return Fail("the camera did not open");
    if (OSTXSensor_SetMode(iHandle, Number(argv[2])) < 0 ||
        OSTXSensor_SetBinning(iHandle, Number(argv[3]), Number(argv[4])) < 0 ||
        OSTXFrame_SetImageArea(iHandle, Number(argv[5]), Number(argv[6]), Number(argv[7]), Number(argv[8])) < 0)
        return Fail("the camera refused the settings");
    const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(iHandle);
    std::vector<uint8_t> vecFrame(iFrameSize > 0 ? static_cast<size_t>(iFrameSize) : 0);
    uint32_t uiSize = static_cast<uint32_t>(vecFrame.size());
    if (iFrameSize <= 0 || OSTXFrame_CaptureStart(iHandle, uiFrames) < 0)
        return Fail("the capture did not start");
    for (uint32_t i = 0; i < uiFrames; ++i) {
        uiSize = static_cast<uint32_t>(vecFrame.size());
        if (OSTXFrame_GetVideoFrameExt(iHandle, vecFrame.data(), &uiSize) <= 0)
            return Fail("no frame came");
    }
    OSTXCam_Close(iHandle);
    const std::vector<ostxemu::EmuFrameTruth> vecTruth = ostxemu::GetFrames(iCamera, 1);
    if (vecTruth.empty())
        return Fail("the emulator kept no frame");
    const ostxemu::EmuFrameTruth& truth = vecTruth.back();
    const std::vector<uint16_t>& vecPlane = bHigh ? truth.vecHigh : truth.vecLow;
    if (truth.uFrameNumber != uiFrames - 1 || vecPlane.empty())
        return Fail("the emulator's frame is not the one asked for");
    CFrameMetaData record;
    unsigned int uiWidth = 0, uiHeight = 0, uiPreColumns = 0, uiPostColumns = 0, uiPreRows = 0, uiPostRows = 0;
    if (record.Parse(truth.vecMetadata.data(), static_cast<unsigned int>(truth.vecMetadata.size())) != 0 ||
        record.GetImageDimensionsBinned(uiWidth, uiHeight) != 0 ||
        record.GetRefPixelsBinned(uiPreColumns, uiPostColumns) != 0 ||
        record.GetRefRowsBinned(uiPreRows, uiPostRows) != 0 ||
        uiPreColumns + uiWidth + uiPostColumns != truth.uPlaneWidth ||
        uiPreRows + uiHeight + uiPostRows != truth.uPlaneHeight)
        return Fail("the frame's record does not describe its plane");
    FILE* pFile = std::fopen(argv[11], "wb");
    if (pFile == nullptr)
        return Fail("cannot create the output file");
    std::fprintf(pFile, "%u %u\n", uiWidth, uiHeight);
    bool bWritten = true;
    for (uint32_t y = 0; y < uiHeight; ++y)
        bWritten &=
            std::fwrite(&vecPlane[(uiPreRows + y) * truth.uPlaneWidth + uiPreColumns], 2, uiWidth, pFile) == uiWidth;
    return std::fclose(pFile) == 0 && bWritten ? 0 : Fail("cannot write the output file");
}
