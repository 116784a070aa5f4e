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
    X(Sensor, OSTXSensor_GetCapabilities, int32_t, (int32_t iHandle, camera_capabilities_t* pCap, uint32_t* pCapLength))
// clang-format on

#ifdef __cplusplus
#include <string_view>
#include <type_traits>

#include "ostrix.h"

namespace ostx_entry_points {
constexpr bool IsOfFamily(std::string_view strName, std::string_view strFamily)
{
    return strName.size() > 5 + strFamily.size() && strName.substr(0, 4) == "OSTX" &&
           strName.substr(4, strFamily.size()) == strFamily && strName[4 + strFamily.size()] == '_';
}
}  // namespace ostx_entry_points

// The list and the public header cannot drift apart: each listed entry point is
// declared there with exactly these types, and is named after its family.
#define OSTX_CHECK_ENTRY_POINT(family, name, result, params)                                                           \
    static_assert(std::is_same_v<decltype(name), result params>, #name ": the list differs from ostrix.h");            \
    static_assert(ostx_entry_points::IsOfFamily(#name, #family), #name ": not of the family " #family);
OSTX_ENTRY_POINTS(OSTX_CHECK_ENTRY_POINT)
#undef OSTX_CHECK_ENTRY_POINT
#endif

#endif  // OSTX_API_ENTRY_POINTS_H
