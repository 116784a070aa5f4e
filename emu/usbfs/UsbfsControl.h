// The emulated bus at the kernel's usbfs interface, for programs that link the real
// libusb. The process must run under umockdev-wrapper (libumockdev-preload), and so must
// every program it starts that is to see the cameras; the sanitizer runtimes refuse that
// preload. Cameras, faults and time come from EmuControl.h as for the libusb provider.
#pragma once

namespace ostxemu {

// Starts serving the bus; false when umockdev is not preloaded. Call before the first
// libusb_init, so that libusb's Linux backend finds the testbed's sysfs and nodes.
bool StartUsbfsBus();
// Returns once the usbfs view shows the bus as it is now (after AddCamera, Unplug, Replug
// or RemoveCamera, before the host is to see the change), and once the cameras have seen
// the host's closed files closed (the kernel releases them in close(); umockdev tells
// of them a little later).
void SettleUsbfsBus();
// Every device leaves; the testbed and its folder go.
void StopUsbfsBus();

}  // namespace ostxemu
