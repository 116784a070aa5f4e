// The USB case table through the emulator's libusb provider: the bus is the provider's
// own, so every change is seen at once.
#include "tests/transport/UsbCases.h"

void SettleBus() {}

OSTX_USB_CASES(Provider);
