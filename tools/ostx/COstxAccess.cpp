#include "tools/ostx/COstxAccess.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// The adapter's node path as the SDK lists it ("/dev/kropcie_cam<n>", ASCII).
std::string AdapterNode(const device_info_t& camera)
{
    std::string strPath;
    for (size_t i = 0; i < std::size(camera.szDevicePath) && camera.szDevicePath[i] != L'\0'; ++i)
        strPath += static_cast<char>(camera.szDevicePath[i]);
    return strPath;
}

// The first word of a sysfs attribute file, "" when it cannot be read.
std::string Attribute(const std::filesystem::path& dir, const char* pszName)
{
    std::ifstream file(dir / pszName);
    std::string strValue;
    file >> strValue;
    return strValue;
}

bool PermissionGranted(const std::string& strNode)
{
    return access(strNode.c_str(), R_OK | W_OK) == 0 || errno != EACCES;
}

}  // namespace

COstxAccess::COstxAccess() : COstxAccess("/sys/bus/usb/devices", "/dev/bus/usb", PermissionGranted) {}

COstxAccess::COstxAccess(std::string strSysfsDevices, std::string strUsbNodes, CanOpen canOpen)
    : m_strSysfsDevices(std::move(strSysfsDevices)), m_strUsbNodes(std::move(strUsbNodes)),
      m_canOpen(std::move(canOpen))
{}

std::string COstxAccess::DeniedUsbNode(uint32_t uiVendor, uint32_t uiProduct) const
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_strSysfsDevices, error)) {
        const std::string strVendor = Attribute(entry.path(), "idVendor");
        const std::string strProduct = Attribute(entry.path(), "idProduct");
        if (strVendor.empty() || strProduct.empty() || std::stoul(strVendor, nullptr, 16) != uiVendor ||
            std::stoul(strProduct, nullptr, 16) != uiProduct)
            continue;
        const std::string strBus = Attribute(entry.path(), "busnum");
        const std::string strDevice = Attribute(entry.path(), "devnum");
        if (strBus.empty() || strDevice.empty())
            continue;
        char szNode[32];
        std::snprintf(szNode, sizeof szNode, "/%03lu/%03lu", std::stoul(strBus), std::stoul(strDevice));
        const std::string strNode = m_strUsbNodes + szNode;
        if (!m_canOpen(strNode))
            return strNode;
    }
    return "";
}

std::string COstxAccess::Advice(const device_info_t& camera) const
{
    std::string strNode;
    if (camera.eConnType == OSTX_CONNECTION_FIBRE) {
        strNode = AdapterNode(camera);
        if (m_canOpen(strNode))
            strNode.clear();
    } else {
        strNode = DeniedUsbNode(camera.uiVID, camera.uiPID);
    }
    if (strNode.empty())
        return "";
    return "no read and write access to " + strNode +
           ": install the udev rule 70-ostrix.rules (the libostrix1 package brings it) and plug the camera in "
           "again, or join the plugdev group";
}
