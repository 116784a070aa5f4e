// COstxIndiDriver: the driver process's cameras. Loads the SDK once (the
// system's USB library, or emulated cameras named in OSTX_INDI_EMULATE with
// the profiles of `ostx --emulate`) and makes one INDI device of each camera
// the SDK lists, named "Ostrix " and the camera's name (with its serial
// number when two cameras share a name).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "indi/COstxIndiCamera.h"
#include "tools/ostx/COstxLibrary.h"

class COstxIndiDriver {
public:
    // The driver of the process, made on first use.
    static COstxIndiDriver& Instance();

    // Every device, or the one named; pszDevice may be null.
    template <typename F>
    void ForDevices(const char* pszDevice, F&& call)
    {
        for (const auto& pCamera : m_vecCameras)
            if (pszDevice == nullptr || std::string(pszDevice) == pCamera->getDeviceName())
                call(*pCamera);
    }

private:
    COstxIndiDriver();
    void ListCameras();

    COstxLibrary m_library;
    std::vector<std::unique_ptr<COstxIndiCamera>> m_vecCameras;
};
