#include "indi/COstxIndiDriver.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "indi/IndiText.h"

namespace {
constexpr uint32_t s_uiMaxCameras = 64;
const char s_szDevicePrefix[] = "Ostrix ";
}  // namespace

COstxIndiDriver& COstxIndiDriver::Instance()
{
    static COstxIndiDriver driver;
    return driver;
}

COstxIndiDriver::COstxIndiDriver()
{
    const char* pszEmulate = std::getenv("OSTX_INDI_EMULATE");
    std::string strError;
    if (!m_library.Load(pszEmulate != nullptr ? pszEmulate : "", strError)) {
        std::fprintf(stderr, "indi_ostrix_ccd: %s\n", strError.c_str());
        return;
    }
    ListCameras();
}

void COstxIndiDriver::ListCameras()
{
    std::vector<device_info_t> vecInfo(s_uiMaxCameras);
    uint32_t uiCount = s_uiMaxCameras;
    if (m_library.pOSTXCam_GetCameraList(vecInfo.data(), &uiCount) < 0)
        uiCount = 0;
    if (uiCount == 0)
        std::fprintf(stderr, "indi_ostrix_ccd: no camera found\n");
    vecInfo.resize(uiCount);
    std::map<std::string, int> mapNames;
    for (const device_info_t& info : vecInfo)
        ++mapNames[IndiText(info.szFriendlyName)];
    for (const device_info_t& info : vecInfo) {
        const std::string strName = IndiText(info.szFriendlyName);
        std::string strDevice = s_szDevicePrefix + (strName.empty() ? "camera" : strName);
        if (mapNames[strName] > 1) {
            strDevice += ' ';
            strDevice += IndiText(info.szSerialNumber);
        }
        m_vecCameras.push_back(std::make_unique<COstxIndiCamera>(m_library, info, strDevice));
    }
}
