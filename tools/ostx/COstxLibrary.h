// Loads the USB provider (the system's libusb or the emulated camera) and then
// libostrix, and binds every entry point of the library's list.
#pragma once

#include <string>

#include "api/EntryPoints.h"
#include "ostrix.h"

class COstxLibrary {
public:
    COstxLibrary() = default;
    ~COstxLibrary();
    COstxLibrary(const COstxLibrary&) = delete;
    COstxLibrary& operator=(const COstxLibrary&) = delete;

    // strEmulate empty: the system's libusb; otherwise a comma-separated list of
    // emulated camera profiles. On failure strError says why.
    bool Load(const std::string& strEmulate, std::string& strError);

    // Every entry point of the list, as pOSTXFamily_Verb.
#define OSTX_TOOL_POINTER(family, name, result, params) decltype(&::name) p##name = nullptr;
    OSTX_ENTRY_POINTS(OSTX_TOOL_POINTER)
#undef OSTX_TOOL_POINTER

private:
    bool LoadProvider(const std::string& strEmulate, std::string& strError);
    bool BindEntryPoints(std::string& strError);
    static bool TranslateProfiles(const std::string& strList, std::string& strCameras, std::string& strError);

    void* m_pProvider = nullptr;
    void* m_pOstrix = nullptr;
};
