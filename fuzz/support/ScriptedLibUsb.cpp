// The libusb functions the SDK calls, answered by the current scripted camera:
// one device on the bus, opened and used synchronously.
#include <libusb.h>

#include "fuzz/support/CScriptedCamera.h"

using ostxfuzz::CScriptedCamera;

struct libusb_context {};
struct libusb_device {};
struct libusb_device_handle {};

namespace {

libusb_context s_context;
libusb_device s_device;

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ppCtx)
{
    if (ppCtx)
        *ppCtx = &s_context;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context*) {}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** pppList)
{
    if (!pppList || !CScriptedCamera::Current())
        return LIBUSB_ERROR_NO_MEM;
    *pppList = new libusb_device* [2] { &s_device, nullptr };
    return 1;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** ppList, int)
{
    delete[] ppList;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device*, struct libusb_device_descriptor* pDesc)
{
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    if (!pCamera || !pDesc)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (const int iError = pCamera->StepResult(CScriptedCamera::STEP_DESCRIPTOR))
        return iError;
    *pDesc = libusb_device_descriptor{};
    pDesc->bLength = LIBUSB_DT_DEVICE_SIZE;
    pDesc->bDescriptorType = LIBUSB_DT_DEVICE;
    pDesc->idVendor = pCamera->VendorId();
    pDesc->idProduct = pCamera->ProductId();
    pDesc->iProduct = 2;
    pDesc->iSerialNumber = 3;
    pDesc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device*)
{
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    return pCamera ? pCamera->Speed() : LIBUSB_SPEED_UNKNOWN;
}

int LIBUSB_CALL libusb_open(libusb_device*, libusb_device_handle** ppHandle)
{
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    if (!pCamera || !ppHandle)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int iError = pCamera->StepResult(CScriptedCamera::STEP_OPEN))
        return iError;
    *ppHandle = new libusb_device_handle;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* pHandle)
{
    delete pHandle;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int)
{
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    return pCamera ? pCamera->StepResult(CScriptedCamera::STEP_CLAIM) : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int)
{
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle*)
{
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    if (!pCamera)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int iError = pCamera->StepResult(CScriptedCamera::STEP_RESET))
        return iError;
    pCamera->Reset();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle*, unsigned char)
{
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle*, uint8_t uRequestType, uint8_t uRequest, uint16_t uValue,
                                        uint16_t uIndex, unsigned char* pData, uint16_t uLength, unsigned int)
{
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    if (!pCamera || (!pData && uLength))
        return LIBUSB_ERROR_NO_DEVICE;
    return pCamera->Control(uRequestType, uRequest, uValue, uIndex, pData, uLength);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char uEndpoint, unsigned char* pData, int iLength,
                                     int* pTransferred, unsigned int)
{
    int iTransferred = 0;
    CScriptedCamera* pCamera = CScriptedCamera::Current();
    int iResult = LIBUSB_ERROR_NO_DEVICE;
    if (pCamera && pData && iLength >= 0) {
        switch (uEndpoint) {
        case 0x01: iResult = pCamera->CommandOut(pData, iLength, &iTransferred); break;
        case 0x81: iResult = pCamera->ResponseIn(pData, iLength, &iTransferred); break;
        case 0x82: iResult = pCamera->ImageIn(pData, iLength, &iTransferred); break;
        default: iResult = LIBUSB_ERROR_PIPE; break;
        }
    }
    if (pTransferred)
        *pTransferred = iTransferred;
    return iResult;
}

const char* LIBUSB_CALL libusb_error_name(int)
{
    return "LIBUSB_ERROR";
}

const char* LIBUSB_CALL libusb_strerror(int)
{
    return "scripted error";
}

}  // extern "C"

// The internal library's foundation objects are also in libkroalgo, as in a
// process that loads both product libraries: one definition of each wins.
extern "C" const char* __asan_default_options()
{
    return "detect_odr_violation=0";
}
