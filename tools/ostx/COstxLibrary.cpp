#include "tools/ostx/COstxLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <utility>

namespace {
// The build locations serve the tool where it was built: an installed tool
// never loads a library from a build folder, which others may be able to write.
const char* BuildLocation(const char* pszPath)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && self == std::filesystem::path(OSTX_TOOL_SELF_PATH) ? pszPath : nullptr;
}

// Names first (found through the tool's run path), then the build locations.
void* OpenFirst(std::initializer_list<const char*> names, int iFlags, std::string& strError)
{
    for (const char* pszName : names) {
        if (pszName == nullptr || *pszName == '\0')
            continue;
        if (void* pHandle = dlopen(pszName, iFlags))
            return pHandle;
        const char* pszWhy = dlerror();
        strError = pszWhy ? pszWhy : pszName;
    }
    return nullptr;
}

// Profile names the tool accepts and the emulator's names for them.
struct SProfileName {
    const char* pszTool;
    const char* pszEmulator;
};

const SProfileName s_profiles[] = {
    {"gsense400", "GSENSE400"},
    {"gsense2020", "GSENSE2020"},
    {"gsense2020bsi", "GSENSE2020BSI"},
    {"gsense4040", "GSENSE4040"},
    {"gsense6060", "GSENSE6060"},
    {"imx183", "IMX183"},
    {"ftm", "FTM"},
    {"mirex", "MIREX"},
    {"mirex23084", "MIREX"},
    {"mirex23042", "MIREX23042"},
    {"mirex4320", "MIREX4320"},
};

const char s_szAdapter[] = "adapter";

const SProfileName* FindProfile(const std::string& strName, std::string& strError)
{
    for (const SProfileName& profile : s_profiles)
        if (strName == profile.pszTool)
            return &profile;
    strError = "unknown camera profile '" + strName + "'; known profiles:";
    for (const SProfileName& profile : s_profiles)
        strError += std::string(" ") + profile.pszTool;
    strError += std::string(", or ") + s_szAdapter + "[:PROFILE]";
    return nullptr;
}

// One item of the list in the emulator's terms: "imx183:mini" -> "IMX183:mini";
// "adapter:gsense4040" -> "ADAPTER:camera=GSENSE4040,full" (a host adapter with
// that camera on its fibre; "adapter" alone has none).
bool TranslateItem(const std::string& strItem, std::string& strEntry, std::string& strError)
{
    const size_t uiColon = strItem.find(':');
    const std::string strName = strItem.substr(0, uiColon);
    const std::string strOptions = uiColon != std::string::npos ? strItem.substr(uiColon + 1) : std::string();
    if (strName != s_szAdapter) {
        const SProfileName* pProfile = FindProfile(strName, strError);
        if (pProfile != nullptr)
            strEntry = std::string(pProfile->pszEmulator) + ":" + (strOptions.empty() ? "full" : strOptions);
        return pProfile != nullptr;
    }
    strEntry = "ADAPTER";
    if (strOptions.empty())
        return true;
    const SProfileName* pProfile = FindProfile(strOptions, strError);
    if (pProfile != nullptr)
        strEntry += std::string(":camera=") + pProfile->pszEmulator + ",full";
    return pProfile != nullptr;
}
}  // namespace

// "gsense4040,imx183:mini,adapter:gsense400" -> "GSENSE4040:full;IMX183:mini;ADAPTER:...":
// full-size sensors unless an option follows the name, which goes to the emulator unchanged.
bool COstxLibrary::TranslateProfiles(const std::string& strList, std::string& strCameras, std::string& strError)
{
    size_t uiStart = 0;
    while (uiStart <= strList.size()) {
        size_t uiEnd = strList.find(',', uiStart);
        if (uiEnd == std::string::npos)
            uiEnd = strList.size();
        const std::string strItem = strList.substr(uiStart, uiEnd - uiStart);
        if (strItem.empty() || strItem[0] == ':') {
            strError = "an empty camera profile name in '" + strList + "'";
            return false;
        }
        std::string strEntry;
        if (!TranslateItem(strItem, strEntry, strError))
            return false;
        if (!strCameras.empty())
            strCameras += ';';
        strCameras += strEntry;
        uiStart = uiEnd + 1;
    }
    return true;
}

COstxLibrary::~COstxLibrary()
{
    // The libraries stay loaded: libostrix keeps no state that needs unloading and
    // unloading the USB provider under it would leave it with dangling symbols.
}

bool COstxLibrary::Load(const std::string& strEmulate, std::string& strError)
{
    return LoadProvider(strEmulate, strError) && BindEntryPoints(strError);
}

bool COstxLibrary::LoadProvider(const std::string& strEmulate, std::string& strError)
{
    std::string strWhy = "not part of this build";
    if (strEmulate.empty()) {
        m_pProvider = OpenFirst({"libusb-1.0.so.0"}, RTLD_NOW | RTLD_GLOBAL, strWhy);
        if (m_pProvider == nullptr)
            strError = "cannot load the USB library libusb-1.0.so.0: " + strWhy;
        return m_pProvider != nullptr;
    }
    std::string strCameras;
    if (!TranslateProfiles(strEmulate, strCameras, strError))
        return false;
    // The emulator builds its cameras from its own configuration variable when
    // the first USB context is made, so the list must be in place before that.
    setenv("OSTXEMU_CAMERAS", strCameras.c_str(), 1);
    m_pProvider = OpenFirst({OSTX_TOOL_EMU_NAME, BuildLocation(OSTX_TOOL_EMU_PATH)}, RTLD_NOW | RTLD_GLOBAL, strWhy);
    if (m_pProvider == nullptr)
        strError = "cannot load the camera emulator: " + strWhy;
    return m_pProvider != nullptr;
}

bool COstxLibrary::BindEntryPoints(std::string& strError)
{
    std::string strWhy;
    m_pOstrix = OpenFirst({OSTX_TOOL_OSTRIX_NAME, BuildLocation(OSTX_TOOL_OSTRIX_PATH)}, RTLD_NOW | RTLD_LOCAL, strWhy);
    if (m_pOstrix == nullptr) {
        strError = "cannot load libostrix: " + strWhy;
        return false;
    }
#define OSTX_TOOL_SLOT(family, name, result, params) {#name, reinterpret_cast<void**>(&p##name)},
    const std::pair<const char*, void**> entryPoints[] = {OSTX_ENTRY_POINTS(OSTX_TOOL_SLOT)};
#undef OSTX_TOOL_SLOT
    for (const auto& [pszName, ppSlot] : entryPoints) {
        *ppSlot = dlsym(m_pOstrix, pszName);
        if (*ppSlot == nullptr) {
            strError = std::string("libostrix lacks the entry point ") + pszName;
            return false;
        }
    }
    return true;
}
