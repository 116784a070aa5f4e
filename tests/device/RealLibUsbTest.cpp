// Listing through the machine's real libusb: it must come back clean whatever
// the buses hold, whether there is a USB bus at all, and whether one of our
// cameras is attached (then its records must be whole).
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "connection/usb/CLibUSBInterface.h"
#include "device/CKROCamDevice.h"

namespace {
// Entries a listing filled are terminated; those after them stay cleared.
void ExpectListing(const device_info_t* pList, uint32_t uiCapacity, uint32_t uiCount)
{
    ASSERT_LE(uiCount, uiCapacity);
    for (uint32_t i = 0; i < uiCount; ++i) {
        EXPECT_LT(wcsnlen(pList[i].szFriendlyName, std::size(pList[i].szFriendlyName)),
                  std::size(pList[i].szFriendlyName));
        EXPECT_LT(wcsnlen(pList[i].szSerialNumber, std::size(pList[i].szSerialNumber)),
                  std::size(pList[i].szSerialNumber));
    }
    if (uiCount < uiCapacity) {
        EXPECT_EQ(pList[uiCount].szFriendlyName[0], L'\0');
    }
}
}  // namespace

TEST(RealLibUsb, ListingReturnsCleanly)
{
    CLibUSBInterface connection;
    device_info_t list[4];
    std::memset(list, 0xA5, sizeof(list));
    uint32_t uiCount = 4;
    const int32_t iResult = connection.GetAvailableDeviceList(list, &uiCount);
    // -1 is the answer of an empty bus list or of a machine without USB access.
    if (iResult == -1) {
        EXPECT_EQ(uiCount, 0u);
    } else {
        EXPECT_EQ(iResult, static_cast<int32_t>(uiCount));
        ExpectListing(list, 4, uiCount);
    }

    device_info_t wanted{};
    std::wcscpy(wanted.szFriendlyName, L"no such camera");
    EXPECT_FALSE(connection.OpenNewDevice(&wanted, 0));
}

TEST(RealLibUsb, DeviceListingOverBothConnectionKinds)
{
    CKROCamDevice device;
    device_info_t list[3]{};
    uint32_t uiCount = 3;
    const int32_t iResult = device.GetAvailableDeviceList(list, &uiCount);
    EXPECT_EQ(iResult, static_cast<int32_t>(uiCount));
    ExpectListing(list, 3, uiCount);
}
