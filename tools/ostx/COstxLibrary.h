// Loads the USB provider (the system's libusb or the emulated camera) and then
// libostrix, and binds the entry points the tool uses.
#pragma once

#include <string>

#include "ostrix.h"

class COstxLibrary {
public:
    COstxLibrary() = default;
    ~COstxLibrary();
    COstxLibrary(const COstxLibrary&) = delete;
    COstxLibrary& operator=(const COstxLibrary&) = delete;

    // strEmulate empty: the system's libusb; otherwise a comma-separated list of
    // emulated camera profiles. On failure strError says why.
    bool Load(const std::string& strEmulate, std::string& strError);

    decltype(&OSTXCam_GetAPIVersion) pGetAPIVersion = nullptr;
    decltype(&OSTXCam_GetCameraList) pGetCameraList = nullptr;
    decltype(&OSTXCam_Open) pOpen = nullptr;
    decltype(&OSTXCam_Close) pClose = nullptr;
    decltype(&OSTXCam_GetDeviceInfo) pGetDeviceInfo = nullptr;
    decltype(&OSTXCam_GetDeviceVersion) pGetDeviceVersion = nullptr;
    decltype(&OSTXCam_GetHostSerialNumbers) pGetHostSerialNumbers = nullptr;
    decltype(&OSTXSensor_GetCapabilities) pGetCapabilities = nullptr;

private:
    bool LoadProvider(const std::string& strEmulate, std::string& strError);
    bool BindEntryPoints(std::string& strError);
    static bool TranslateProfiles(const std::string& strList, std::string& strCameras, std::string& strError);

    void* m_pProvider = nullptr;
    void* m_pOstrix = nullptr;
};
