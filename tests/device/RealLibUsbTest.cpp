// Listing through the machine's real libusb: no camera is attached here, so the
// listing must come back clean and empty whatever the buses hold (or whether
// there is a USB bus at all).
#include <gtest/gtest.h>

#include <cstring>

#include "connection/usb/CLibUSBInterface.h"
#include "device/CKROCamDevice.h"

TEST(RealLibUsb, ListingFindsNoCameraAndReturnsCleanly)
{
    CLibUSBInterface connection;
    device_info_t list[4];
    std::memset(list, 0xA5, sizeof(list));
    uint32_t uiCount = 4;
    const int32_t iResult = connection.GetAvailableDeviceList(list, &uiCount);
    // -1 is the answer of an empty bus list or of a machine without USB access.
    EXPECT_TRUE(iResult == 0 || iResult == -1) << iResult;
    EXPECT_EQ(uiCount, 0u);
    if (iResult == 0) {
        EXPECT_EQ(list[0].szFriendlyName[0], L'\0');
    }

    device_info_t wanted{};
    std::wcscpy(wanted.szFriendlyName, L"no such camera");
    EXPECT_FALSE(connection.OpenNewDevice(&wanted, 0));
}

TEST(RealLibUsb, DeviceListingOverBothConnectionKindsIsEmpty)
{
    CKROCamDevice device;
    device_info_t list[3]{};
    uint32_t uiCount = 3;
    EXPECT_EQ(device.GetAvailableDeviceList(list, &uiCount), 0);
    EXPECT_EQ(uiCount, 0u);
}
