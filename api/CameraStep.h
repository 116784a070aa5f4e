// CameraStep: the camera step of an entry point in one call, the camera being
// the one the handle names in the device list; TracedCameraStep adds the
// usual ENTERED and LEAVING lines around it.
#pragma once

#include <cstdint>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"

template <class TCall>
int32_t CameraStep(int32_t iHandle, TCall&& call)
{
    return CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle, static_cast<TCall&&>(call));
}

template <class TCall>
int32_t TracedCameraStep(const char* pName, int32_t iHandle, TCall&& call)
{
    return CEntryPoint::OnCamera(pName, iHandle, CDeviceListLookup::Instance(), static_cast<TCall&&>(call));
}
