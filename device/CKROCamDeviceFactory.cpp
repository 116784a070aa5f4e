#include "device/CKROCamDeviceFactory.h"

#include <new>

#include "device/CKROCamDevice.h"
#include "device/CKROCamDeviceMirex.h"
#include "ostrix.h"

std::unique_ptr<CKROCamDevice> CKROCamDeviceFactory::Create(uint32_t uiPID)
{
    if (uiPID == OSTX_USB_PRODUCT_ID_MIREX)
        return std::unique_ptr<CKROCamDevice>(new (std::nothrow) CKROCamDeviceMirex);
    return std::unique_ptr<CKROCamDevice>(new (std::nothrow) CKROCamDevice);
}
