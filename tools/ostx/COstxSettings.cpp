#include "tools/ostx/COstxSettings.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "tools/ostx/OstxNumbers.h"

namespace {

using SValue = COstxSettings::SValue;

// How a value is written and read on the command line.
enum class EKind {
    Switch,      // on or off
    Shutter,     // open or closed
    SwitchPair,  // two switches: CAMERA,HOST
    Millis,      // milliseconds, fractions allowed
    Number,      // a whole number
    Percent,     // 0 to 100
    Celsius,     // degrees, in steps of 1/256, above -128 and below 128
    Area,        // X,Y,W,H in pixels
    Binning,     // HxV, or N for both
    Quadrants,   // a set of read-out quadrants, one bit each: 1 to 15
    Pin,         // in or out, with the level: low or high
    Trigger,     // off, or a type 0 to 3 with ",per-trigger" for one frame per event
    Hex,         // a state word
    Signed,      // a whole number that may be negative, as the camera reports it
    Delays,      // ON,OFF: two whole numbers of 16 bits
};

// ---- Values as text -----------------------------------------------------

// One of the words for on (true) or off (false).
bool ParseWord(const std::string& strText, std::initializer_list<const char*> on,
               std::initializer_list<const char*> off, bool& rbOn)
{
    const auto matches = [&](const char* pszWord) { return strText == pszWord; };
    // rbOn is written even when the word is in neither list; it is then false, and the return
    // value alone tells "off" from "not understood". The comparison is exact, so "On" is refused.
    rbOn = std::any_of(on.begin(), on.end(), matches);
    return rbOn || std::any_of(off.begin(), off.end(), matches);
}

bool ParseSwitch(const std::string& strText, bool& rbOn)
{
    return ParseWord(strText, {"on", "true", "yes", "1"}, {"off", "false", "no", "0"}, rbOn);
}

// The comma-separated parts of a value.
std::vector<std::string> Parts(const std::string& strText)
{
    // There is at least one part, even for an empty text, so callers may read vecParts[0] without
    // a check. Empty parts are kept: "1,,2" gives "1", "" and "2", which makes a stray comma show
    // up in the part count.
    std::vector<std::string> vecParts;
    size_t uiStart = 0;
    for (size_t uiComma; (uiComma = strText.find(',', uiStart)) != std::string::npos; uiStart = uiComma + 1)
        vecParts.push_back(strText.substr(uiStart, uiComma - uiStart));
    // What follows the last comma, or the whole text when there is none.
    vecParts.push_back(strText.substr(uiStart));
    return vecParts;
}

bool ParseValue(EKind eKind, const std::string& strText, SValue& value)
{
    const std::vector<std::string> vecParts = Parts(strText);
    switch (eKind) {
    case EKind::Switch: return ParseSwitch(strText, value.abFlags[0]);
    case EKind::Shutter: return ParseWord(strText, {"open"}, {"closed"}, value.abFlags[0]);
    case EKind::SwitchPair:
        return vecParts.size() == 2 && ParseSwitch(vecParts[0], value.abFlags[0]) &&
               ParseSwitch(vecParts[1], value.abFlags[1]);
    case EKind::Millis: return ParseMilliseconds(strText, value.uiNs);
    case EKind::Number: return ParseUnsigned(strText, value.auiNumbers[0]);
    case EKind::Percent: return ParseUnsigned(strText, value.auiNumbers[0]) && value.auiNumbers[0] <= 100;
    case EKind::Celsius:
        return ParseDecimal(strText, value.dblNumber) && value.dblNumber >= -128.0 && value.dblNumber < 128.0;
    case EKind::Area:
        return vecParts.size() == 4 && ParseUnsigned(vecParts[0], value.auiNumbers[0]) &&
               ParseUnsigned(vecParts[1], value.auiNumbers[1]) && ParseUnsigned(vecParts[2], value.auiNumbers[2]) &&
               ParseUnsigned(vecParts[3], value.auiNumbers[3]) && value.auiNumbers[2] > 0 && value.auiNumbers[3] > 0;
    case EKind::Binning: {
        const size_t uiX = strText.find('x');
        const std::string strH = strText.substr(0, uiX),
                          strV = uiX == std::string::npos ? strH : strText.substr(uiX + 1);
        return ParseUnsigned(strH, value.auiNumbers[0]) && ParseUnsigned(strV, value.auiNumbers[1]) &&
               value.auiNumbers[0] > 0 && value.auiNumbers[1] > 0;
    }
    case EKind::Quadrants:
        return ParseUnsigned(strText, value.auiNumbers[0]) && value.auiNumbers[0] >= OSTX_SENS_READ_QUADRANT_1 &&
               value.auiNumbers[0] <= OSTX_SENS_READ_ALL_QUADRANTS;
    case EKind::Pin:
        return vecParts.size() <= 2 && ParseWord(vecParts[0], {"out"}, {"in"}, value.abFlags[0]) &&
               (vecParts.size() == 1 || ParseWord(vecParts[1], {"high"}, {"low"}, value.abFlags[1]));
    case EKind::Trigger:
        if (strText == "off") {
            value.abFlags[0] = false;
            return true;
        }
        value.abFlags[0] = true;
        value.abFlags[1] = vecParts.size() == 2 && vecParts[1] == "per-trigger";
        return (vecParts.size() == 1 || value.abFlags[1]) && ParseUnsigned(vecParts[0], value.auiNumbers[0]) &&
               value.auiNumbers[0] <= OSTX_TRIGGER_TYPE_3;
    case EKind::Delays:
        return vecParts.size() == 2 && ParseUnsigned(vecParts[0], value.auiNumbers[0]) &&
               ParseUnsigned(vecParts[1], value.auiNumbers[1]) && value.auiNumbers[0] <= 0xFFFF &&
               value.auiNumbers[1] <= 0xFFFF;
    case EKind::Hex:
    case EKind::Signed: return false;
    }
    return false;
}

std::string FormatValue(EKind eKind, const SValue& value)
{
    char szText[64] = "";
    const auto onOff = [](bool b) { return b ? "on" : "off"; };
    switch (eKind) {
    case EKind::Switch: return onOff(value.abFlags[0]);
    case EKind::Shutter: return value.abFlags[0] ? "open" : "closed";
    case EKind::SwitchPair: return std::string(onOff(value.abFlags[0])) + "," + onOff(value.abFlags[1]);
    case EKind::Millis: {
        // Nanoseconds as milliseconds, without trailing zeros.
        std::snprintf(szText, sizeof szText, "%.6f", static_cast<double>(value.uiNs) / 1e6);
        std::string strText = szText;
        strText.erase(strText.find_last_not_of('0') + 1);
        if (strText.back() == '.')
            strText.pop_back();
        return strText;
    }
    case EKind::Number:
    case EKind::Percent: std::snprintf(szText, sizeof szText, "%u", value.auiNumbers[0]); break;
    case EKind::Celsius: std::snprintf(szText, sizeof szText, "%.2f", value.dblNumber); break;
    case EKind::Area:
        std::snprintf(szText, sizeof szText, "%u,%u,%u,%u", value.auiNumbers[0], value.auiNumbers[1],
                      value.auiNumbers[2], value.auiNumbers[3]);
        break;
    case EKind::Binning: std::snprintf(szText, sizeof szText, "%ux%u", value.auiNumbers[0], value.auiNumbers[1]); break;
    case EKind::Quadrants: std::snprintf(szText, sizeof szText, "%u", value.auiNumbers[0]); break;
    case EKind::Pin: return std::string(value.abFlags[0] ? "out" : "in") + (value.abFlags[1] ? ",high" : ",low");
    case EKind::Trigger:
        if (!value.abFlags[0])
            return "off";
        std::snprintf(szText, sizeof szText, "%u%s", value.auiNumbers[0], value.abFlags[1] ? ",per-trigger" : "");
        break;
    case EKind::Hex: std::snprintf(szText, sizeof szText, "0x%08x", value.auiNumbers[0]); break;
    case EKind::Signed: std::snprintf(szText, sizeof szText, "%d", static_cast<int32_t>(value.auiNumbers[0])); break;
    case EKind::Delays: std::snprintf(szText, sizeof szText, "%u,%u", value.auiNumbers[0], value.auiNumbers[1]); break;
    }
    return szText;
}

const char* KindHelp(EKind eKind)
{
    switch (eKind) {
    case EKind::Switch: return "on|off";
    case EKind::Shutter: return "open|closed";
    case EKind::SwitchPair: return "CAMERA,HOST: on|off each";
    case EKind::Millis: return "a number, fractions allowed";
    case EKind::Number: return "a whole number";
    case EKind::Percent: return "0 to 100";
    case EKind::Celsius: return "-128 to 127.99";
    case EKind::Area: return "X,Y,W,H";
    case EKind::Binning: return "HxV, or N for NxN";
    case EKind::Quadrants: return "1 to 15, one bit per quadrant";
    case EKind::Pin: return "in|out[,low|high]";
    case EKind::Trigger: return "off|TYPE[,per-trigger], TYPE 0 to 3";
    case EKind::Delays: return "ON,OFF: 0 to 65535 each";
    case EKind::Hex:
    case EKind::Signed: return "";
    }
    return "";
}

// ---- Camera steps -------------------------------------------------------

using Lib = COstxLibrary;

// Exposure and frame interval in nanoseconds, as the camera has them.
int32_t GetTiming(Lib& lib, int32_t h, uint64_t& ruiExposure, uint64_t& ruiInterval)
{
    // The API deals in exposure plus delay, while the tool's "interval" is the time from frame to
    // frame: an exposure of 10 ms and a delay of 40 ms give an interval of 50 ms. The outputs mean
    // something only when the result is not negative.
    uint64_t uiDelay = 0;
    bool bImmediate = false;
    const int32_t iResult = lib.pOSTXCtrl_GetExposure(h, &ruiExposure, &uiDelay, &bImmediate);
    ruiInterval = ruiExposure + uiDelay;
    return iResult;
}

int32_t GetTemperature(Lib& lib, int32_t h, SValue& v, int iWhich)
{
    // One call delivers all three temperatures and iWhich picks one: 0 ambient, 1 base, 2 cooler.
    // Printing the three settings therefore asks the camera three times.
    double adblTemps[3] = {};
    const int32_t iResult = lib.pOSTXCtrl_GetTemperatures(h, &adblTemps[0], &adblTemps[1], &adblTemps[2]);
    v.dblNumber = adblTemps[iWhich];
    return iResult;
}

// The fibre host adapter's two temperatures; a USB camera has none.
int32_t GetAdapterTemperature(Lib& lib, int32_t h, SValue& v, int iWhich)
{
    double adblTemps[2] = {};
    const int32_t iResult = lib.pOSTXCtrl_GetPCIETemperatures(h, &adblTemps[0], &adblTemps[1]);
    v.dblNumber = adblTemps[iWhich];
    return iResult;
}

// A step that reads or writes one flag.
template <auto Entry>
int32_t GetFlag(Lib& lib, int32_t h, SValue& v)
{
    // Entry is a pointer to a member of COstxLibrary, not the function itself. The slot is read at
    // the time of the call, so the constant table can name entry points that are still null until
    // Load has bound them.
    return (lib.*Entry)(h, &v.abFlags[0]);
}
// The unnamed last parameter is there to match the pSet signature; a plain flag has no reason of
// its own to report.
template <auto Entry>
int32_t SetFlag(Lib& lib, int32_t h, const SValue& v, std::string&)
{
    return (lib.*Entry)(h, v.abFlags[0]);
}

// The pin is a template argument because a table row holds a plain function pointer, which cannot
// carry a pin number along.
template <OSTXAUXPIN ePin>
int32_t GetPin(Lib& lib, int32_t h, SValue& v)
{
    OSTXAUXPINDIR eDirection = OSTX_AUX_PIN_INPUT;
    OSTXAUXPINSTATE eState = OSTX_AUX_PIN_LOW;
    const int32_t iResult = lib.pOSTXAuxIO_GetPin(h, ePin, &eDirection, &eState);
    // Any direction other than output reads as "in", and any state other than high reads as "low".
    v.abFlags[0] = eDirection == OSTX_AUX_PIN_OUTPUT;
    v.abFlags[1] = eState == OSTX_AUX_PIN_HIGH;
    return iResult;
}
template <OSTXAUXPIN ePin>
int32_t SetPin(Lib& lib, int32_t h, const SValue& v, std::string&)
{
    // Direction and level go out in one call, so setting one of them always sets the other too.
    return lib.pOSTXAuxIO_SetPin(h, ePin, v.abFlags[0] ? OSTX_AUX_PIN_OUTPUT : OSTX_AUX_PIN_INPUT,
                                 v.abFlags[1] ? OSTX_AUX_PIN_HIGH : OSTX_AUX_PIN_LOW);
}

// The library takes any index its register field holds; past the end of the
// table the camera would run with a gain nobody can look up.
template <OSTXGAINTABLE eTable>
int32_t CheckGainIndex(Lib& lib, int32_t h, const SValue& v, std::string& strWhy)
{
    camera_capabilities_t caps{};
    uint32_t uiLength = sizeof caps;
    const int32_t iResult = lib.pOSTXSensor_GetCapabilities(h, &caps, &uiLength);
    if (iResult < 0)
        return iResult;
    const uint32_t uiEntries =
        eTable == OSTX_GAIN_TABLE_LOW_CHANNEL ? caps.uiLowGainTableEntries : caps.uiHighGainTableEntries;
    if (uiEntries == 0 || v.auiNumbers[0] < uiEntries)
        return 0;
    strWhy = "beyond the gain table's " + std::to_string(uiEntries) + " entries (0 to " +
             std::to_string(uiEntries - 1) + ")";
    return -1;
}

}  // namespace

struct COstxSettings::SSetting {
    const char* pszName;
    EKind eKind;
    const char* pszUnit;
    int32_t (*pGet)(Lib&, int32_t, SValue&);
    // Null for a setting the camera only reports.
    int32_t (*pSet)(Lib&, int32_t, const SValue&, std::string& strWhy);
    // Null when the camera's limits are those of the kind of value.
    int32_t (*pCheck)(Lib&, int32_t, const SValue&, std::string& strWhy) = nullptr;
};

namespace {

// clang-format off
const COstxSettings::SSetting s_settings[] = {
    {"exposure", EKind::Millis, "ms",
     [](Lib& lib, int32_t h, SValue& v) { uint64_t uiInterval = 0; return GetTiming(lib, h, v.uiNs, uiInterval); },
     // The frame interval stays unless the exposure is longer.
     [](Lib& lib, int32_t h, const SValue& v, std::string&) {
         // With 10 ms exposure and a 50 ms interval, a new exposure of 20 ms gets a delay of 30 ms
         // and the interval stays 50 ms. A new exposure of 80 ms gets a delay of 0, and the
         // interval grows to 80 ms. The comparison also keeps the unsigned subtraction from
         // wrapping.
         uint64_t uiExposure = 0, uiInterval = 0;
         const int32_t iResult = GetTiming(lib, h, uiExposure, uiInterval);
         return iResult < 0 ? iResult
                            : lib.pOSTXCtrl_SetExposure(h, v.uiNs, uiInterval > v.uiNs ? uiInterval - v.uiNs : 0, false);
     }},
    {"interval", EKind::Millis, "ms",
     [](Lib& lib, int32_t h, SValue& v) { uint64_t uiExposure = 0; return GetTiming(lib, h, uiExposure, v.uiNs); },
     [](Lib& lib, int32_t h, const SValue& v, std::string& strWhy) {
         uint64_t uiExposure = 0, uiInterval = 0;
         const int32_t iResult = GetTiming(lib, h, uiExposure, uiInterval);
         // Without this test v.uiNs - uiExposure would wrap to a huge delay: 5 ms less an exposure
         // of 10 ms is negative. When the timing could not be read the test is skipped and the
         // camera's error is returned below.
         if (iResult >= 0 && v.uiNs < uiExposure) {
             // A reason in strWhy takes the place of the error number in Apply's message, so the
             // -1 that follows merely signals failure.
             strWhy = "shorter than the exposure of " + FormatValue(EKind::Millis, SValue{.uiNs = uiExposure}) + " ms";
             return -1;
         }
         return iResult < 0 ? iResult : lib.pOSTXCtrl_SetExposure(h, uiExposure, v.uiNs - uiExposure, false);
     }},
    {"gain-low", EKind::Number, "index",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXSensor_GetGainIndex(h, OSTX_GAIN_TABLE_LOW_CHANNEL, &v.auiNumbers[0]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXSensor_SetGainIndex(h, OSTX_GAIN_TABLE_LOW_CHANNEL, v.auiNumbers[0]); },
     CheckGainIndex<OSTX_GAIN_TABLE_LOW_CHANNEL>},
    {"gain-high", EKind::Number, "index",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXSensor_GetGainIndex(h, OSTX_GAIN_TABLE_HIGH_CHANNEL, &v.auiNumbers[0]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXSensor_SetGainIndex(h, OSTX_GAIN_TABLE_HIGH_CHANNEL, v.auiNumbers[0]); },
     CheckGainIndex<OSTX_GAIN_TABLE_HIGH_CHANNEL>},
    {"hdr", EKind::Switch, "(set by the mode)", GetFlag<&Lib::pOSTXSensor_GetHDREnable>, nullptr},
    {"high-gain-only", EKind::Switch, "", GetFlag<&Lib::pOSTXSensor_GetHighGainOnlyEnable>, SetFlag<&Lib::pOSTXSensor_SetHighGainOnlyEnable>},
    {"binning", EKind::Binning, "",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXSensor_GetBinning(h, &v.auiNumbers[0], &v.auiNumbers[1]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXSensor_SetBinning(h, v.auiNumbers[0], v.auiNumbers[1]); }},
    {"mode", EKind::Number, "index",
     [](Lib& lib, int32_t h, SValue& v) { uint32_t uiCount = 0; return lib.pOSTXSensor_GetModeCount(h, &uiCount, &v.auiNumbers[0]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXSensor_SetMode(h, v.auiNumbers[0]); }},
    {"readout", EKind::Quadrants, "(quadrants)",
     [](Lib& lib, int32_t h, SValue& v) {
         OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
         const int32_t iResult = lib.pOSTXSensor_GetReadoutConfiguration(h, &eConfig);
         v.auiNumbers[0] = static_cast<uint32_t>(eConfig);
         return iResult;
     },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) {
         return lib.pOSTXSensor_SetReadoutConfiguration(h, static_cast<OSTXSENSREADCFG>(v.auiNumbers[0]));
     }},
    {"image-area", EKind::Area, "px (x,y,width,height)",
     [](Lib& lib, int32_t h, SValue& v) { uint32_t* p = v.auiNumbers; return lib.pOSTXFrame_GetImageArea(h, &p[0], &p[1], &p[2], &p[3]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { const uint32_t* p = v.auiNumbers; return lib.pOSTXFrame_SetImageArea(h, p[0], p[1], p[2], p[3]); }},
    {"trigger", EKind::Trigger, "",
     [](Lib& lib, int32_t h, SValue& v) {
         ext_trigger_info_t info{};
         const int32_t iResult = lib.pOSTXCtrl_GetExternalTriggerEnable(h, &info);
         v.abFlags[0] = info.bEnable;
         v.abFlags[1] = info.bSingleFramePerTrigger;
         v.auiNumbers[0] = static_cast<uint32_t>(info.eTriggerType);
         return iResult;
     },
     // The frame count of the next capture replaces the count given here.
     [](Lib& lib, int32_t h, const SValue& v, std::string&) {
         ext_trigger_info_t info{static_cast<OSTXTRIGGERTYPE>(v.auiNumbers[0]), v.abFlags[1], v.abFlags[0]};
         return lib.pOSTXCtrl_SetExternalTriggerEnable(h, 0, &info);
     }},
    {"burst", EKind::Switch, "", GetFlag<&Lib::pOSTXCtrl_GetBurstModeEnable>, SetFlag<&Lib::pOSTXCtrl_SetBurstModeEnable>},
    {"buffer-bypass", EKind::SwitchPair, "(camera,host)",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetCameraBufferBypass(h, &v.abFlags[0], &v.abFlags[1]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXCtrl_SetCameraBufferBypass(h, v.abFlags[0], v.abFlags[1]); }},
    {"black-pixels", EKind::Switch, "(electrically black)",
     GetFlag<&Lib::pOSTXCtrl_GetElectricallyBlackPixelEnable>, SetFlag<&Lib::pOSTXCtrl_SetElectricallyBlackPixelEnable>},
    {"set-point", EKind::Celsius, "°C",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetTemperatureSetPoint(h, &v.dblNumber); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXCtrl_SetTemperatureSetPoint(h, v.dblNumber); }},
    {"ambient-temp", EKind::Celsius, "°C", [](Lib& lib, int32_t h, SValue& v) { return GetTemperature(lib, h, v, 0); }, nullptr},
    {"base-temp", EKind::Celsius, "°C", [](Lib& lib, int32_t h, SValue& v) { return GetTemperature(lib, h, v, 1); }, nullptr},
    {"cooler-temp", EKind::Celsius, "°C", [](Lib& lib, int32_t h, SValue& v) { return GetTemperature(lib, h, v, 2); }, nullptr},
    {"sensor-temp", EKind::Signed, "(sensor reading)",
     [](Lib& lib, int32_t h, SValue& v) {
         int32_t iReading = 0;
         const int32_t iResult = lib.pOSTXCtrl_GetSensorTemperature(h, &iReading);
         v.auiNumbers[0] = static_cast<uint32_t>(iReading);
         return iResult;
     }, nullptr},
    {"adapter-temp-1", EKind::Celsius, "°C", [](Lib& lib, int32_t h, SValue& v) { return GetAdapterTemperature(lib, h, v, 0); }, nullptr},
    {"adapter-temp-2", EKind::Celsius, "°C", [](Lib& lib, int32_t h, SValue& v) { return GetAdapterTemperature(lib, h, v, 1); }, nullptr},
    {"cooler-duty", EKind::Percent, "%",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetCoolerDutyCycle(h, &v.auiNumbers[0]); }, nullptr},
    {"fan", EKind::Switch, "", GetFlag<&Lib::pOSTXCtrl_GetFanEnable>, SetFlag<&Lib::pOSTXCtrl_SetFanEnable>},
    {"heater", EKind::Percent, "%",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetHeaterPower(h, &v.auiNumbers[0]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXCtrl_SetHeaterPower(h, v.auiNumbers[0]); }},
    {"shutter", EKind::Shutter, "", GetFlag<&Lib::pOSTXCtrl_GetShutterOpen>, SetFlag<&Lib::pOSTXCtrl_SetShutterOpen>},
    {"shutter-override", EKind::Switch, "", GetFlag<&Lib::pOSTXCtrl_GetShutterOverride>, SetFlag<&Lib::pOSTXCtrl_SetShutterOverride>},
    {"led", EKind::Switch, "", GetFlag<&Lib::pOSTXCtrl_GetLED>, SetFlag<&Lib::pOSTXCtrl_SetLED>},
    {"led-duration", EKind::Number, "us",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetLEDDuration(h, &v.auiNumbers[0]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXCtrl_SetLEDDuration(h, v.auiNumbers[0]); }},
    {"illumination", EKind::Switch, "", GetFlag<&Lib::pOSTXCtrl_GetIlluminationOn>, SetFlag<&Lib::pOSTXCtrl_SetIlluminationOn>},
    {"illumination-delay", EKind::Delays, "(on,off; camera units)",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetIlluminationDelay(h, &v.auiNumbers[0], &v.auiNumbers[1]); },
     [](Lib& lib, int32_t h, const SValue& v, std::string&) { return lib.pOSTXCtrl_SetIlluminationDelay(h, v.auiNumbers[0], v.auiNumbers[1]); }},
    {"aux-1", EKind::Pin, "", GetPin<OSTX_AUX_PIN_1>, SetPin<OSTX_AUX_PIN_1>},
    {"aux-2", EKind::Pin, "", GetPin<OSTX_AUX_PIN_2>, SetPin<OSTX_AUX_PIN_2>},
    {"aux-3", EKind::Pin, "", GetPin<OSTX_AUX_PIN_3>, SetPin<OSTX_AUX_PIN_3>},
    {"aux-4", EKind::Pin, "", GetPin<OSTX_AUX_PIN_4>, SetPin<OSTX_AUX_PIN_4>},
    {"gps", EKind::Hex, "(state word)",
     [](Lib& lib, int32_t h, SValue& v) { return lib.pOSTXCtrl_GetGPSState(h, &v.auiNumbers[0]); }, nullptr},
};
// clang-format on

const COstxSettings::SSetting* Find(const std::string& strName)
{
    // The result points into the constant table and stays valid for the whole run, so selections
    // and assignments can keep it without owning it.
    for (const COstxSettings::SSetting& setting : s_settings)
        if (strName == setting.pszName)
            return &setting;
    return nullptr;
}

std::string UnknownName(const std::string& strName)
{
    std::string strError = "unknown setting '" + strName + "'; known settings:";
    for (const COstxSettings::SSetting& setting : s_settings)
        strError += std::string(" ") + setting.pszName;
    return strError;
}

std::string ErrorText(int32_t iResult)
{
    return "error " + std::to_string(iResult);
}

}  // namespace

// No names means all settings in table order. Otherwise the order given is kept, and a name given
// twice is listed twice. Entries are appended, and those found before an unknown name remain in
// vecSettings when this returns false.
bool COstxSettings::Select(const std::vector<std::string>& vecNames, std::vector<const SSetting*>& vecSettings,
                           std::string& strError)
{
    if (vecNames.empty()) {
        for (const SSetting& setting : s_settings)
            vecSettings.push_back(&setting);
        return true;
    }
    for (const std::string& strName : vecNames) {
        const SSetting* pSetting = Find(strName);
        if (pSetting == nullptr) {
            strError = UnknownName(strName);
            return false;
        }
        vecSettings.push_back(pSetting);
    }
    return true;
}

// Checks the texts one by one and stops at the first bad one. As no camera call is made, a caller
// can have a typo refused before Apply has changed anything.
bool COstxSettings::Parse(const std::vector<std::string>& vecTexts, std::vector<SAssignment>& vecAssignments,
                          std::string& strError)
{
    for (const std::string& strText : vecTexts) {
        const size_t uiEquals = strText.find('=');
        // The split is at the first '=', so further ones belong to the value. An empty name as in
        // "=5" is refused here; an empty value as in "fan=" gets through and is left to
        // ParseValue.
        if (uiEquals == std::string::npos || uiEquals == 0) {
            strError = "'" + strText + "' is no NAME=VALUE";
            return false;
        }
        const std::string strName = strText.substr(0, uiEquals), strValue = strText.substr(uiEquals + 1);
        SAssignment assignment;
        assignment.pSetting = Find(strName);
        if (assignment.pSetting == nullptr) {
            strError = UnknownName(strName);
            return false;
        }
        // Must be settled here, since Apply calls pSet without looking for null.
        if (assignment.pSetting->pSet == nullptr) {
            strError = strName + " is read only";
            return false;
        }
        // A half-written value does no harm, because the assignment is local to this pass of the
        // loop and is added after success alone.
        if (!ParseValue(assignment.pSetting->eKind, strValue, assignment.value)) {
            strError =
                strName + ": '" + strValue + "' is not a valid value (" + KindHelp(assignment.pSetting->eKind) + ")";
            return false;
        }
        vecAssignments.push_back(assignment);
    }
    return true;
}

std::string COstxSettings::Describe()
{
    std::string strText;
    for (const SSetting& setting : s_settings) {
        char szLine[160];
        // The unit goes last because "°" takes more than one byte and printf pads by bytes; in a
        // padded column it would shift whatever follows. A line longer than the buffer would be
        // cut, not overrun it.
        std::snprintf(szLine, sizeof szLine, "  %-18s %-38s %s", setting.pszName,
                      setting.pSet == nullptr ? "(read only)" : KindHelp(setting.eKind), setting.pszUnit);
        strText += szLine;
        // Rows without a unit end in the padding of the help column. The erase runs before the
        // newline is added, so it stops at this row's own text and leaves earlier rows alone.
        strText.erase(strText.find_last_not_of(' ') + 1);
        strText += '\n';
    }
    return strText;
}

std::vector<COstxSettings::SReading> COstxSettings::Read(const std::vector<const SSetting*>& vecSettings)
{
    std::vector<SReading> vecReadings;
    for (const SSetting* pSetting : vecSettings) {
        SValue value;
        SReading reading{pSetting->pszName, "-", pSetting->pszUnit, pSetting->pSet ? KindHelp(pSetting->eKind) : ""};
        reading.iResult = pSetting->pGet(m_library, m_iHandle, value);
        if (reading.iResult >= 0)
            reading.strValue = FormatValue(pSetting->eKind, value);
        vecReadings.push_back(reading);
    }
    return vecReadings;
}

bool COstxSettings::Print(const std::vector<const SSetting*>& vecSettings)
{
    std::vector<SReading> vecLines = Read(vecSettings);
    bool bAllRead = true;
    for (SReading& line : vecLines)
        if (line.iResult < 0) {
            bAllRead = false;
            line.strUnit = "(not available: " + ErrorText(line.iResult) + ")";
        }
    size_t uiNameWidth = 0, uiValueWidth = 0;
    for (const SReading& line : vecLines) {
        uiNameWidth = std::max(uiNameWidth, line.strName.size());
        uiValueWidth = std::max(uiValueWidth, line.strValue.size());
    }
    for (const SReading& line : vecLines) {
        std::string strLine = line.strName + std::string(uiNameWidth - line.strName.size() + 2, ' ') + line.strValue;
        if (!line.strUnit.empty())
            strLine += std::string(uiValueWidth - line.strValue.size() + 2, ' ') + line.strUnit;
        std::puts(strLine.c_str());
    }
    return bAllRead;
}

bool COstxSettings::Check(const std::vector<SAssignment>& vecAssignments, std::string& strError)
{
    for (const SAssignment& assignment : vecAssignments) {
        const SSetting& setting = *assignment.pSetting;
        std::string strWhy;
        const int32_t iResult = setting.pCheck ? setting.pCheck(m_library, m_iHandle, assignment.value, strWhy) : 0;
        if (iResult < 0) {
            strError =
                std::string(setting.pszName) + "=" + FormatValue(setting.eKind, assignment.value) +
                (strWhy.empty() ? ": the camera's limits cannot be read (" + ErrorText(iResult) + ")" : ": " + strWhy);
            return false;
        }
    }
    return true;
}

// Writes in the order given and stops at the first refusal. The result is the number of
// assignments that took effect, which is also the index of the refused one; it equals the size of
// the list when all went through. Settings written before a refusal stay in the camera.
size_t COstxSettings::Apply(const std::vector<SAssignment>& vecAssignments, std::string& strError)
{
    // The order counts: with an exposure of 10 ms set, "interval=5" before "exposure=2" is refused
    // as shorter than the exposure, while the reverse order succeeds.
    for (size_t i = 0; i < vecAssignments.size(); ++i) {
        const SSetting& setting = *vecAssignments[i].pSetting;
        std::string strWhy;
        const int32_t iResult = setting.pSet(m_library, m_iHandle, vecAssignments[i].value, strWhy);
        if (iResult < 0) {
            // strWhy is filled by a setter that refuses by itself; when it is empty the camera's
            // error number is given instead.
            strError = std::string(setting.pszName) + "=" + FormatValue(setting.eKind, vecAssignments[i].value) +
                       (strWhy.empty() ? " refused by the camera (" + ErrorText(iResult) + ")" : " refused: " + strWhy);
            return i;
        }
    }
    return vecAssignments.size();
}
