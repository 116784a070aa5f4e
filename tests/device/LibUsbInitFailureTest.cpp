// A machine where libusb cannot start (no USB bus in a container, for one):
// libusb_init is made to fail here, in front of the real library, and nothing
// else of libusb may then be called, least of all with a null context, which
// libusb would take for its default context.
#include <gtest/gtest.h>

#include <libusb.h>

#include <atomic>

#include "connection/usb/CLibUSBInterface.h"

namespace {
std::atomic<int> g_iInitCalls{0};
std::atomic<int> g_iOtherCalls{0};
}  // namespace

extern "C" {
int libusb_init(libusb_context** ppContext)
{
    ++g_iInitCalls;
    if (ppContext)
        *ppContext = nullptr;
    return LIBUSB_ERROR_OTHER;
}
ssize_t libusb_get_device_list(libusb_context*, libusb_device***)
{
    ++g_iOtherCalls;
    return LIBUSB_ERROR_OTHER;
}
void libusb_exit(libusb_context*)
{
    ++g_iOtherCalls;
}
}

TEST(LibUsbInitFailure, ListingAndOpenFailCleanlyWithoutTouchingLibusb)
{
    {
        CLibUSBInterface connection;
        device_info_t list[2]{};
        uint32_t uiCount = 2;
        EXPECT_EQ(connection.GetAvailableDeviceList(list, &uiCount), -1);
        EXPECT_EQ(uiCount, 0u);
        device_info_t wanted{};
        EXPECT_FALSE(connection.OpenNewDevice(&wanted, 0));
    }
    EXPECT_EQ(g_iInitCalls.load(), 1);
    EXPECT_EQ(g_iOtherCalls.load(), 0);
}
