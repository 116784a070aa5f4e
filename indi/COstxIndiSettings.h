// COstxIndiSettings: the camera's own settings as INDI properties beside the
// standard CCD ones: the read-out mode (the camera's sensor modes by name),
// whether the mode reads both gains (HDR, read-only), high-gain-only, the
// plane an HDR frame uploads, and the external trigger.
#pragma once

#include <libindi/defaultdevice.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostx/COstxLibrary.h"

// Which plane of a two-gain frame becomes the image.
enum class EIndiPlane { Low, High, Merged };

class COstxIndiSettings {
public:
    explicit COstxIndiSettings(COstxLibrary& library);

    void Init(const char* pszDevice, const char* pszGroup);
    // Reads the modes and the settings in force from the open camera.
    bool Read(int32_t iHandle);
    void Define(INDI::DefaultDevice& device);
    void Delete(INDI::DefaultDevice& device);
    // Applies a client's change of one of these properties; false when the
    // property is none of them.
    bool HandleSwitch(int32_t iHandle, const char* pszName, ISState* states, char* names[], int n);

    bool IsHdr() const { return m_bHdr; }
    EIndiPlane Plane() const { return static_cast<EIndiPlane>(IUFindOnSwitchIndex(&m_planeSP)); }
    bool IsTriggered() const { return IUFindOnSwitchIndex(&m_triggerSP) > 0; }
    std::string ModeName() const;
    bool IsHighGainOnly() const { return m_highGainOnlyS[0].s == ISS_ON; }

private:
    bool ApplyMode(int32_t iHandle, int iMode);
    bool ApplyTrigger(int32_t iHandle, int iChoice);
    bool ReadHdr(int32_t iHandle);

    COstxLibrary& m_library;
    bool m_bHdr = false;

    std::vector<ISwitch> m_vecModeS;
    std::vector<std::string> m_vecModeNames;
    ISwitchVectorProperty m_modeSP{};
    ISwitch m_hdrS[2];
    ISwitchVectorProperty m_hdrSP{};
    ISwitch m_highGainOnlyS[2];
    ISwitchVectorProperty m_highGainOnlySP{};
    ISwitch m_planeS[3];
    ISwitchVectorProperty m_planeSP{};
    ISwitch m_triggerS[5];
    ISwitchVectorProperty m_triggerSP{};
    std::string m_strDevice;
    std::string m_strGroup;
};
