// Chooses the device class for a camera by its USB product ID.
#pragma once

#include <cstdint>
#include <memory>

class CKROCamDevice;

class CKROCamDeviceFactory {
public:
    // A new, unopened device object, or null when the product has no device class
    // in this build (the second camera family).
    static std::unique_ptr<CKROCamDevice> Create(uint32_t uiPID);
};
