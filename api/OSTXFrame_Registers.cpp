// Frame entry points that set and read the camera's frame registers: image
// area, pixel format, image data enable, frame type, reference rows, tracking
// area, test image and dummy pixels.
#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "api/CallerValue.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// The count is all of its register.
constexpr SRegField s_trackingFrames{FpgaReg::kTrackingFrames, 0, 32};
// The tracking area always spans the columns 0 to this one.
constexpr uint32_t s_uiTrackingLastColumn = 2047;

// This format prints the number the caller's variable holds before the read, so the pointer behind
// it must have passed its null check before the line is traced.
constexpr const wchar_t* s_szEnteredNumRowsOut = L"%s: ENTERED: iHandle= 0x%x, *pNumRows= 0x%x\n";
constexpr const wchar_t* s_szEnteredNumRows = L"%s: ENTERED: iHandle= 0x%x, uiNumRows= 0x%x\n";

// Reference rows come in pairs and stay below the field's last value.
bool IsReferenceRowCount(uint32_t uiRows)
{
    // Zero counts as even and passes, so rows can be switched off. The largest accepted count is
    // 4094: 4095 fails both tests, and 4096 is even but fails the range.
    return uiRows % 2 == 0 && uiRows < 4095;
}

// The camera step between an ENTERED line already written and the usual
// LEAVING line.
template <class TCall>
int32_t CameraStep(const char* pName, int32_t iHandle, TCall&& call)
{
    // The cast forwards the callable with the value category it came in with. The result goes back
    // to the caller unchanged, and the LEAVING line is written for failures as well as successes.
    // An entry point that returns -1 before it gets here therefore writes no LEAVING line of its
    // own.
    const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, static_cast<TCall&&>(call));
    CEP::Leaving(pName, iResult);
    return iResult;
}

// Serves both reference row getters, which differ only in the field they pass. It expects to run
// inside CEP::Run, as both callers arrange.
int32_t GetRowCount(const char* pName, int32_t iHandle, const SRegField& field, uint32_t* pNumRows)
{
    // Must stay ahead of the trace, which dereferences the pointer to print the old count.
    if (!CEP::Given(pNumRows))
        return -1;
    CEP::Trace(pName, s_szEnteredNumRowsOut, iHandle, *pNumRows);
    return CameraStep(pName, iHandle, [&](CKROCamDevice& device) { return CEP::GetField(device, field, pNumRows); });
}

}  // namespace

extern "C" {

// All four outputs are required: one null pointer fails the call with -1 before the camera is
// asked for anything.
int32_t OSTXFrame_GetImageArea(int32_t iHandle, uint32_t* pColumnOffset, uint32_t* pRowOffset, uint32_t* pWidth,
                               uint32_t* pHeight)
{
    // Taken outside the lambda on purpose: inside it, __func__ would name the lambda's call
    // operator and the trace lines would lose the entry point's name. The other entry points do
    // the same.
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pColumnOffset, pRowOffset, pWidth, pHeight))
            return -1;
        return CEP::OnCamera(pName, iHandle, CDeviceListLookup::Instance(), [&](CKROCamDevice& device) {
            return device.GetImageArea(pColumnOffset, pRowOffset, pWidth, pHeight);
        });
    });
}

int32_t OSTXFrame_SetImageArea(int32_t iHandle, uint32_t uiColumnOffset, uint32_t uiRowOffset, uint32_t uiWidth,
                               uint32_t uiHeight)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED:\n");
        // Only an empty area is refused here, before the camera step. The offsets and the upper
        // limits of the size are handed to the device as the caller gave them.
        if (uiWidth == 0 || uiHeight == 0)
            return -1;
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return device.SetImageArea(uiColumnOffset, uiRowOffset, uiWidth, uiHeight);
        });
    });
}

int32_t OSTXFrame_GetPixelConfig(int32_t iHandle, uint32_t* pPixelDepth, uint32_t* pPixelLSB)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // With either pointer null the call ends here, before the ENTERED line is written.
        if (!CEP::Given(pPixelDepth, pPixelLSB))
            return -1;
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pPixelDepth= 0x%p, pPixelLSB= 0x%p\n", iHandle,
                   static_cast<void*>(pPixelDepth), static_cast<void*>(pPixelLSB));
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // Depth and LSB come from one read of the register.
            uint32_t uiFormat = 0;
            const int32_t iResult = CEP::GetField(device, FpgaReg::kPixelFormat, &uiFormat);
            // The outputs are written only after a good read, so a failed call leaves the caller's
            // variables as they were. The register stores the depth less one: a stored 11 is
            // reported as 12.
            if (iResult >= 0) {
                *pPixelDepth = FpgaReg::kPixelDepth.Get(uiFormat) + 1;
                *pPixelLSB = FpgaReg::kPixelLsb.Get(uiFormat);
            }
            return iResult;
        });
    });
}

int32_t OSTXFrame_SetPixelConfig(int32_t iHandle, uint32_t uiPixelDepth, uint32_t uiPixelLSB)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiPixelDepth= 0x%x,uiPixelLSB= 0x%x\n", iHandle, uiPixelDepth,
                   uiPixelLSB);
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // A depth or LSB the fields cannot hold would change the other field.
            uint32_t uiFormat = 0;
            // Zero has to be ruled out first, because subtracting one from it would wrap to
            // 0xFFFFFFFF. A depth of 12 is stored as 11, the reverse of the getter. Each Put adds
            // its field to the same word, and the first one that fails ends the test before
            // anything is sent.
            if (uiPixelDepth == 0 || !FpgaReg::kPixelDepth.Put(uiPixelDepth - 1, uiFormat) ||
                !FpgaReg::kPixelLsb.Put(uiPixelLSB, uiFormat))
                return -1;
            // Depth and LSB go out together in one call, so there is no step between them at which
            // only one has been set.
            return CEP::SetField(device, FpgaReg::kPixelFormat, uiFormat);
        });
    });
}

int32_t OSTXFrame_GetImageDataEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Prints the pointer itself and not what it points to, which is why it may come before the
        // null check.
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pEnable= %p\n", iHandle, static_cast<void*>(pEnable));
        if (!CEP::Given(pEnable))
            return -1;
        // Cleared before the camera step, so that a handle that reaches no camera still leaves a
        // definite value for the LEAVING line and the caller.
        CEP::Clear(pEnable);
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return CEP::GetField(device, FpgaReg::kImageDataEnable, pEnable);
        });
        // This getter writes its own LEAVING line instead of using CameraStep, as it also reports
        // the value read. The pointer passed its check above, so it can be read whatever the
        // result was.
        CEP::Trace(pName, L"%s: LEAVING: *pEnable= %d, iResult= %d\n", static_cast<int>(*pEnable), iResult);
        return iResult;
    });
}

int32_t OSTXFrame_SetImageDataEnable(int32_t iHandle, bool bEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, CEP::s_szEnteredHandleEnable, iHandle, CEP::TrueFalse(bEnable));
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            return CEP::SetField(device, FpgaReg::kImageDataEnable, bEnable);
        });
    });
}

int32_t OSTXFrame_GetFrameType(int32_t iHandle, OSTXFRAMEKIND* pType)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        if (!CEP::Given(pType))
            return -1;
        // Clearing comes before the camera step, so a call that finds no camera does not leave the
        // caller's old frame type in place.
        CEP::Clear(pType);
        return CEP::OnCamera(pName, iHandle, CDeviceListLookup::Instance(),
                             [&](CKROCamDevice& device) { return CEP::GetField(device, FpgaReg::kFrameType, pType); });
    });
}

int32_t OSTXFrame_SetFrameType(int32_t iHandle, OSTXFRAMEKIND eType)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // The enum is turned into its number once, and the trace line and the register write both
        // use that number.
        const int32_t iType = RawValue(eType);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, eType= 0x%x\n", iHandle, iType);
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return CEP::SetField(device, FpgaReg::kFrameType, iType); });
    });
}

int32_t OSTXFrame_GetReferenceRowPreFrameCount(int32_t iHandle, uint32_t* pNumRows)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] { return GetRowCount(pName, iHandle, FpgaReg::kRefRowsPre, pNumRows); });
}

int32_t OSTXFrame_GetReferenceRowPostFrameCount(int32_t iHandle, uint32_t* pNumRows)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] { return GetRowCount(pName, iHandle, FpgaReg::kRefRowsPost, pNumRows); });
}

int32_t OSTXFrame_SetReferenceRowPreFrameCount(int32_t iHandle, uint32_t uiNumRows)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredNumRows, iHandle, uiNumRows);
        // The check follows the trace here, so a refused count still shows up in an ENTERED line.
        if (!IsReferenceRowCount(uiNumRows))
            return -1;
        // Setting goes through the device's own method, while the matching getter reads the
        // register field directly.
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return device.SetReferenceRowPreFrameCount(uiNumRows); });
    });
}

int32_t OSTXFrame_SetReferenceRowPostFrameCount(int32_t iHandle, uint32_t uiNumRows)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Unlike in the pre-frame setter, the check comes before the trace, so a refused count
        // leaves no ENTERED line.
        if (!IsReferenceRowCount(uiNumRows))
            return -1;
        CEP::Trace(pName, s_szEnteredNumRows, iHandle, uiNumRows);
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return device.SetReferenceRowPostFrameCount(uiNumRows); });
    });
}

int32_t OSTXFrame_SetTrackingArea(int32_t iHandle, uint32_t uiStartRow, uint32_t uiEndRow)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiStartRow= 0x%x, uiEndRow= 0x%x\n", iHandle, uiStartRow,
                   uiEndRow);
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // Both rows are checked before either register is written.
            uint32_t uiEnd = FpgaReg::kTrackingEndColumn.Place(s_uiTrackingLastColumn);
            // The end register holds the last column and the end row, so Put adds the row to the
            // word that already carries column 2047. The start row is only tested here, since
            // SetField places it later.
            if (!FpgaReg::kTrackingEndRow.Put(uiEndRow, uiEnd) || !CEP::Fits(FpgaReg::kTrackingStartRow, uiStartRow))
                return -1;
            // The last argument names the device method that does the write, the same one used for
            // the end register below.
            const int32_t iResult =
                CEP::SetField(device, FpgaReg::kTrackingStartRow, uiStartRow, &CKROCamDevice::WriteFpgaReg);
            // A failed start row write ends the step with its error and leaves the end register
            // untouched. Otherwise the complete word, column and row, is written at once.
            return iResult < 0 ? iResult : device.WriteFpgaReg(FpgaReg::kTrackingEndRow.uiReg, uiEnd);
        });
    });
}

int32_t OSTXFrame_SetTrackingAreaEnable(int32_t iHandle, uint32_t uiNumTrackingFrames)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, uiNumTrackingFrames= 0x%x\n", iHandle, uiNumTrackingFrames);
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // The argument is a number of frames, not a flag. The field starts at bit 0 and is 32
            // bits wide, so no count is too large for it.
            return CEP::SetField(device, s_trackingFrames, uiNumTrackingFrames, &CKROCamDevice::WriteFpgaReg);
        });
    });
}

int32_t OSTXFrame_GetTestImageEnable(int32_t iHandle, bool* pEnable, OSTXTESTIMAGETYPE* pFormat)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, pEnable= %p, pFormat= %p\n", iHandle,
                   static_cast<void*>(pEnable), static_cast<void*>(pFormat));
        if (!CEP::Given(pEnable, pFormat))
            return -1;
        // The device only ever sets these: off and the second pattern unless the camera says otherwise.
        *pEnable = false;
        *pFormat = OSTX_TEST_IMAGE_FPGA_1;
        // The defaults are already stored at this point, so a handle that reaches no camera
        // returns its error together with false and OSTX_TEST_IMAGE_FPGA_1.
        return CameraStep(pName, iHandle,
                          [&](CKROCamDevice& device) { return device.GetTestImageEnable(pEnable, pFormat); });
    });
}

int32_t OSTXFrame_SetTestImageEnable(int32_t iHandle, bool bEnable, OSTXTESTIMAGETYPE eFormat)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        const int32_t iFormat = RawValue(eFormat);
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, bEnable= %s, eFormat= 0x%x\n", iHandle, CEP::TrueFalse(bEnable),
                   iFormat);
        // The range test sits inside the camera step, so a refused number still gets its LEAVING
        // line. Both end values of the range are accepted.
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) {
            // A number that names no test image is refused on every sensor.
            if (iFormat < OSTX_TEST_IMAGE_FPGA_0 || iFormat > OSTX_TEST_IMAGE_SENSOR_6)
                return -1;
            return device.SetTestImageEnable(bEnable, static_cast<OSTXTESTIMAGETYPE>(iFormat));
        });
    });
}

int32_t OSTXFrame_GetDummyPixelEnable(int32_t iHandle, bool* pEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // Has to come before the trace, which reads the caller's flag through the pointer.
        if (!CEP::Given(pEnable))
            return -1;
        CEP::Trace(pName, L"%s: ENTERED: iHandle= 0x%x, *pEnable= %s\n", iHandle, CEP::TrueFalse(CallerFlag(pEnable)));
        // Comes after the trace, which would otherwise print the cleared flag instead of the one
        // the caller passed in.
        CEP::Clear(pEnable);
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) { return device.GetDummyPixelEnable(pEnable); });
    });
}

int32_t OSTXFrame_SetDummyPixelEnable(int32_t iHandle, bool bEnable)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, CEP::s_szEnteredHandleEnable, iHandle, CEP::TrueFalse(bEnable));
        return CameraStep(pName, iHandle, [&](CKROCamDevice& device) { return device.SetDummyPixelEnable(bEnable); });
    });
}

}  // extern "C"
