#include "device/CKROCamDeviceFactory.h"

#include <new>

#include "device/CKROCamDevice.h"
#include "ostrix.h"

std::unique_ptr<CKROCamDevice> CKROCamDeviceFactory::Create(uint32_t uiPID)
{
    // The second camera family needs its own device class, which this build does
    // not have yet: opening such a camera fails rather than driving it wrongly.
    if (uiPID == OSTX_USB_PRODUCT_ID_MIREX)
        return nullptr;
    return std::unique_ptr<CKROCamDevice>(new (std::nothrow) CKROCamDevice);
}
