// CEmuDeviceTest: tests of the device and USB connection classes (linked from
// ostrix_internal) on emulated cameras.
#pragma once

#include <memory>

#include "connection/usb/CLibUSBInterface.h"
#include "device/CKROCamDevice.h"
#include "tests/support/CEmuBusTest.h"

namespace ostxtest {

class CEmuDeviceTest : public CEmuBusTest {
protected:
    // A device opened on camera iId, with a failed expectation if the open fails.
    static std::unique_ptr<CKROCamDevice> Open(int iId);
    static CLibUSBInterface* Usb(CKROCamDevice& device);
};

}  // namespace ostxtest
