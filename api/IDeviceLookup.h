// IDeviceLookup: how an entry point finds the camera of a handle.
#pragma once

#include <cstdint>

template <class TDevice>
class IDeviceLookup {
public:
    virtual ~IDeviceLookup() = default;
    // The camera of this handle, reserved for the calling thread, or null
    // (no device list, no such camera, or busy for the whole lookup time).
    virtual TDevice* Reserve(int32_t iHandle) = 0;
    // Ends a reservation that Reserve granted.
    virtual void Release(TDevice* pDevice) = 0;
};
