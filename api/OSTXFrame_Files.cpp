// Frame entry points that unpack and convert raw frame files, describe their
// metadata, free what unpacking allocated, and set a camera's unpacking
// frames. The file operations need no camera: each runs on a device object
// of its own that opens none, so it shares nothing with open cameras.
#include <memory>
#include <new>
#include <string>

#include "api/CDeviceListLookup.h"
#include "api/CEntryPoint.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "ostrix.h"

namespace {

using CEP = CEntryPoint;

// A file operation copies the names it must hand over as writable and makes one Algo call on a
// device object that lives for that call only. What unpacking allocates is handed out through the
// caller's structures and outlives that object, so it has to be returned through the two free
// functions, which use a fresh object themselves. The functions that set unpacking frames work on
// a camera found by its handle instead; bias frames are passed to it, flat-field frames are turned
// down.
constexpr const wchar_t* s_szEnteredFile = L"%s: ENTERED: iHandle= %s\n";
constexpr const wchar_t* s_szEnteredFrames =
    L"%s: ENTERED: iHandle= 0x%x, uiWidth= 0x%x, uiHeight= 0x%x, pLowFrame= 0x%p, pHighFrame= 0x%p\n";

// The device operations take writable names; the caller's stay untouched.
std::wstring Copy(const wchar_t* pName)
{
    // A wstring must not be built from a null pointer, so each caller checks the name first.
    return std::wstring(pName);
}

// Makes a device object for one call and destroys it on every way out, an exception from the call
// included. The nothrow form of new gives null when memory runs out, which becomes -1 here.
// Nothing the call returns may point into the object itself.
template <class TCall>
int32_t WithUnopenedDevice(TCall&& call)
{
    std::unique_ptr<CKROCamDevice> pDevice(new (std::nothrow) CKROCamDevice);
    return pDevice ? static_cast<int32_t>(call(*pDevice)) : -1;
}

// Common body of both unpack entry points. pName comes from them, so the log shows the function
// the caller used.
int32_t UnpackFile(const char* pName, const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats,
                   const wchar_t* pDSNUFileName, const wchar_t* pPRNUFileName)
{
    CEP::Trace(pName, s_szEnteredFile, utilWideToMbsStatic(pFileName));
    if (pFileName == nullptr)
        return -1;
    std::wstring strFile = Copy(pFileName);
    const int32_t iResult = WithUnopenedDevice([&](CKROCamDevice& device) {
        // strFile has to live until this call returns, since the device works on its characters.
        // The DSNU and PRNU names are passed on uncopied, which lets null through as "none given".
        return device.AlgoMergeFile(strFile.data(), pImages, pStats, pDSNUFileName, pPRNUFileName);
    });
    CEP::Leaving(pName, iResult);
    return iResult;
}

}  // namespace

extern "C" {

int32_t OSTXFrame_UnpackFileEx(const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats,
                               const wchar_t* pDSNUFileName, const wchar_t* pPRNUFileName)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] { return UnpackFile(pName, pFileName, pImages, pStats, pDSNUFileName, pPRNUFileName); });
}

// Same as OSTXFrame_UnpackFileEx with both correction file names left null.
int32_t OSTXFrame_UnpackFile(const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&] { return UnpackFile(pName, pFileName, pImages, pStats, nullptr, nullptr); });
}

int32_t OSTXFrame_ConvertFile(const wchar_t* pInRcdFile, conv_info_t* pConvInfo, const wchar_t* pOutFile)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        // All three pointers are checked before the trace lines, which already read the names.
        // Unlike the other functions here, this one also writes an error line for a null argument.
        if (!CEP::Given(pInRcdFile, pConvInfo, pOutFile)) {
            OSTXDebug_Write(OSTX_LOG_ERROR, L"%s: Invalid (NULL) parameter specified!\n", pName);
            return -1;
        }
        CEP::Trace(pName, L"%s: ENTERED: pInRcdFile: %s\n", utilWideToMbsStatic(pInRcdFile));
        CEP::Trace(pName, L"%s:          pOutFile: %s\n", utilWideToMbsStatic(pOutFile));
        // Each name needs a copy of its own, because the device gets both as writable text in the
        // same call.
        std::wstring strIn = Copy(pInRcdFile), strOut = Copy(pOutFile);
        const int32_t iResult = WithUnopenedDevice(
            [&](CKROCamDevice& device) { return device.AlgoConvertFile(strIn.data(), pConvInfo, strOut.data()); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// Only the file name is checked and copied here. The text buffer and its length go to the device
// as they are, and the device writes straight into the caller's memory.
int32_t OSTXFrame_MetaDataToString(const wchar_t* pFileName, wchar_t* pText, uint32_t uiLength)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredFile, utilWideToMbsStatic(pFileName));
        if (pFileName == nullptr)
            return -1;
        std::wstring strFile = Copy(pFileName);
        const int32_t iResult = WithUnopenedDevice(
            [&](CKROCamDevice& device) { return device.AlgoMetaToString(strFile.data(), pText, uiLength); });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

// Gives back the four buffers of an unpack and resets the structure. Null is accepted and does
// nothing. The function returns void, so a failure to free is not reported.
void OSTXFrame_FreeUnpackedBuffers(unpacked_images_t* pImages)
{
    const char* const pName = __func__;
    CEP::Run(pName, [&] {
        if (pImages == nullptr)
            return;
        CEP::Trace(pName, CEP::s_szEntered);
        WithUnopenedDevice([&](CKROCamDevice& device) {
            return device.AlgoFreeFramePointers(pImages->pMetaData, pImages->pLowImage, pImages->pHighImage,
                                                pImages->pMergedImage);
        });
        // Cleared whatever happened above, so that a second call frees nothing.
        pImages->pMetaData = nullptr;
        // Sizes go to 0 together with the pointers, so the structure never claims bytes behind a
        // null pointer. The request flags are left alone, and the structure can serve for the next
        // unpack with the same choice.
        pImages->uiMetaDataSize = 0;
        pImages->pLowImage = pImages->pHighImage = pImages->pMergedImage = nullptr;
        pImages->uiLowImageSize = pImages->uiHighImageSize = pImages->uiMergedImageSize = 0;
        pImages->uiLowBufferSize = pImages->uiHighBufferSize = pImages->uiMergedBufferSize = 0;
        CEP::Trace(pName, CEP::s_szLeaving);
    });
}

void OSTXFrame_FreeUnpackedStatistics(unpacked_stats_t* pStats)
{
    const char* const pName = __func__;
    CEP::Run(pName, [&] {
        if (pStats == nullptr)
            return;
        CEP::Trace(pName, CEP::s_szEntered);
        // The device gets the whole structure, not single pointers as for the images. No field is
        // reset here, so what pStats holds afterwards is decided by AlgoFreeStatsPointers.
        WithUnopenedDevice([&](CKROCamDevice& device) { return device.AlgoFreeStatsPointers(pStats); });
        CEP::Trace(pName, CEP::s_szLeaving);
    });
}

// Both frames share one width and height. They are given to the looked-up camera's device object,
// so they have no part in unpacking files, which runs on separate objects.
int32_t OSTXFrame_SetUnpackingBiasFrames(int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight, uint16_t* pLowFrame,
                                         uint16_t* pHighFrame)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredFrames, iHandle, uiWidth, uiHeight, static_cast<void*>(pLowFrame),
                   static_cast<void*>(pHighFrame));
        const int32_t iResult = CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [&](CKROCamDevice& device) {
            return device.AlgoSetBiasFrames(uiWidth, uiHeight, pLowFrame, pHighFrame);
        });
        CEP::Leaving(pName, iResult);
        return iResult;
    });
}

int32_t OSTXFrame_SetUnpackingFlatFieldFrames(int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight, uint16_t* pLowFrame,
                                              uint16_t* pHighFrame)
{
    const char* const pName = __func__;
    return CEP::Run(pName, [&]() -> int32_t {
        CEP::Trace(pName, s_szEnteredFrames, iHandle, uiWidth, uiHeight, static_cast<void*>(pLowFrame),
                   static_cast<void*>(pHighFrame));
        // Flat-field frames are not supported; the camera is only looked up.
        CEP::WithCamera(CDeviceListLookup::Instance(), iHandle, [](CKROCamDevice&) { return 0; });
        CEP::Leaving(pName, -1);
        // Fixed, whatever the lookup gave: even with a valid handle the caller learns that the
        // frames were not taken.
        return -1;
    });
}

}  // extern "C"
