// The advice ostx gives when a camera does not open: only for a node of this
// camera's kind that refuses the user, found through a sysfs tree laid out
// in a scratch folder.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/CScratchDir.h"
#include "tools/ostx/COstxAccess.h"

namespace {

struct SUsbDevice {
    const char* pszName;
    const char* pszVendor;
    const char* pszProduct;
    int iBus;
    int iDevice;
};

class OstxAccess : public ::testing::Test {
protected:
    void Add(const SUsbDevice& device)
    {
        const auto dir = m_scratch.Path() / "devices" / device.pszName;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "idVendor") << device.pszVendor << "\n";
        std::ofstream(dir / "idProduct") << device.pszProduct << "\n";
        std::ofstream(dir / "busnum") << device.iBus << "\n";
        std::ofstream(dir / "devnum") << device.iDevice << "\n";
    }

    COstxAccess Access() const
    {
        return COstxAccess((m_scratch.Path() / "devices").string(), "/dev/bus/usb",
                           [this](const std::string& strNode) { return m_denied.count(strNode) == 0; });
    }

    static device_info_t Usb(uint32_t uiPid)
    {
        device_info_t info{};
        info.eConnType = OSTX_CONNECTION_USB;
        info.uiVID = OSTX_USB_VENDOR_ID;
        info.uiPID = uiPid;
        return info;
    }

    ostxtest::CScratchDir m_scratch;
    std::set<std::string> m_denied;
};

TEST_F(OstxAccess, NamesTheRefusedNodeOfACameraOfTheSameKind)
{
    Add({"1-1", "3a73", "000e", 1, 4});
    Add({"2-3", "3A73", "000F", 2, 17});  // sysfs may write hex either way
    Add({"1-2", "1d6b", "000e", 1, 9});   // another vendor's device
    m_denied = {"/dev/bus/usb/001/009", "/dev/bus/usb/002/017"};

    EXPECT_EQ(Access().Advice(Usb(OSTX_USB_PRODUCT_ID_CAMERA)), "")
        << "the refused node with product 0x000E belongs to another vendor";
    const std::string strAdvice = Access().Advice(Usb(OSTX_USB_PRODUCT_ID_MIREX));
    EXPECT_NE(strAdvice.find("no read and write access to /dev/bus/usb/002/017"), std::string::npos) << strAdvice;
    EXPECT_NE(strAdvice.find("70-ostrix.rules"), std::string::npos) << strAdvice;
}

TEST_F(OstxAccess, SaysNothingWithoutSysfsOrWhenTheNodesOpen)
{
    EXPECT_EQ(Access().Advice(Usb(OSTX_USB_PRODUCT_ID_CAMERA)), "") << "no sysfs tree at all";
    Add({"1-1", "3a73", "000e", 1, 4});
    Add({"usb1", "", "", 1, 1});  // a hub's entry without the attributes read
    EXPECT_EQ(Access().Advice(Usb(OSTX_USB_PRODUCT_ID_CAMERA)), "");
}

TEST_F(OstxAccess, ChecksTheAdaptersNodeOfAFibreCamera)
{
    device_info_t info{};
    info.eConnType = OSTX_CONNECTION_FIBRE;
    std::wcscpy(info.szDevicePath, L"/dev/kropcie_cam1");
    EXPECT_EQ(Access().Advice(info), "");
    m_denied = {"/dev/kropcie_cam1"};
    EXPECT_NE(Access().Advice(info).find("no read and write access to /dev/kropcie_cam1:"), std::string::npos);
}

}  // namespace
