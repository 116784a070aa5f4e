// Every entry point's argument checks, one row per refused call, and every
// camera entry point on a handle that names no camera. Each entry point of the
// list needs its rows here, or a place among those that check nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "api/EntryPoints.h"
#include "tests/api/ApiLog.h"

namespace {

// No camera of this program is ever opened under this handle.
constexpr int32_t s_iNoCamera = 0x7FFFFEFF;

// Where a refusal shows in the log: nowhere (a check before the ENTERED line),
// in the ENTERED line alone (a check after it), in both lines, or in an error
// line alone.
enum class ELines { None, Entered, EnteredLeaving, Error };

// One refused call and the log output expected of it. The test searches the log for pszEntryPoint,
// so it must be the function's exact name; pszArguments only labels a failure. The call is kept as
// a function object because the log has to be measured before it runs.
struct SRow {
    const char* pszEntryPoint;
    const char* pszArguments;
    std::function<int32_t()> call;
    ELines eLines;
};

// Arguments of the rows; a refused call may write them but nothing reads them.
wchar_t s_szText[16];
// Matches the four items of s_infos and s_gains. Rows share it, and each row reads it when its
// call runs, not when the table is built.
uint32_t s_uiCount = 4;
int32_t s_iHandle;
device_info_t s_infos[4];
camera_capabilities_t s_caps;
uint32_t s_uiWords[4];
uint64_t s_ullTime;
double s_dblValue;
bool s_bFlag;
// Far smaller than the lengths some rows claim for it, 273 bytes or the 393,215 of s_uiNoRoom.
// Those rows rely on the refusal coming before the buffer is used.
uint8_t s_frame[64];
uint32_t s_uiNoRoom = 0x5FFFF;  // one byte short of a thumbnail
unpacked_images_t s_images;
unpacked_stats_t s_stats;
conv_info_t s_conversion;
OSTXTESTIMAGETYPE s_eTestImage;
gain_value_t s_gains[4];
// Kept apart from s_uiCount so that clearing it does not change what the other rows pass.
uint32_t s_uiTableSize = 4;  // a refusal may clear it
sensor_mode_t s_mode;
OSTXAUXPINDIR s_eDirection;
// Reply capacity for one OSTXCmd_SendRecvRaw row. That row sends 4 bytes, so its length argument
// differs from the row that sends 273; the two lengths are tried separately.
uint32_t s_uiRawTooLong = 273;

// A record whose serial number runs to the end of its array.
device_info_t UnterminatedRecord()
{
    // The braces zero the whole record, so the serial number set below is the one field that is
    // not zero.
    device_info_t info{};
    // Fills 256 wide characters, which leaves no L'\0' in the array. Code that looked for the end
    // of the string without a bound would run past it.
    wmemset(info.szSerialNumber, L'7', 256);
    return info;
}
device_info_t s_unterminated = UnterminatedRecord();

// A fibre record naming a node that is no host adapter's.
device_info_t ForeignNodeRecord()
{
    // Starts from zeros, so the record carries just a connection type and a device path, and an
    // empty serial number.
    device_info_t info{};
    info.eConnType = OSTX_CONNECTION_FIBRE;
    wcscpy(info.szDevicePath, L"/dev/sda");
    return info;
}
device_info_t s_foreignNode = ForeignNodeRecord();

// A C caller may pass any number for an enumeration, which C++ cannot hold:
// such calls go through the entry point's C form with int in its place.
template <class TResult, class... TArgs>
auto WithIntEnums(TResult (*pEntryPoint)(TArgs...))
{
    // Each enumeration among the parameter types becomes int32_t and the other types stay as they
    // are: a parameter list of int32_t, an enumeration and a pointer turns into int32_t, int32_t
    // and the same pointer. This holds only while the platform passes these enumerations the way
    // it passes an int32_t, so an enumeration with another underlying size would not fit here.
    return reinterpret_cast<TResult (*)(std::conditional_t<std::is_enum_v<TArgs>, int32_t, TArgs>...)>(pEntryPoint);
}

// The arguments come with their own parentheses, so their commas do not split the macro argument
// and "name args" reads as a call. OSTX_ROW(OSTXCam_Open, (nullptr, &s_iHandle), Entered) gives
// the name "OSTXCam_Open", the text "(nullptr, &s_iHandle)" and a lambda that returns
// OSTXCam_Open(nullptr, &s_iHandle). The lambda captures nothing, so the arguments have to be
// constants or objects of static storage like those above.
#define OSTX_ROW(name, args, lines)                                                                                    \
    SRow(                                                                                                              \
        #name, #args, [] { return name args; }, ELines::lines)
// A row whose enumerations are passed as the numbers a C caller may give.
#define OSTX_INT_ROW(name, args, lines)                                                                                \
    SRow(                                                                                                              \
        #name, #args, [] { return WithIntEnums(&name) args; }, ELines::lines)

const SRow s_rows[] = {
    OSTX_ROW(OSTXCam_GetAPIVersion, (nullptr, 16), None),
    OSTX_ROW(OSTXCam_GetAPIVersion, (s_szText, 0), None),
    OSTX_ROW(OSTXDebug_SetLogPath, (nullptr), None),
    OSTX_ROW(OSTXCam_GetCameraList, (nullptr, &s_uiCount), EnteredLeaving),
    OSTX_ROW(OSTXCam_GetCameraList, (s_infos, nullptr), EnteredLeaving),
    OSTX_ROW(OSTXCam_Open, (nullptr, &s_iHandle), Entered),
    OSTX_ROW(OSTXCam_Open, (s_infos, nullptr), Entered),
    OSTX_ROW(OSTXCam_Open, (&s_unterminated, &s_iHandle), Entered),
    OSTX_ROW(OSTXCam_Open, (&s_foreignNode, &s_iHandle), Entered),
    OSTX_ROW(OSTXCam_GetDeviceInfo, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXCam_GetDeviceVersion, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXCam_GetHostSerialNumbers, (s_iNoCamera, s_szText, s_szText, 0), None),
    OSTX_ROW(OSTXSensor_GetCapabilities, (s_iNoCamera, nullptr, &s_uiCount), None),
    OSTX_ROW(OSTXSensor_GetCapabilities, (s_iNoCamera, &s_caps, nullptr), None),
    OSTX_ROW(OSTXSensor_GetGainIndex, (s_iNoCamera, OSTX_GAIN_TABLE_LOW_CHANNEL, nullptr), Entered),
    SRow(
        "OSTXSensor_GetGainIndex", "(s_iNoCamera, 2, s_uiWords)",
        [] { return WithIntEnums(&OSTXSensor_GetGainIndex)(s_iNoCamera, 2, s_uiWords); }, ELines::Entered),
    SRow(
        "OSTXSensor_SetGainIndex", "(s_iNoCamera, 2, 0)",
        [] { return WithIntEnums(&OSTXSensor_SetGainIndex)(s_iNoCamera, 2, 0); }, ELines::Entered),
    OSTX_ROW(OSTXSensor_GetGainTable, (s_iNoCamera, OSTX_GAIN_TABLE_LOW_CHANNEL, nullptr, &s_uiCount), None),
    OSTX_ROW(OSTXSensor_GetGainTable, (s_iNoCamera, OSTX_GAIN_TABLE_LOW_CHANNEL, s_gains, nullptr), None),
    OSTX_INT_ROW(OSTXSensor_GetGainTable, (s_iNoCamera, 2, s_gains, &s_uiCount), None),
    OSTX_ROW(OSTXSensor_GetHDREnable, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXSensor_GetHighGainOnlyEnable, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXSensor_GetBinning, (s_iNoCamera, nullptr, s_uiWords), None),
    OSTX_ROW(OSTXSensor_GetBinning, (s_iNoCamera, s_uiWords, nullptr), None),
    OSTX_ROW(OSTXSensor_GetBinningTable, (s_iNoCamera, s_frame, nullptr), None),
    OSTX_ROW(OSTXSensor_GetBinningTable, (s_iNoCamera, nullptr, &s_uiTableSize), None),
    OSTX_ROW(OSTXSensor_GetModeCount, (s_iNoCamera, nullptr, s_uiWords), None),
    OSTX_ROW(OSTXSensor_GetModeCount, (s_iNoCamera, s_uiWords, nullptr), None),
    OSTX_ROW(OSTXSensor_GetMode, (s_iNoCamera, 0, nullptr), Entered),
    OSTX_ROW(OSTXSensor_GetMode, (s_iNoCamera, 0xFFFFFFFF, &s_mode), Entered),
    OSTX_ROW(OSTXSensor_GetReadoutConfiguration, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXSensor_GetSamplesPerPixel, (s_iNoCamera, nullptr), None),
    OSTX_INT_ROW(OSTXSensor_SetSamplesPerPixel, (s_iNoCamera, 3), Entered),
    OSTX_ROW(OSTXSensor_GetScanDirection, (s_iNoCamera, nullptr, &s_bFlag), None),
    OSTX_ROW(OSTXSensor_GetScanDirection, (s_iNoCamera, &s_bFlag, nullptr), None),
    OSTX_ROW(OSTXSensor_GetTrainingEnable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXSensor_GetBlackLevelAdjust, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXSensor_GetBlackLevelAdjustEx, (s_iNoCamera, OSTX_BLACK_ADJUST_CHAN_LOW, nullptr), None),
    OSTX_ROW(OSTXSensor_GetBlackSunAdjust, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXSensor_GetBlackSunAdjustEx, (s_iNoCamera, OSTX_BLACK_ADJUST_CHAN_LOW, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetExposure, (s_iNoCamera, nullptr, &s_ullTime, &s_bFlag), Entered),
    OSTX_ROW(OSTXCtrl_GetExposure, (s_iNoCamera, &s_ullTime, nullptr, &s_bFlag), Entered),
    OSTX_ROW(OSTXCtrl_GetExposure, (s_iNoCamera, &s_ullTime, &s_ullTime, nullptr), Entered),
    OSTX_ROW(OSTXCtrl_SetExternalTriggerEnable, (s_iNoCamera, 1, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetExternalTriggerEnable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetBurstModeEnable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetCameraBufferBypass, (s_iNoCamera, nullptr, &s_bFlag), Entered),
    OSTX_ROW(OSTXCtrl_GetCameraBufferBypass, (s_iNoCamera, &s_bFlag, nullptr), Entered),
    OSTX_ROW(OSTXCtrl_GetElectricallyBlackPixelEnable, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXCtrl_SetTemperatureSetPoint, (s_iNoCamera, 128.0), Entered),
    OSTX_ROW(OSTXCtrl_SetTemperatureSetPoint, (s_iNoCamera, -128.01), Entered),
    OSTX_ROW(OSTXCtrl_SetTemperatureSetPoint, (s_iNoCamera, std::nan("")), Entered),
    OSTX_ROW(OSTXCtrl_GetTemperatureSetPoint, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetTemperatures, (s_iNoCamera, nullptr, &s_dblValue, &s_dblValue), None),
    OSTX_ROW(OSTXCtrl_GetTemperatures, (s_iNoCamera, &s_dblValue, nullptr, &s_dblValue), None),
    OSTX_ROW(OSTXCtrl_GetTemperatures, (s_iNoCamera, &s_dblValue, &s_dblValue, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetCoolerDutyCycle, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetSensorTemperature, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetSensorTemperatureReadEnable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetFanEnable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetHeaterPower, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetShutterOpen, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetShutterOverride, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetIlluminationOn, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_SetIlluminationDelay, (s_iNoCamera, 0x10000, 0), Entered),
    OSTX_ROW(OSTXCtrl_SetIlluminationDelay, (s_iNoCamera, 0, 0x10000), Entered),
    OSTX_ROW(OSTXCtrl_GetIlluminationDelay, (s_iNoCamera, nullptr, s_uiWords), None),
    OSTX_ROW(OSTXCtrl_GetIlluminationDelay, (s_iNoCamera, s_uiWords, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetLED, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetLEDDuration, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetGPSState, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXCtrl_GetPCIETemperatures, (s_iNoCamera, nullptr, &s_dblValue), None),
    OSTX_ROW(OSTXCtrl_GetPCIETemperatures, (-1, &s_dblValue, nullptr), None),
    OSTX_ROW(OSTXFrame_IsAvailable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXFrame_GetVideoFrame, (s_iNoCamera, nullptr, &s_uiCount, 0), Entered),
    OSTX_ROW(OSTXFrame_GetVideoFrame, (s_iNoCamera, s_frame, nullptr, 0), Entered),
    OSTX_ROW(OSTXFrame_GetVideoFrameExt, (s_iNoCamera, nullptr, &s_uiCount), None),
    OSTX_ROW(OSTXFrame_GetVideoFrameExt, (s_iNoCamera, s_frame, nullptr), None),
    OSTX_ROW(OSTXFrame_GetVideoFrameUnpacked, (s_iNoCamera, nullptr, &s_uiCount, 0, &s_images, &s_stats), Entered),
    OSTX_ROW(OSTXFrame_GetVideoFrameUnpacked, (s_iNoCamera, s_frame, nullptr, 0, &s_images, &s_stats), Entered),
    OSTX_ROW(OSTXFrame_GetThumbnailFrame, (s_iNoCamera, nullptr, &s_uiCount), None),
    OSTX_ROW(OSTXFrame_GetThumbnailFrame, (s_iNoCamera, s_frame, nullptr), None),
    OSTX_ROW(OSTXFrame_GetThumbnailFrame, (s_iNoCamera, s_frame, &s_uiNoRoom), Entered),
    OSTX_ROW(OSTXFrame_ComputeFrameSizePixels, (s_iNoCamera, nullptr, s_uiWords), None),
    OSTX_ROW(OSTXFrame_ComputeFrameSizePixels, (s_iNoCamera, s_uiWords, nullptr), None),
    OSTX_ROW(OSTXFrame_UnpackFileEx, (nullptr, &s_images, &s_stats, nullptr, nullptr), Entered),
    OSTX_ROW(OSTXFrame_UnpackFile, (nullptr, &s_images, &s_stats), Entered),
    OSTX_ROW(OSTXFrame_ConvertFile, (nullptr, &s_conversion, L"out.fit"), Error),
    OSTX_ROW(OSTXFrame_ConvertFile, (L"in.raw", nullptr, L"out.fit"), Error),
    OSTX_ROW(OSTXFrame_ConvertFile, (L"in.raw", &s_conversion, nullptr), Error),
    OSTX_ROW(OSTXFrame_MetaDataToString, (nullptr, s_szText, 16), Entered),
    OSTX_ROW(OSTXFrame_SetUnpackingFlatFieldFrames, (s_iNoCamera, 4, 4, nullptr, nullptr), EnteredLeaving),
    OSTX_ROW(OSTXFrame_GetImageArea, (s_iNoCamera, nullptr, s_uiWords, s_uiWords, s_uiWords), None),
    OSTX_ROW(OSTXFrame_GetImageArea, (s_iNoCamera, s_uiWords, nullptr, s_uiWords, s_uiWords), None),
    OSTX_ROW(OSTXFrame_GetImageArea, (s_iNoCamera, s_uiWords, s_uiWords, nullptr, s_uiWords), None),
    OSTX_ROW(OSTXFrame_GetImageArea, (s_iNoCamera, s_uiWords, s_uiWords, s_uiWords, nullptr), None),
    OSTX_ROW(OSTXFrame_SetImageArea, (s_iNoCamera, 0, 0, 0, 16), Entered),
    OSTX_ROW(OSTXFrame_SetImageArea, (s_iNoCamera, 0, 0, 16, 0), Entered),
    OSTX_ROW(OSTXFrame_GetPixelConfig, (s_iNoCamera, nullptr, s_uiWords), None),
    OSTX_ROW(OSTXFrame_GetPixelConfig, (s_iNoCamera, s_uiWords, nullptr), None),
    OSTX_ROW(OSTXFrame_GetImageDataEnable, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXFrame_GetFrameType, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXFrame_GetReferenceRowPreFrameCount, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXFrame_GetReferenceRowPostFrameCount, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXFrame_SetReferenceRowPreFrameCount, (s_iNoCamera, 4095), Entered),
    OSTX_ROW(OSTXFrame_SetReferenceRowPreFrameCount, (s_iNoCamera, 7), Entered),
    OSTX_ROW(OSTXFrame_SetReferenceRowPostFrameCount, (s_iNoCamera, 4095), None),
    OSTX_ROW(OSTXFrame_SetReferenceRowPostFrameCount, (s_iNoCamera, 7), None),
    OSTX_ROW(OSTXFrame_GetTestImageEnable, (s_iNoCamera, nullptr, &s_eTestImage), Entered),
    OSTX_ROW(OSTXFrame_GetTestImageEnable, (s_iNoCamera, &s_bFlag, nullptr), Entered),
    OSTX_ROW(OSTXFrame_GetDummyPixelEnable, (s_iNoCamera, nullptr), None),
    OSTX_ROW(OSTXFrame_StreamInitialize, (s_iNoCamera, 0, L"/tmp", L"img"), Entered),
    OSTX_ROW(OSTXFrame_StreamInitialize, (s_iNoCamera, 64, nullptr, L"img"), Entered),
    OSTX_ROW(OSTXFrame_StreamInitialize, (s_iNoCamera, 64, L"/tmp", nullptr), Entered),
    OSTX_ROW(OSTXFrame_StreamGetStatistics, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXFrame_StreamGetPreviewImage, (s_iNoCamera, nullptr, &s_uiCount, 0), Entered),
    OSTX_ROW(OSTXFrame_StreamGetPreviewImage, (s_iNoCamera, s_frame, nullptr, 0), Entered),
    OSTX_ROW(OSTXFrame_StreamGetPreviewImageEx, (s_iNoCamera, nullptr, &s_uiCount, nullptr, 0), Entered),
    OSTX_ROW(OSTXFrame_StreamGetPreviewImageEx, (s_iNoCamera, s_frame, nullptr, nullptr, 0), Entered),
    OSTX_ROW(OSTXAuxIO_GetPin, (s_iNoCamera, OSTX_AUX_PIN_1, nullptr, nullptr), Entered),
    OSTX_INT_ROW(OSTXAuxIO_GetPin, (s_iNoCamera, 3, &s_eDirection, nullptr), EnteredLeaving),
    OSTX_INT_ROW(OSTXAuxIO_SetPin, (s_iNoCamera, 3, 1, 1), EnteredLeaving),
    OSTX_ROW(OSTXAuxIO_GetExposureActiveType, (s_iNoCamera, nullptr), Entered),
    OSTX_INT_ROW(OSTXAuxIO_SetExposureActiveType, (s_iNoCamera, 4), Entered),
    OSTX_ROW(OSTXFAck_GetEnable, (s_iNoCamera, nullptr), Entered),
    OSTX_ROW(OSTXAlgo_StackNextFrame, (s_iNoCamera, nullptr, &s_uiCount, 0), Entered),
    OSTX_ROW(OSTXAlgo_StackNextFrame, (s_iNoCamera, s_frame, nullptr, 0), Entered),
    OSTX_ROW(OSTXAlgo_SetHardwareMergeReferenceFiles, (s_iNoCamera, nullptr, nullptr), EnteredLeaving),
    OSTX_ROW(OSTXNV_WriteNVStorage, (s_iNoCamera, 0, nullptr, 4), Entered),
    OSTX_ROW(OSTXNV_ReadNVStorage, (s_iNoCamera, 0, nullptr, 4), Entered),
    OSTX_ROW(OSTXCmd_SendRaw, (s_iNoCamera, s_frame, 273), Entered),
    OSTX_ROW(OSTXCmd_SendRecvRaw, (s_iNoCamera, s_frame, 4, s_frame, nullptr), Entered),
    OSTX_ROW(OSTXCmd_SendRecvRaw, (s_iNoCamera, nullptr, 4, s_frame, &s_uiCount), Entered),
    OSTX_ROW(OSTXCmd_SendRecvRaw, (s_iNoCamera, s_frame, 4, nullptr, &s_uiCount), Entered),
    OSTX_ROW(OSTXCmd_SendRecvRaw, (s_iNoCamera, s_frame, 273, s_frame, &s_uiCount), Entered),
    OSTX_ROW(OSTXCmd_SendRecvRaw, (s_iNoCamera, s_frame, 4, s_frame, &s_uiRawTooLong), Entered),
    OSTX_ROW(OSTXCmd_ReadReg, (s_iNoCamera, 0, nullptr), Entered),
    OSTX_ROW(OSTXCmd_PCIEReadReg, (s_iNoCamera, 0, nullptr), Entered),
};

// Entry points that take nothing they could refuse.
// (Values that do not fit a register field are refused on the camera, in the
// end-to-end tests.)
const std::set<std::string> s_withoutChecks = {
    "OSTXDebug_EnableLevel", "OSTXDebug_Write", "OSTXCam_Close", "OSTXCtrl_SetExposure", "OSTXCtrl_SetExposureEx",
    "OSTXCtrl_SetBurstModeEnable", "OSTXCtrl_SetCameraBufferBypass", "OSTXCtrl_SetElectricallyBlackPixelEnable",
    "OSTXCtrl_SetSensorTemperatureReadEnable", "OSTXCtrl_SetFanEnable", "OSTXCtrl_SetHeaterPower",
    "OSTXCtrl_SetShutterOpen", "OSTXCtrl_SetShutterOverride", "OSTXCtrl_SetIlluminationOn", "OSTXCtrl_SetLED",
    "OSTXCtrl_SetLEDDuration", "OSTXFrame_CaptureStart", "OSTXFrame_CaptureStop", "OSTXFrame_CaptureAbort",
    "OSTXFrame_CaptureThumbnail", "OSTXFrame_ComputeFrameSize", "OSTXFrame_FreeUnpackedBuffers",
    "OSTXFrame_FreeUnpackedStatistics", "OSTXFrame_SetUnpackingBiasFrames", "OSTXFrame_SetPixelConfig",
    "OSTXFrame_SetImageDataEnable", "OSTXFrame_SetFrameType", "OSTXFrame_SetTrackingArea",
    "OSTXFrame_SetTrackingAreaEnable", "OSTXFrame_SetTestImageEnable", "OSTXFrame_SetDummyPixelEnable",
    "OSTXFrame_StreamDeinitialize", "OSTXFrame_StreamStart", "OSTXFrame_StreamStop", "OSTXSensor_SetAnalogGain",
    "OSTXSensor_SetHighGainOnlyEnable", "OSTXSensor_SetBinning", "OSTXSensor_SetMode",
    "OSTXSensor_SetReadoutConfiguration", "OSTXSensor_SetScanDirection", "OSTXSensor_SetTrainingEnable",
    "OSTXSensor_SetBlackLevelAdjust", "OSTXSensor_SetBlackLevelAdjustEx", "OSTXSensor_SetBlackSunAdjust",
    "OSTXSensor_SetBlackSunAdjustEx",
    // The camera refuses their null outputs, with no traffic.
    "OSTXAuxIO_GetExposureActivePolarity", "OSTXAuxIO_SetExposureActivePolarity", "OSTXFAck_SetEnable",
    "OSTXFAck_FrameAcknowledge", "OSTXFAck_FrameResend", "OSTXFAck_FlushImageQueue", "OSTXAlgo_StackInitialize",
    "OSTXAlgo_StackFinish", "OSTXAlgo_StackDeinitialize", "OSTXAlgo_SetHardwareMergeReferenceFrames",
    "OSTXAlgo_GetHardwareMergeThresholds", "OSTXAlgo_SetHardwareMergeThresholds", "OSTXAlgo_GetHardwareMergeEnables",
    "OSTXAlgo_SetHardwareMergeEnables",
    // Register numbers are refused on the camera.
    "OSTXCmd_WriteReg", "OSTXCmd_PCIEWriteReg"};

// What an unknown handle gives where that is not -1.
const std::map<std::string, int32_t> s_noCameraResults = {{"OSTXCam_Close", 0}};

// OSTX_ENTRY_POINTS applies the macro it is given to each entry of its list. This one keeps the
// name alone, as a string with a trailing comma, so the expansion becomes the initializer of
// s_listed. The other three parameters are there because the list passes four.
#define OSTX_NAME(family, name, result, params) #name,
const std::string s_listed[] = {OSTX_ENTRY_POINTS(OSTX_NAME)};
#undef OSTX_NAME

// An argument of a call that must not reach a camera: zero, or for a pointer
// fresh scratch of 256 items, zero but for counts of 256 (buffers and
// capacities agree).
template <class T>
T Scratch()
{
    // Chosen at compile time, so the array code is never instantiated for a plain value. For a
    // pointer, the item type must be complete and assignable; a void pointer parameter would not
    // compile, since there is no array of void.
    if constexpr (std::is_pointer_v<T>) {
        using TItem = std::remove_cv_t<std::remove_pointer_t<T>>;
        // There is one array per pointer type T, not per argument. Two parameters of the same
        // type, such as the two uint32_t outputs of OSTXSensor_GetBinning, get the same memory,
        // and what a call writes is wiped by the refill the next time that type is asked for.
        // Being static, the array also outlives this function, so the pointer returned stays
        // valid.
        static TItem s_items[256];
        // A uint32_t pointer may be a count that goes with a buffer, so its items say 256, the
        // number of items each buffer has. The comparison is exact: a pointer to another integer
        // type gets zeros.
        if constexpr (std::is_same_v<TItem, uint32_t>)
            std::fill(std::begin(s_items), std::end(s_items), 256u);
        else
            std::fill(std::begin(s_items), std::end(s_items), TItem{});
        // Const was stripped from the item type so that the array could be filled; returning it as
        // T puts the const back where the parameter has one.
        return s_items;
    } else {
        // Gives 0, 0.0, false or the enumeration value 0, depending on the type.
        return T{};
    }
}

// The result of an entry point on a handle that names no camera; nothing for
// one that takes no handle.
template <class... TArgs>
std::optional<int32_t> OnNoCamera(int32_t (*pEntryPoint)(int32_t, TArgs...))
{
    // Taken for functions that return int32_t and have int32_t as their first parameter. The
    // overload below fits them too, but this one is more specialized and wins. The signature is
    // the sole test, so an entry point whose first int32_t is something other than a handle would
    // be called here as well. The pack expands to one scratch argument for each parameter after
    // the handle.
    return pEntryPoint(s_iNoCamera, Scratch<TArgs>()...);
}
// Catches the fixed parameter lists that do not begin with a handle, such as OSTXCam_Open, which
// starts with a record pointer. The function is not called; its type alone selects this overload.
template <class TResult, class... TArgs>
std::optional<int32_t> OnNoCamera(TResult (*)(TArgs...))
{
    return std::nullopt;
}
// A function with C variable arguments has a type of its own that the overloads above do not
// match. OSTXDebug_Write, which takes a format and its values, needs this form for the list to
// compile.
template <class TResult, class... TArgs>
std::optional<int32_t> OnNoCamera(TResult (*)(TArgs..., ...))
{
    return std::nullopt;
}

// Shared by the three tests below, which need the log at trace level because the ENTERED and
// LEAVING lines they look for carry that level.
class ArgumentChecks : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so a log that could not be
    // switched on is reported once here and not as a missing line in row after row.
    void SetUp() override { ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE), 0); }
};

}  // namespace

// Runs each row between two readings of the log and judges only the text added in between, so
// earlier rows and other tests do not count. EXPECT lets the loop go on after a failed row, and
// one run then shows all rows that are wrong.
TEST_F(ArgumentChecks, EveryRefusalGivesMinusOneAndItsLines)
{
    for (const SRow& row : s_rows) {
        // Puts the call as written in the table, for example OSTXCam_Open(nullptr, &s_iHandle),
        // into the message of a failure below, which would otherwise not say which row it belongs
        // to.
        SCOPED_TRACE(std::string(row.pszEntryPoint) + row.pszArguments);
        // CurrentLogText flushes before it reads, so lines still buffered from earlier calls are
        // counted here and not blamed on this row.
        const size_t uiBefore = ostxtest::CurrentLogText().size();
        EXPECT_EQ(row.call(), -1);
        // Depends on the log growing in one file during the call. If a shorter file had become the
        // current one, the offset would lie past its end and substr would throw std::out_of_range.
        const std::string lines = ostxtest::CurrentLogText().substr(uiBefore);
        // The level in front and the colon behind pin down the whole name. Lines of
        // OSTXFrame_UnpackFileEx therefore do not count for OSTXFrame_UnpackFile, whose name is
        // the start of the other.
        const std::string name = std::string(", TRACE, ") + row.pszEntryPoint + ": ";
        const bool bEntered = lines.find(name + "ENTERED") != std::string::npos;
        const bool bLeaving = lines.find(name + "LEAVING") != std::string::npos;
        // Compares both ways: a line that should be there must be, and one that should not be
        // there must be missing. For None and Error both flags have to be false. A check moved to
        // the other side of the ENTERED line fails here even though the call still returns -1.
        EXPECT_EQ(bEntered, row.eLines == ELines::Entered || row.eLines == ELines::EnteredLeaving);
        EXPECT_EQ(bLeaving, row.eLines == ELines::EnteredLeaving);
        // Stricter than the two flags above: no line of any level may carry the entry point's name
        // followed by a colon.
        if (row.eLines == ELines::None) {
            EXPECT_EQ(lines.find(std::string(row.pszEntryPoint) + ":"), std::string::npos) << lines;
        }
        // The flags above have already ruled out the trace lines; this asks for the error line
        // that takes their place.
        if (row.eLines == ELines::Error) {
            EXPECT_NE(lines.find(std::string(", ERROR, ") + row.pszEntryPoint + ": "), std::string::npos) << lines;
        }
    }
}

// Compares names only and calls no entry point. It fails when an entry point is added to the list
// without a row or a place in s_withoutChecks, so new functions cannot slip past the table.
TEST_F(ArgumentChecks, EveryListedEntryPointHasItsRows)
{
    // A set, because an entry point can have several rows; the three of OSTXFrame_ConvertFile
    // leave one name.
    std::set<std::string> withRows;
    for (const SRow& row : s_rows)
        withRows.insert(row.pszEntryPoint);
    const std::set<std::string> listed(std::begin(s_listed), std::end(s_listed));
    // The sum is 0 only when the name is in neither set. A name found in both gives 2 and passes
    // too.
    for (const std::string& name : listed)
        EXPECT_NE(withRows.count(name) + s_withoutChecks.count(name), 0u) << name << " has no row";
    // The other direction: a row for a function that is no longer in the list, or was never added
    // to it, is reported here.
    for (const std::string& name : withRows)
        EXPECT_EQ(listed.count(name), 1u) << name << " is not in the list of entry points";
}

// Calls the entry points that take a handle with one that no camera has and with scratch for the
// rest. The scratch pointers are not null and the counts agree with the buffers, which leaves the
// handle as the main reason for a refusal. The expected result is -1 unless s_noCameraResults
// gives another, as it does with 0 for OSTXCam_Close.
TEST_F(ArgumentChecks, AHandleThatNamesNoCameraIsRefused)
{
    // Collects what was really called, for the two checks at the end.
    std::set<std::string> called;
// The condition asks whether the optional holds a value, not whether that value is nonzero, so the
// 0 of OSTXCam_Close still enters the block. Entry points without a handle give an empty optional
// and are passed over. Each expansion declares its own iResult inside its if, so the repeated name
// does not clash.
#define OSTX_ON_NO_CAMERA(family, name, result, params)                                                                \
    if (const std::optional<int32_t> iResult = OnNoCamera(&name)) {                                                    \
        called.insert(#name);                                                                                          \
        const auto expected = s_noCameraResults.find(#name);                                                           \
        EXPECT_EQ(*iResult, expected != s_noCameraResults.end() ? expected->second : -1) << #name;                     \
    }
    // Expands to one such block per entry point, run in the order of the list.
    OSTX_ENTRY_POINTS(OSTX_ON_NO_CAMERA)
#undef OSTX_ON_NO_CAMERA
    EXPECT_EQ(called.count("OSTXSensor_GetCapabilities"), 1u) << "a camera entry point";
    // These two checks guard the sorting by signature. If OnNoCamera sent all functions to the
    // overloads that return nothing, no result above would be compared and the test would pass
    // without having called anything; the first check fails then. The second fails if a function
    // with a handle as output, not as first parameter, were taken for a camera call.
    EXPECT_EQ(called.count("OSTXCam_Open"), 0u) << "no camera entry point";
}
