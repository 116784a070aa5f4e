#include "indi/COstxIndiSettings.h"

#include "indi/IndiText.h"

namespace {
// The trigger choices after "off", in the camera's trigger types' order.
const char* const s_apszTriggerNames[] = {"TRIGGER_OFF", "TRIGGER_RISING", "TRIGGER_FALLING", "TRIGGER_HIGH",
                                          "TRIGGER_LOW"};
const char* const s_apszTriggerLabels[] = {"Off", "Rising edge", "Falling edge", "High level", "Low level"};

void FillOnOff(ISwitch (&s)[2], bool bOn)
{
    IUFillSwitch(&s[0], "ON", "On", bOn ? ISS_ON : ISS_OFF);
    IUFillSwitch(&s[1], "OFF", "Off", bOn ? ISS_OFF : ISS_ON);
}

void SetOnOff(ISwitchVectorProperty& sp, bool bOn)
{
    sp.sp[0].s = bOn ? ISS_ON : ISS_OFF;
    sp.sp[1].s = bOn ? ISS_OFF : ISS_ON;
}
}  // namespace

COstxIndiSettings::COstxIndiSettings(COstxLibrary& library) : m_library(library) {}

void COstxIndiSettings::Init(const char* pszDevice, const char* pszGroup)
{
    m_strDevice = pszDevice;
    m_strGroup = pszGroup;
    FillOnOff(m_hdrS, false);
    IUFillSwitchVector(&m_hdrSP, m_hdrS, 2, pszDevice, "OSTX_HDR", "HDR", pszGroup, IP_RO, ISR_1OFMANY, 0, IPS_IDLE);
    FillOnOff(m_highGainOnlyS, false);
    IUFillSwitchVector(&m_highGainOnlySP, m_highGainOnlyS, 2, pszDevice, "OSTX_HIGH_GAIN_ONLY", "High gain only",
                       pszGroup, IP_RW, ISR_1OFMANY, 0, IPS_IDLE);
    IUFillSwitch(&m_planeS[0], "PLANE_LOW", "Low gain", ISS_OFF);
    IUFillSwitch(&m_planeS[1], "PLANE_HIGH", "High gain", ISS_OFF);
    IUFillSwitch(&m_planeS[2], "PLANE_MERGED", "Merged", ISS_ON);
    IUFillSwitchVector(&m_planeSP, m_planeS, 3, pszDevice, "OSTX_HDR_PLANE", "HDR image", pszGroup, IP_RW, ISR_1OFMANY,
                       0, IPS_IDLE);
    for (size_t i = 0; i < std::size(m_triggerS); ++i)
        IUFillSwitch(&m_triggerS[i], s_apszTriggerNames[i], s_apszTriggerLabels[i], i == 0 ? ISS_ON : ISS_OFF);
    IUFillSwitchVector(&m_triggerSP, m_triggerS, std::size(m_triggerS), pszDevice, "OSTX_TRIGGER", "External trigger",
                       pszGroup, IP_RW, ISR_1OFMANY, 0, IPS_IDLE);
}

bool COstxIndiSettings::Read(int32_t iHandle)
{
    uint32_t uiCount = 0, uiCurrent = 0;
    if (m_library.pOSTXSensor_GetModeCount(iHandle, &uiCount, &uiCurrent) < 0)
        return false;
    m_vecModeNames.clear();
    for (uint32_t i = 0; i < uiCount; ++i) {
        sensor_mode_t mode{};
        const bool bKnown = m_library.pOSTXSensor_GetMode(iHandle, i, &mode) >= 0 && mode.uiModeIndex != 0xFFFFFFFF;
        std::string strName = bKnown ? IndiText(mode.szModeName) : std::string();
        m_vecModeNames.push_back(strName.empty() ? "Mode " + std::to_string(i) : strName);
    }
    // The names are element names too, so each gets its index.
    m_vecModeS.assign(uiCount, ISwitch{});
    for (uint32_t i = 0; i < uiCount; ++i)
        IUFillSwitch(&m_vecModeS[i], ("MODE_" + std::to_string(i)).c_str(), m_vecModeNames[i].c_str(),
                     i == uiCurrent ? ISS_ON : ISS_OFF);
    IUFillSwitchVector(&m_modeSP, m_vecModeS.data(), static_cast<int>(uiCount), m_strDevice.c_str(),
                       "OSTX_READOUT_MODE", "Read-out mode", m_strGroup.c_str(), IP_RW, ISR_1OFMANY, 0, IPS_OK);

    bool bHighGainOnly = false;
    if (m_library.pOSTXSensor_GetHighGainOnlyEnable(iHandle, &bHighGainOnly) < 0)
        return false;
    SetOnOff(m_highGainOnlySP, bHighGainOnly);
    ext_trigger_info_t trigger{};
    if (m_library.pOSTXCtrl_GetExternalTriggerEnable(iHandle, &trigger) < 0)
        return false;
    IUResetSwitch(&m_triggerSP);
    m_triggerS[trigger.bEnable ? 1 + static_cast<int>(trigger.eTriggerType) % 4 : 0].s = ISS_ON;
    return ReadHdr(iHandle);
}

bool COstxIndiSettings::ReadHdr(int32_t iHandle)
{
    if (m_library.pOSTXSensor_GetHDREnable(iHandle, &m_bHdr) < 0)
        return false;
    SetOnOff(m_hdrSP, m_bHdr);
    m_hdrSP.s = IPS_OK;
    return true;
}

void COstxIndiSettings::Define(INDI::DefaultDevice& device)
{
    if (!m_vecModeS.empty())
        device.defineProperty(&m_modeSP);
    device.defineProperty(&m_hdrSP);
    device.defineProperty(&m_highGainOnlySP);
    device.defineProperty(&m_planeSP);
    device.defineProperty(&m_triggerSP);
}

void COstxIndiSettings::Delete(INDI::DefaultDevice& device)
{
    if (!m_vecModeS.empty())
        device.deleteProperty(m_modeSP.name);
    device.deleteProperty(m_hdrSP.name);
    device.deleteProperty(m_highGainOnlySP.name);
    device.deleteProperty(m_planeSP.name);
    device.deleteProperty(m_triggerSP.name);
}

bool COstxIndiSettings::HandleSwitch(int32_t iHandle, const char* pszName, ISState* states, char* names[], int n)
{
    ISwitchVectorProperty* pProperty = nullptr;
    for (ISwitchVectorProperty* pCandidate : {&m_modeSP, &m_highGainOnlySP, &m_planeSP, &m_triggerSP})
        if (!m_vecModeS.empty() || pCandidate != &m_modeSP)
            if (std::string(pszName) == pCandidate->name)
                pProperty = pCandidate;
    if (pProperty == nullptr)
        return false;
    const int iBefore = IUFindOnSwitchIndex(pProperty);
    if (IUUpdateSwitch(pProperty, states, names, n) < 0) {
        pProperty->s = IPS_ALERT;
        IDSetSwitch(pProperty, nullptr);
        return true;
    }
    const int iChoice = IUFindOnSwitchIndex(pProperty);
    bool bOk = true;
    if (pProperty == &m_modeSP)
        bOk = ApplyMode(iHandle, iChoice);
    else if (pProperty == &m_highGainOnlySP)
        bOk = m_library.pOSTXSensor_SetHighGainOnlyEnable(iHandle, iChoice == 0) >= 0;
    else if (pProperty == &m_triggerSP)
        bOk = ApplyTrigger(iHandle, iChoice);
    if (!bOk) {
        // The camera kept what it had, and so does the property.
        IUResetSwitch(pProperty);
        if (iBefore >= 0)
            pProperty->sp[iBefore].s = ISS_ON;
    }
    pProperty->s = bOk ? IPS_OK : IPS_ALERT;
    IDSetSwitch(pProperty, bOk ? nullptr : "the camera refused the setting");
    return true;
}

bool COstxIndiSettings::ApplyMode(int32_t iHandle, int iMode)
{
    if (iMode < 0 || m_library.pOSTXSensor_SetMode(iHandle, static_cast<uint32_t>(iMode)) < 0)
        return false;
    // A mode decides whether both gains are read.
    const bool bOk = ReadHdr(iHandle);
    IDSetSwitch(&m_hdrSP, nullptr);
    return bOk;
}

bool COstxIndiSettings::ApplyTrigger(int32_t iHandle, int iChoice)
{
    ext_trigger_info_t trigger{};
    trigger.bEnable = iChoice > 0;
    trigger.eTriggerType = static_cast<OSTXTRIGGERTYPE>(iChoice > 0 ? iChoice - 1 : 0);
    // Each exposure is one frame, taken at the next event.
    trigger.bSingleFramePerTrigger = true;
    return m_library.pOSTXCtrl_SetExternalTriggerEnable(iHandle, 1, &trigger) >= 0;
}

std::string COstxIndiSettings::ModeName() const
{
    const int iMode = m_vecModeS.empty() ? -1 : IUFindOnSwitchIndex(&m_modeSP);
    return iMode >= 0 ? m_vecModeNames[static_cast<size_t>(iMode)] : std::string();
}
