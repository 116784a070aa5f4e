// Camera answers over USB: a scripted camera (identity and serial strings,
// versions, capabilities and mode records, register and storage answers,
// string descriptors, image chunking) is listed, opened and driven through a
// set of entry points, then closed. The input is the camera's script.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "fuzz/support/CScriptedCamera.h"
#include "fuzz/support/FuzzTime.h"
#include "ostrix.h"

namespace {

int Drive(const uint8_t* pData, size_t uiSize)
{
    ostxfuzz::CScriptedCamera camera(pData, uiSize);
    // Listing costs a device object of its own: one input in four lists the
    // camera, the others open it by the names it was made with.
    device_info_t aList[2] = {};
    if (uiSize > 0 && pData[0] & 0xC0) {
        camera.DescribeAs(aList[0]);
    } else {
        uint32_t uiCount = 2;
        if (OSTXCam_GetCameraList(aList, &uiCount) < 1)
            return 0;
    }
    int32_t iHandle = -1;
    if (OSTXCam_Open(&aList[0], &iHandle) < 0)
        return 0;

    // Whatever the camera answered, the texts it gave stay terminated.
    device_version_t version{};
    OSTXCam_GetDeviceVersion(iHandle, &version);
    for (const wchar_t* pText : {version.szFirmwareVersion, version.szHardwareVersion, version.szControllerVersion,
                                 version.szHostHardwareVersion})
        if (std::wcslen(pText) > 31)
            __builtin_trap();
    device_info_t info{};
    if (OSTXCam_GetDeviceInfo(iHandle, &info) == 0 &&
        (wcsnlen(info.szFriendlyName, 256) == 256 || wcsnlen(info.szSerialNumber, 256) == 256))
        __builtin_trap();
    camera_capabilities_t caps{};
    uint32_t uiCapLength = sizeof caps;
    OSTXSensor_GetCapabilities(iHandle, &caps, &uiCapLength);
    uint32_t uiModes = 0, uiMode = 0;
    if (OSTXSensor_GetModeCount(iHandle, &uiModes, &uiMode) == 0)
        for (uint32_t i = 0; i < uiModes && i < 8; ++i) {
            sensor_mode_t mode{};
            OSTXSensor_GetMode(iHandle, i, &mode);
        }
    uint8_t aTable[64];
    uint32_t uiTableBytes = sizeof aTable;
    OSTXSensor_GetBinningTable(iHandle, aTable, &uiTableBytes);
    uint64_t ullExposure = 0, ullDelay = 0;
    bool bImmediate = false;
    OSTXCtrl_GetExposure(iHandle, &ullExposure, &ullDelay, &bImmediate);
    double dblAmbient = 0, dblBase = 0, dblCooler = 0;
    OSTXCtrl_GetTemperatures(iHandle, &dblAmbient, &dblBase, &dblCooler);
    uint8_t aStorage[300];
    OSTXNV_ReadNVStorage(iHandle, 250, aStorage, sizeof aStorage);
    uint32_t uiRegister = 0;
    OSTXCmd_ReadReg(iHandle, 10, &uiRegister);

    // One frame, received in the pieces the script gives.
    const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(iHandle);
    if (iFrameSize > 0 && iFrameSize <= (1 << 20) && OSTXFrame_CaptureStart(iHandle, 1) == 0) {
        std::vector<uint8_t> frame(static_cast<size_t>(iFrameSize));
        uint32_t uiBytes = uint32_t(frame.size());
        unpacked_images_t images{};
        images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
        OSTXFrame_GetVideoFrameUnpacked(iHandle, frame.data(), &uiBytes, 0, &images, nullptr);
        // what a failed unpack allocated, too (malloc; the entry point would make a device object)
        std::free(images.pMetaData);
        std::free(images.pLowImage);
        std::free(images.pHighImage);
        std::free(images.pMergedImage);
        OSTXFrame_CaptureStop(iHandle);
    }
    OSTXCam_Close(iHandle);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    ostxfuzz::ShortenWaits();
    Drive(pData, uiSize);
    ostxfuzz::RealTime();
    return 0;
}
