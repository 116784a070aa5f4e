// Steps the Control family's entry points share, over the skeleton of
// CEntryPoint.
#pragma once

#include <cstdint>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "device/CKROCamDevice.h"

namespace ctrlsteps {

// The camera step between an ENTERED line already written and the LEAVING
// line with the handle and the result.
template <class TCall>
int32_t CameraStep(const char* pName, int32_t iHandle, TCall&& call)
{
    const int32_t iResult = CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle, static_cast<TCall&&>(call));
    CEntryPoint::Trace(pName, CEntryPoint::s_szLeavingHandleResult, iHandle, iResult);
    return iResult;
}

// A flag getter: the output checked and preset to false before the ENTERED
// line, the camera step that reads it, and a LEAVING line (pLeaving) with the
// handle, the flag and the result.
template <class TCall>
int32_t GetFlag(const char* pName, int32_t iHandle, bool* pOn, const wchar_t* pLeaving, TCall&& call)
{
    if (!CEntryPoint::Given(pOn))
        return -1;
    *pOn = false;
    CEntryPoint::Entered(pName, iHandle);
    const int32_t iResult = CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle, static_cast<TCall&&>(call));
    CEntryPoint::Trace(pName, pLeaving, iHandle, CEntryPoint::TrueFalse(*pOn), iResult);
    return iResult;
}

}  // namespace ctrlsteps
