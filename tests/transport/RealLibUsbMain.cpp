// The USB case table through the real libusb, linked normally, with the emulated cameras
// at the kernel's usbfs interface. Runs under umockdev-wrapper.
#include "tests/transport/UsbCases.h"

#include "emu/usbfs/UsbfsControl.h"

namespace {

class CUsbfsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ostxemu::StartUsbfsBus()) << "run under umockdev-wrapper"; }
    void TearDown() override { ostxemu::StopUsbfsBus(); }
};

const auto* const s_pEnvironment = ::testing::AddGlobalTestEnvironment(new CUsbfsEnvironment);

}  // namespace

void SettleBus()
{
    ostxemu::SettleUsbfsBus();
}

OSTX_USB_CASES(RealLibUsb);
