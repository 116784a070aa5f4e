// Every exported entry point of libostrix, once. The version script that
// exports them, the check of the library's exports, the ostx tool's bindings
// and the test of every entry point's argument checks are all made from this
// list: an entry point is one line here, its declaration in ostrix.h and its
// body in api/.
//
// OSTX_ENTRY_POINTS(X) expands X(family, name, result, (parameters)) for each,
// family being the part of the name between "OSTX" and "_".
//
// Plain preprocessor text when read as C: the build runs the preprocessor over
// api/ostrix.map.in with it to make the version script.
#ifndef OSTX_API_ENTRY_POINTS_H
#define OSTX_API_ENTRY_POINTS_H

// clang-format off
#define OSTX_ENTRY_POINTS(X) \
    X(Cam, OSTXCam_GetAPIVersion, int32_t, (wchar_t* pBuffer, uint32_t uiLength)) \
    X(Debug, OSTXDebug_EnableLevel, int32_t, (bool bEnable, OSTXLOGLEVEL eLevel)) \
    X(Debug, OSTXDebug_SetLogPath, int32_t, (const wchar_t* pPath)) \
    X(Debug, OSTXDebug_Write, void, (OSTXLOGLEVEL eLevel, const wchar_t* pFormat, ...)) \
    X(Cam, OSTXCam_GetCameraList, int32_t, (device_info_t* pDeviceInfo, uint32_t* pNumDevices)) \
    X(Cam, OSTXCam_Open, int32_t, (device_info_t* pDevInfo, int32_t* pHandle)) \
    X(Cam, OSTXCam_Close, int32_t, (int32_t iHandle)) \
    X(Cam, OSTXCam_GetDeviceInfo, int32_t, (int32_t iHandle, device_info_t* pDeviceInfo)) \
    X(Cam, OSTXCam_GetDeviceVersion, int32_t, (int32_t iHandle, device_version_t* pVersion)) \
    X(Cam, OSTXCam_GetHostSerialNumbers, int32_t, (int32_t iHandle, wchar_t* pFirst, wchar_t* pSecond, uint32_t uiLength)) \
    X(Sensor, OSTXSensor_GetCapabilities, int32_t, (int32_t iHandle, camera_capabilities_t* pCap, uint32_t* pCapLength)) \
    X(Sensor, OSTXSensor_GetGainIndex, int32_t, (int32_t iHandle, OSTXGAINTABLE eTable, uint32_t* pGainIndex)) \
    X(Sensor, OSTXSensor_SetGainIndex, int32_t, (int32_t iHandle, OSTXGAINTABLE eTable, uint32_t uiGainIndex)) \
    X(Sensor, OSTXSensor_GetGainTable, int32_t, (int32_t iHandle, OSTXGAINTABLE eTable, gain_value_t* pGainValues, uint32_t* pNumEntries)) \
    X(Sensor, OSTXSensor_SetAnalogGain, int32_t, (int32_t iHandle, int32_t iGainValue)) \
    X(Sensor, OSTXSensor_GetHDREnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Sensor, OSTXSensor_GetHighGainOnlyEnable, int32_t, (int32_t iHandle, bool* pHighGainOnly)) \
    X(Sensor, OSTXSensor_SetHighGainOnlyEnable, int32_t, (int32_t iHandle, bool bHighGainOnly)) \
    X(Sensor, OSTXSensor_GetBinning, int32_t, (int32_t iHandle, uint32_t* pXBin, uint32_t* pYBin)) \
    X(Sensor, OSTXSensor_SetBinning, int32_t, (int32_t iHandle, uint32_t uiXBin, uint32_t uiYBin)) \
    X(Sensor, OSTXSensor_GetBinningTable, int32_t, (int32_t iHandle, uint8_t* pBinTable, uint32_t* pTableSizeBytes)) \
    X(Sensor, OSTXSensor_GetModeCount, int32_t, (int32_t iHandle, uint32_t* pCount, uint32_t* pCurrentMode)) \
    X(Sensor, OSTXSensor_GetMode, int32_t, (int32_t iHandle, uint32_t uiModeIndex, sensor_mode_t* pMode)) \
    X(Sensor, OSTXSensor_SetMode, int32_t, (int32_t iHandle, uint32_t uiModeIndex)) \
    X(Sensor, OSTXSensor_GetReadoutConfiguration, int32_t, (int32_t iHandle, OSTXSENSREADCFG* pReadCfg)) \
    X(Sensor, OSTXSensor_SetReadoutConfiguration, int32_t, (int32_t iHandle, OSTXSENSREADCFG eReadCfg)) \
    X(Sensor, OSTXSensor_GetSamplesPerPixel, int32_t, (int32_t iHandle, OSTXPIXELSAMPLES* pSamplesPerPixel)) \
    X(Sensor, OSTXSensor_SetSamplesPerPixel, int32_t, (int32_t iHandle, OSTXPIXELSAMPLES eSamplesPerPixel)) \
    X(Sensor, OSTXSensor_GetScanDirection, int32_t, (int32_t iHandle, bool* pHInverted, bool* pVInverted)) \
    X(Sensor, OSTXSensor_SetScanDirection, int32_t, (int32_t iHandle, bool bHInverted, bool bVInverted)) \
    X(Sensor, OSTXSensor_GetTrainingEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Sensor, OSTXSensor_SetTrainingEnable, int32_t, (int32_t iHandle, bool bOn)) \
    X(Sensor, OSTXSensor_GetBlackLevelAdjust, int32_t, (int32_t iHandle, uint32_t* pAdjustValue)) \
    X(Sensor, OSTXSensor_GetBlackLevelAdjustEx, int32_t, (int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue)) \
    X(Sensor, OSTXSensor_SetBlackLevelAdjust, int32_t, (int32_t iHandle, uint32_t uiAdjustValue)) \
    X(Sensor, OSTXSensor_SetBlackLevelAdjustEx, int32_t, (int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue)) \
    X(Sensor, OSTXSensor_GetBlackSunAdjust, int32_t, (int32_t iHandle, uint32_t* pAdjustValue)) \
    X(Sensor, OSTXSensor_GetBlackSunAdjustEx, int32_t, (int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue)) \
    X(Sensor, OSTXSensor_SetBlackSunAdjust, int32_t, (int32_t iHandle, uint32_t uiAdjustValue)) \
    X(Sensor, OSTXSensor_SetBlackSunAdjustEx, int32_t, (int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue)) \
    X(Ctrl, OSTXCtrl_SetExposure, int32_t, (int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay, bool bImmediate)) \
    X(Ctrl, OSTXCtrl_SetExposureEx, int32_t, (int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay, bool bImmediate, uint64_t* pActualExposure, uint64_t* pActualDelay)) \
    X(Ctrl, OSTXCtrl_GetExposure, int32_t, (int32_t iHandle, uint64_t* pExposureTime, uint64_t* pFrameDelay, bool* pImmediate)) \
    X(Ctrl, OSTXCtrl_SetExternalTriggerEnable, int32_t, (int32_t iHandle, uint32_t uiFrameCount, ext_trigger_info_t* pInfo)) \
    X(Ctrl, OSTXCtrl_GetExternalTriggerEnable, int32_t, (int32_t iHandle, ext_trigger_info_t* pInfo)) \
    X(Ctrl, OSTXCtrl_SetBurstModeEnable, int32_t, (int32_t iHandle, bool bEnable)) \
    X(Ctrl, OSTXCtrl_GetBurstModeEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Ctrl, OSTXCtrl_SetCameraBufferBypass, int32_t, (int32_t iHandle, bool bCameraBypassEnable, bool bHostBypassEnable)) \
    X(Ctrl, OSTXCtrl_GetCameraBufferBypass, int32_t, (int32_t iHandle, bool* pCameraBypassEnable, bool* pHostBypassEnable)) \
    X(Ctrl, OSTXCtrl_SetElectricallyBlackPixelEnable, int32_t, (int32_t iHandle, bool bEnable)) \
    X(Ctrl, OSTXCtrl_GetElectricallyBlackPixelEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Ctrl, OSTXCtrl_SetTemperatureSetPoint, int32_t, (int32_t iHandle, double dblSetPoint)) \
    X(Ctrl, OSTXCtrl_GetTemperatureSetPoint, int32_t, (int32_t iHandle, double* pSetPoint)) \
    X(Ctrl, OSTXCtrl_GetTemperatures, int32_t, (int32_t iHandle, double* pAmbientTemp, double* pBaseTemp, double* pCoolerTemp)) \
    X(Ctrl, OSTXCtrl_GetCoolerDutyCycle, int32_t, (int32_t iHandle, uint32_t* pDutyCycle)) \
    X(Ctrl, OSTXCtrl_GetSensorTemperature, int32_t, (int32_t iHandle, int32_t* pTemp)) \
    X(Ctrl, OSTXCtrl_SetSensorTemperatureReadEnable, int32_t, (int32_t iHandle, bool bEnable)) \
    X(Ctrl, OSTXCtrl_GetSensorTemperatureReadEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Ctrl, OSTXCtrl_SetFanEnable, int32_t, (int32_t iHandle, bool bOn)) \
    X(Ctrl, OSTXCtrl_GetFanEnable, int32_t, (int32_t iHandle, bool* pOn)) \
    X(Ctrl, OSTXCtrl_SetHeaterPower, int32_t, (int32_t iHandle, uint32_t uiPwrPercentage)) \
    X(Ctrl, OSTXCtrl_GetHeaterPower, int32_t, (int32_t iHandle, uint32_t* pPwrPercentage)) \
    X(Ctrl, OSTXCtrl_SetShutterOpen, int32_t, (int32_t iHandle, bool bOpen)) \
    X(Ctrl, OSTXCtrl_GetShutterOpen, int32_t, (int32_t iHandle, bool* pOpen)) \
    X(Ctrl, OSTXCtrl_SetShutterOverride, int32_t, (int32_t iHandle, bool bOpen)) \
    X(Ctrl, OSTXCtrl_GetShutterOverride, int32_t, (int32_t iHandle, bool* pOverride)) \
    X(Ctrl, OSTXCtrl_SetIlluminationOn, int32_t, (int32_t iHandle, bool bOn)) \
    X(Ctrl, OSTXCtrl_GetIlluminationOn, int32_t, (int32_t iHandle, bool* pOn)) \
    X(Ctrl, OSTXCtrl_SetIlluminationDelay, int32_t, (int32_t iHandle, uint32_t uiOnDelay, uint32_t uiOffDelay)) \
    X(Ctrl, OSTXCtrl_GetIlluminationDelay, int32_t, (int32_t iHandle, uint32_t* pOnDelay, uint32_t* pOffDelay)) \
    X(Ctrl, OSTXCtrl_SetLED, int32_t, (int32_t iHandle, bool bOn)) \
    X(Ctrl, OSTXCtrl_GetLED, int32_t, (int32_t iHandle, bool* pOn)) \
    X(Ctrl, OSTXCtrl_SetLEDDuration, int32_t, (int32_t iHandle, uint32_t uiDuration)) \
    X(Ctrl, OSTXCtrl_GetLEDDuration, int32_t, (int32_t iHandle, uint32_t* pDurationUsec)) \
    X(Ctrl, OSTXCtrl_GetGPSState, int32_t, (int32_t iHandle, uint32_t* pState)) \
    X(Ctrl, OSTXCtrl_GetPCIETemperatures, int32_t, (int32_t iHandle, double* pFirst, double* pSecond)) \
    X(Frame, OSTXFrame_CaptureStart, int32_t, (int32_t iHandle, uint32_t uiFrameCount)) \
    X(Frame, OSTXFrame_CaptureStop, int32_t, (int32_t iHandle)) \
    X(Frame, OSTXFrame_CaptureAbort, int32_t, (int32_t iHandle)) \
    X(Frame, OSTXFrame_CaptureThumbnail, int32_t, (int32_t iHandle)) \
    X(Frame, OSTXFrame_IsAvailable, int32_t, (int32_t iHandle, bool* pAvailable)) \
    X(Frame, OSTXFrame_GetVideoFrame, int32_t, (int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS)) \
    X(Frame, OSTXFrame_GetVideoFrameExt, int32_t, (int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize)) \
    X(Frame, OSTXFrame_GetVideoFrameUnpacked, int32_t, (int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS, unpacked_images_t* pImages, unpacked_stats_t* pStats)) \
    X(Frame, OSTXFrame_GetThumbnailFrame, int32_t, (int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize)) \
    X(Frame, OSTXFrame_ComputeFrameSize, int32_t, (int32_t iHandle)) \
    X(Frame, OSTXFrame_ComputeFrameSizePixels, int32_t, (int32_t iHandle, uint32_t* pTotalWidth, uint32_t* pTotalHeight)) \
    X(Frame, OSTXFrame_UnpackFileEx, int32_t, (const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats, const wchar_t* pDSNUFileName, const wchar_t* pPRNUFileName)) \
    X(Frame, OSTXFrame_UnpackFile, int32_t, (const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats)) \
    X(Frame, OSTXFrame_ConvertFile, int32_t, (const wchar_t* pInRcdFile, conv_info_t* pConvInfo, const wchar_t* pOutFile)) \
    X(Frame, OSTXFrame_MetaDataToString, int32_t, (const wchar_t* pFileName, wchar_t* pText, uint32_t uiLength)) \
    X(Frame, OSTXFrame_FreeUnpackedBuffers, void, (unpacked_images_t* pImages)) \
    X(Frame, OSTXFrame_FreeUnpackedStatistics, void, (unpacked_stats_t* pStats)) \
    X(Frame, OSTXFrame_SetUnpackingBiasFrames, int32_t, (int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight, uint16_t* pLowFrame, uint16_t* pHighFrame)) \
    X(Frame, OSTXFrame_SetUnpackingFlatFieldFrames, int32_t, (int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight, uint16_t* pLowFrame, uint16_t* pHighFrame)) \
    X(Frame, OSTXFrame_GetImageArea, int32_t, (int32_t iHandle, uint32_t* pColumnOffset, uint32_t* pRowOffset, uint32_t* pWidth, uint32_t* pHeight)) \
    X(Frame, OSTXFrame_SetImageArea, int32_t, (int32_t iHandle, uint32_t uiColumnOffset, uint32_t uiRowOffset, uint32_t uiWidth, uint32_t uiHeight)) \
    X(Frame, OSTXFrame_GetPixelConfig, int32_t, (int32_t iHandle, uint32_t* pPixelDepth, uint32_t* pPixelLSB)) \
    X(Frame, OSTXFrame_SetPixelConfig, int32_t, (int32_t iHandle, uint32_t uiPixelDepth, uint32_t uiPixelLSB)) \
    X(Frame, OSTXFrame_GetImageDataEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Frame, OSTXFrame_SetImageDataEnable, int32_t, (int32_t iHandle, bool bEnable)) \
    X(Frame, OSTXFrame_GetFrameType, int32_t, (int32_t iHandle, OSTXFRAMEKIND* pType)) \
    X(Frame, OSTXFrame_SetFrameType, int32_t, (int32_t iHandle, OSTXFRAMEKIND eType)) \
    X(Frame, OSTXFrame_GetReferenceRowPreFrameCount, int32_t, (int32_t iHandle, uint32_t* pNumRows)) \
    X(Frame, OSTXFrame_GetReferenceRowPostFrameCount, int32_t, (int32_t iHandle, uint32_t* pNumRows)) \
    X(Frame, OSTXFrame_SetReferenceRowPreFrameCount, int32_t, (int32_t iHandle, uint32_t uiNumRows)) \
    X(Frame, OSTXFrame_SetReferenceRowPostFrameCount, int32_t, (int32_t iHandle, uint32_t uiNumRows)) \
    X(Frame, OSTXFrame_SetTrackingArea, int32_t, (int32_t iHandle, uint32_t uiStartRow, uint32_t uiEndRow)) \
    X(Frame, OSTXFrame_SetTrackingAreaEnable, int32_t, (int32_t iHandle, uint32_t uiNumTrackingFrames)) \
    X(Frame, OSTXFrame_GetTestImageEnable, int32_t, (int32_t iHandle, bool* pEnable, OSTXTESTIMAGETYPE* pFormat)) \
    X(Frame, OSTXFrame_SetTestImageEnable, int32_t, (int32_t iHandle, bool bEnable, OSTXTESTIMAGETYPE eFormat)) \
    X(Frame, OSTXFrame_GetDummyPixelEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(Frame, OSTXFrame_SetDummyPixelEnable, int32_t, (int32_t iHandle, bool bEnable)) \
    X(Frame, OSTXFrame_StreamInitialize, int32_t, (int32_t iHandle, uint32_t uiFrameSizeBytes, const wchar_t* pRootPath, const wchar_t* pFilePrefix)) \
    X(Frame, OSTXFrame_StreamDeinitialize, int32_t, (int32_t iHandle)) \
    X(Frame, OSTXFrame_StreamStart, int32_t, (int32_t iHandle, uint32_t uiNumFrames, uint64_t uiFrameIntervalMS)) \
    X(Frame, OSTXFrame_StreamStop, int32_t, (int32_t iHandle)) \
    X(Frame, OSTXFrame_StreamGetStatistics, int32_t, (int32_t iHandle, ostx_stream_stats_t* pStats)) \
    X(Frame, OSTXFrame_StreamGetPreviewImage, int32_t, (int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize, uint32_t uiTimeoutMS)) \
    X(Frame, OSTXFrame_StreamGetPreviewImageEx, int32_t, (int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize, ostx_stream_preview_info_t* pInfo, uint32_t uiTimeoutMS)) \
    X(AuxIO, OSTXAuxIO_GetPin, int32_t, (int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR* pDirection, OSTXAUXPINSTATE* pState)) \
    X(AuxIO, OSTXAuxIO_SetPin, int32_t, (int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR eDirection, OSTXAUXPINSTATE eState)) \
    X(AuxIO, OSTXAuxIO_GetExposureActivePolarity, int32_t, (int32_t iHandle, bool* pActiveHigh)) \
    X(AuxIO, OSTXAuxIO_SetExposureActivePolarity, int32_t, (int32_t iHandle, bool bActiveHigh)) \
    X(AuxIO, OSTXAuxIO_GetExposureActiveType, int32_t, (int32_t iHandle, OSTXEXPSIGNALTYPE* pType)) \
    X(AuxIO, OSTXAuxIO_SetExposureActiveType, int32_t, (int32_t iHandle, OSTXEXPSIGNALTYPE eType)) \
    X(FAck, OSTXFAck_GetEnable, int32_t, (int32_t iHandle, bool* pEnable)) \
    X(FAck, OSTXFAck_SetEnable, int32_t, (int32_t iHandle, bool bEnable)) \
    X(FAck, OSTXFAck_FrameAcknowledge, int32_t, (int32_t iHandle)) \
    X(FAck, OSTXFAck_FrameResend, int32_t, (int32_t iHandle)) \
    X(FAck, OSTXFAck_FlushImageQueue, int32_t, (int32_t iHandle)) \
    X(Algo, OSTXAlgo_StackInitialize, int32_t, (int32_t iHandle)) \
    X(Algo, OSTXAlgo_StackNextFrame, int32_t, (int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS)) \
    X(Algo, OSTXAlgo_StackFinish, int32_t, (int32_t iHandle, uint16_t** ppLowImage, uint16_t** ppHighImage, uint32_t* pPixels, uint8_t** ppMetaData, uint32_t* pMetaDataSize)) \
    X(Algo, OSTXAlgo_StackDeinitialize, int32_t, (int32_t iHandle)) \
    X(Algo, OSTXAlgo_SetHardwareMergeReferenceFrames, int32_t, (int32_t iHandle, ref_frames_t* pFrames)) \
    X(Algo, OSTXAlgo_SetHardwareMergeReferenceFiles, int32_t, (int32_t iHandle, const wchar_t* pDSNUFileName, const wchar_t* pPRNUFileName)) \
    X(Algo, OSTXAlgo_GetHardwareMergeThresholds, int32_t, (int32_t iHandle, uint16_t* pLowThreshold, uint16_t* pHighThreshold)) \
    X(Algo, OSTXAlgo_SetHardwareMergeThresholds, int32_t, (int32_t iHandle, uint16_t usLowThreshold, uint16_t usHighThreshold)) \
    X(Algo, OSTXAlgo_GetHardwareMergeEnables, int32_t, (int32_t iHandle, hw_merge_enables_t* pEnables)) \
    X(Algo, OSTXAlgo_SetHardwareMergeEnables, int32_t, (int32_t iHandle, hw_merge_enables_t enables)) \
    X(NV, OSTXNV_WriteNVStorage, int32_t, (int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength)) \
    X(NV, OSTXNV_ReadNVStorage, int32_t, (int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength)) \
    X(Cmd, OSTXCmd_SendRaw, int32_t, (int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength)) \
    X(Cmd, OSTXCmd_SendRecvRaw, int32_t, (int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength, uint8_t* pRxData, uint32_t* pRxLength)) \
    X(Cmd, OSTXCmd_ReadReg, int32_t, (int32_t iHandle, uint32_t uiRegister, uint32_t* pValue)) \
    X(Cmd, OSTXCmd_WriteReg, int32_t, (int32_t iHandle, uint32_t uiRegister, uint32_t uiValue, uint32_t uiMask)) \
    X(Cmd, OSTXCmd_PCIEReadReg, int32_t, (int32_t iHandle, uint32_t uiOffset, uint32_t* pValue)) \
    X(Cmd, OSTXCmd_PCIEWriteReg, int32_t, (int32_t iHandle, uint32_t uiOffset, uint32_t uiValue))
// clang-format on

#ifdef __cplusplus
#include <string_view>
#include <type_traits>

#include "ostrix.h"

namespace ostx_entry_points {
// Tells whether an entry point's name is "OSTX", then its family, then "_", then at least one more
// character. It is constexpr because the static_assert made for each list entry calls it while
// compiling, with the name and the family turned into strings by the preprocessor. The comparison
// is exact and case-sensitive, so a line filed under the wrong family, such as OSTXCmd_ReadReg
// under Cam, stops the build.
constexpr bool IsOfFamily(std::string_view strName, std::string_view strFamily)
{
    // The length test must stay first. The 5 stands for the four letters of "OSTX" and the
    // underscore, and the strict comparison asks for one character beyond them. Only when it holds
    // are the substr at 4 and the index after the family within the name; on a shorter name substr
    // could throw, which is no constant expression. For OSTXCam_Open and Cam, 12 is more than 8,
    // characters 4 to 6 are "Cam" and character 7 is the underscore. "OSTXCam_" alone has 8
    // characters and fails. The underscore test also keeps a family from matching as a mere prefix
    // of a longer one: F does not match OSTXFAck_GetEnable, whose character 5 is "A".
    return strName.size() > 5 + strFamily.size() && strName.substr(0, 4) == "OSTX" &&
           strName.substr(4, strFamily.size()) == strFamily && strName[4 + strFamily.size()] == '_';
}
}  // namespace ostx_entry_points

// The list and the public header cannot drift apart: each listed entry point is
// declared there with exactly these types, and is named after its family.
#define OSTX_CHECK_ENTRY_POINT(family, name, result, params)                                                           \
    static_assert(std::is_same_v<decltype(name), result params>, #name ": the list differs from ostrix.h");            \
    static_assert(ostx_entry_points::IsOfFamily(#name, #family), #name ": not of the family " #family);
// Expands to two static_asserts per entry, which produce no code at run time. The macro ends each
// assertion with its own semicolon, so the list needs no separators. decltype(name) is the
// declared function type, in which parameter names play no part but the result, the parameter
// types, their order and a trailing ellipsis do. If ostrix.h took a 64-bit frame count in
// OSTXFrame_CaptureStart, the first assertion would fail with that name in its message; a listed
// name that the header does not declare fails to compile as well. The check starts from the list,
// so a function declared only in the header is not looked at.
OSTX_ENTRY_POINTS(OSTX_CHECK_ENTRY_POINT)
#undef OSTX_CHECK_ENTRY_POINT
#endif

#endif  // OSTX_API_ENTRY_POINTS_H
