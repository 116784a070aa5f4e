// Chooses the device class for a camera by its USB product ID.
#pragma once

#include <cstdint>
#include <memory>

class CKROCamDevice;

class CKROCamDeviceFactory {
public:
    // A new, unopened device object: the Mirex family's for its product ID, the
    // base class for every other camera; null when memory runs out.
    static std::unique_ptr<CKROCamDevice> Create(uint32_t uiPID);
};
