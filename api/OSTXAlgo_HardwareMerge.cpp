// Hardware-merge entry points: reference frames, thresholds and enables of
// the merge. The device gives them to a fibre host adapter that merges in
// hardware, and always to the software merge of the camera's frames.
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "api/CameraStep.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

}  // namespace

extern "C" {

// The pointer goes to the device method exactly as the caller passed it, null included; the entry
// point itself tests nothing and returns what the camera step gives.
int32_t OSTXAlgo_SetHardwareMergeReferenceFrames(int32_t iHandle, ref_frames_t* pFrames)
{
    // Taken outside the lambda on purpose: inside it, __func__ would name the lambda's call
    // operator, and the trace lines would no longer show the entry point.
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle,
                                [&](CKROCamDevice& device) { return device.AlgoSetHardwareReferenceFrames(pFrames); });
    });
}

// Writes its ENTERED and LEAVING lines itself instead of using TracedCameraStep, because the test
// of the file names stands between the trace and the camera step.
int32_t OSTXAlgo_SetHardwareMergeReferenceFiles(int32_t iHandle, const wchar_t* pDSNUFileName,
                                                const wchar_t* pPRNUFileName)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Entered(pName, iHandle);
        // Refused only when both names are null, and before any camera is reserved. With just one
        // given, the other reaches the device as null.
        if (pDSNUFileName == nullptr && pPRNUFileName == nullptr) {
            OSTXDebug_Write(OSTX_LOG_ERROR,
                            L"%s: Both file name pointers are NULL.  At least one must point to a valid file name.\n",
                            pName);
            // This return skips the LEAVING line at the end of the lambda, so it writes its own.
            CEP::Leaving(pName, -1);
            return -1;
        }
        const int32_t iResult = CameraStep(iHandle, [&](CKROCamDevice& device) {
            return device.AlgoSetHardwareReferenceFiles(pDSNUFileName, pPRNUFileName);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// Both output pointers are handed to the device unread; filling them is left to the device method,
// under the camera's reservation.
int32_t OSTXAlgo_GetHardwareMergeThresholds(int32_t iHandle, uint16_t* pLowThreshold, uint16_t* pHighThreshold)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return device.AlgoGetHardwareMergeThresholds(pLowThreshold, pHighThreshold);
        });
    });
}

int32_t OSTXAlgo_SetHardwareMergeThresholds(int32_t iHandle, uint16_t usLowThreshold, uint16_t usHighThreshold)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return device.AlgoSetHardwareMergeThresholds(usLowThreshold, usHighThreshold);
        });
    });
}

// Like the thresholds getter, passes the output pointer straight through to the device method.
int32_t OSTXAlgo_GetHardwareMergeEnables(int32_t iHandle, hw_merge_enables_t* pEnables)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() {
        return TracedCameraStep(pName, iHandle,
                                [&](CKROCamDevice& device) { return device.AlgoGetHardwareMergeEnables(pEnables); });
    });
}

// The structure comes by value, so what is traced and what the device gets are the same copy,
// whatever the caller does with its own meanwhile.
int32_t OSTXAlgo_SetHardwareMergeEnables(int32_t iHandle, hw_merge_enables_t enables)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // The members are read as raw numbers because a C caller may have stored anything in them:
        // a flag byte of 2 is traced as true, and an unlisted format appears as its number. This
        // only serves the trace; the device gets the structure unchanged.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, bMergeEnable= %s, eMergeFormat= %d, eMergeFrames= %d\n",
                   iHandle, CEP::TrueFalseUpper(CallerFlag(&enables.bMergeEnable)), RawValue(enables.eMergeFormat),
                   RawValue(enables.eMergeFrames));
        // The untraced CameraStep, since the ENTERED line with the three members is already
        // written and TracedCameraStep would add a second one.
        const int32_t iResult =
            CameraStep(iHandle, [&](CKROCamDevice& device) { return device.AlgoSetHardwareMergeEnables(enables); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

}  // extern "C"
