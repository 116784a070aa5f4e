/*
 * Opens a CKROCamDevice on an emulated camera from a record built by RecordOf, without listing the
 * bus first.
 */
#include "tests/support/CEmuDeviceTest.h"

namespace ostxtest {

std::unique_ptr<CKROCamDevice> CEmuDeviceTest::Open(int iId)
{
    auto pDevice = std::make_unique<CKROCamDevice>();
    device_info_t record = RecordOf(iId);
    EXPECT_TRUE(pDevice->OpenNewDevice(&record, 0x100));
    return pDevice;
}

CLibUSBInterface* CEmuDeviceTest::Usb(CKROCamDevice& device)
{
    // The cast is unchecked: the device must hold a USB connection.
    return static_cast<CLibUSBInterface*>(device.GetConnection());
}

}  // namespace ostxtest
