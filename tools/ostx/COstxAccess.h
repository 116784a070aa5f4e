// What to tell the user when a camera does not open because its device node
// refuses them: a USB camera's node under /dev/bus/usb (found through sysfs
// by its vendor and product ID) or a fibre adapter's node.
#pragma once

#include <functional>
#include <string>

#include "ostrix.h"

class COstxAccess {
public:
    // Whether a node can be opened for reading and writing; false only when
    // permission is what is missing.
    using CanOpen = std::function<bool(const std::string& strNode)>;

    COstxAccess();
    COstxAccess(std::string strSysfsDevices, std::string strUsbNodes, CanOpen canOpen);

    // The advice for a camera that failed to open, or "" when none of its
    // possible nodes is closed to the user.
    std::string Advice(const device_info_t& camera) const;

private:
    std::string DeniedUsbNode(uint32_t uiVendor, uint32_t uiProduct) const;

    std::string m_strSysfsDevices;
    std::string m_strUsbNodes;
    CanOpen m_canOpen;
};
