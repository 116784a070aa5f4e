#include "emu/control/EmuControl.h"

#include "emu/adapter/CEmuAdapterSet.h"
#include "emu/adapter/EmuAdapterControl.h"
#include "emu/core/CEmuClock.h"
#include "emu/usb/CEmuBus.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace ostxemu {

namespace {

CEmuBus& Bus()
{
    return CEmuBus::Instance();
}

// Runs fn on the camera core of camera iId under its lock; fallback when there is none.
// An adapter's id names the camera on its fibre.
template <typename Fn, typename R>
R OnCamera(int iId, R fallback, Fn fn)
{
    // The bus is asked first, and the adapter set only when the bus does not know the id. The
    // shared_ptr keeps the device alive while fn runs, even if it is removed meanwhile. R is
    // deduced from the fallback alone, so callers pass a typed empty value, such as an empty
    // optional, that the lambda's result can convert to.
    if (const std::shared_ptr<CEmuUsbDevice> pDevice = Bus().Find(iId)) {
        return pDevice->WithCamera(fn);
    }
    const std::shared_ptr<CEmuAdapter> pAdapter = CEmuAdapterSet::Instance().Find(iId);
    return pAdapter ? pAdapter->WithCamera(fallback, fn) : fallback;
}

// A USB camera, or an adapter with the camera on its fibre.
bool SetPlugged(int iId, bool bPlugged)
{
    if (const auto pDevice = Bus().Find(iId)) {
        pDevice->SetPlugged(bPlugged);
        return true;
    }
    const std::shared_ptr<CEmuAdapter> pAdapter = CEmuAdapterSet::Instance().Find(iId);
    if (pAdapter) {
        pAdapter->SetPlugged(bPlugged);
    }
    return pAdapter != nullptr;
}

}  // namespace

int AddCamera(const EmuCameraConfig& config)
{
    return Bus().Add(config);
}
bool RemoveCamera(int iId)
{
    return Bus().Remove(iId);
}
// Also puts the shared clock back to scale 0 and out of manual mode, so that settings made for the
// removed cameras do not carry over to the next ones.
void RemoveAllCameras()
{
    Bus().RemoveAll();
    CEmuClock::SetScale(0);
    CEmuClock::SetManual(false);
}
void AddForeignDevice(const EmuForeignDevice& device)
{
    Bus().AddForeign(device);
}

std::vector<EmuCameraInfo> ListCameras()
{
    std::vector<EmuCameraInfo> vec;
    for (const auto& pDevice : Bus().Cameras()) {
        vec.push_back(pDevice->Info());
    }
    return vec;
}

// A camera on an adapter's fibre has no USB identity: vendor and product 0.
std::optional<EmuCameraInfo> GetCameraInfo(int iId)
{
    if (const auto pDevice = Bus().Find(iId)) {
        return pDevice->Info();
    }
    return OnCamera(iId, std::optional<EmuCameraInfo>(), [&](CEmuCamera& cam) {
        const CEmuTraits& traits = cam.Traits();
        EmuCameraInfo info;
        info.iId = iId;
        info.bPlugged = true;
        info.strProfile = traits.pProfile->szName;
        info.uDeviceType = traits.pProfile->uDeviceType;
        info.strFriendlyName = traits.strFriendlyName;
        info.strSerialNumber = traits.strSerialNumber;
        info.uSensorWidth = traits.uWidth;
        info.uSensorHeight = traits.uHeight;
        info.uMetadataSize = traits.uMetadataSize;
        info.uTransferBlock = cam.TransferBlock();
        return std::optional(info);
    });
}

bool Unplug(int iId)
{
    return SetPlugged(iId, false);
}

bool Replug(int iId)
{
    return SetPlugged(iId, true);
}

bool SetSpeed(int iId, EEmuSpeed eSpeed)
{
    const auto pDevice = Bus().Find(iId);
    if (pDevice) {
        pDevice->SetSpeed(eSpeed);
    }
    return pDevice != nullptr;
}

std::optional<uint32_t> ReadRegister(int iId, uint32_t uBank, uint32_t uReg)
{
    return OnCamera(iId, std::optional<uint32_t>(), [&](CEmuCamera& cam) { return cam.ReadRegister(uBank, uReg); });
}

bool WriteRegister(int iId, uint32_t uBank, uint32_t uReg, uint32_t uValue)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) { return cam.WriteRegister(uBank, uReg, uValue); });
}

std::vector<uint8_t> ReadStorage(int iId, uint32_t uOffset, uint32_t uLength)
{
    return OnCamera(iId, std::vector<uint8_t>(), [&](CEmuCamera& cam) { return cam.ReadStorage(uOffset, uLength); });
}

bool WriteStorage(int iId, uint32_t uOffset, const std::vector<uint8_t>& vecData)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) { return cam.WriteStorage(uOffset, vecData); });
}

// The optional wraps a copy of the record made under the camera's lock, so the caller may keep it
// after the camera is gone.
std::optional<std::vector<uint8_t>> GetCapabilitiesRecord(int iId)
{
    return OnCamera(iId, std::optional<std::vector<uint8_t>>(),
                    [&](CEmuCamera& cam) { return std::optional(cam.Traits().vecCapabilities); });
}

std::optional<EmuCounters> GetCounters(int iId)
{
    return OnCamera(iId, std::optional<EmuCounters>(), [&](CEmuCamera& cam) { return std::optional(cam.Counters()); });
}

bool SetScenePlanes(int iId, const std::vector<uint16_t>& vecLow, const std::vector<uint16_t>& vecHigh)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) { return cam.SetScenePlanes(vecLow, vecHigh); });
}

// Two empty planes stand for the default scene, so a caller of SetScenePlanes that passes empty
// vectors asks for the same thing.
bool SetSceneDefault(int iId)
{
    return SetScenePlanes(iId, {}, {});
}

std::vector<EmuFrameTruth> GetFrames(int iId, size_t uLast)
{
    return OnCamera(iId, std::vector<EmuFrameTruth>(), [&](CEmuCamera& cam) { return cam.Frames(uLast); });
}

// Set on the class rather than on one camera, which is why there is no id and no camera lock.
void SetTruthPlanesKept(bool bKeep)
{
    CEmuCamera::SetTruthPlanesKept(bKeep);
}

// An invalid geometry gives nullopt just like an unknown id; a caller that must tell them apart
// has to check the id separately.
std::optional<uint32_t> ComputeFrameBytes(int iId)
{
    return OnCamera(iId, std::optional<uint32_t>(), [&](CEmuCamera& cam) {
        const CEmuGeometry geometry = cam.Geometry();
        return geometry.bValid ? std::optional(uint32_t(geometry.uFrameBytes)) : std::nullopt;
    });
}

std::vector<uint16_t> GetThumbnail(int iId)
{
    return OnCamera(iId, std::vector<uint16_t>(), [&](CEmuCamera& cam) { return cam.ThumbnailSamples(); });
}

void SetTimeScale(double dblScale)
{
    // every camera takes the time that passed at the old scale first
    for (const auto& pDevice : Bus().Cameras()) {
        // Now() is called for its effect and the result is dropped. This loop must run before
        // SetScale: if 2 seconds passed at scale 1 and the scale became 10 first, they could be
        // counted as 20.
        pDevice->WithCamera([](CEmuCamera& cam) { return cam.Now(); });
    }
    CEmuClock::SetScale(dblScale);
}

double GetTimeScale()
{
    return CEmuClock::Scale();
}

void SetManualTime(bool bManual)
{
    // The same catch-up as in SetTimeScale, needed before the clock changes its mode.
    for (const auto& pDevice : Bus().Cameras()) {
        pDevice->WithCamera([](CEmuCamera& cam) { return cam.Now(); });
    }
    CEmuClock::SetManual(bManual);
}

// The lambda returns true unconditionally, so false means that no camera has this id. The other
// setters with this pattern report the same.
bool AdvanceTime(int iId, uint64_t uNs)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) {
        cam.AdvanceTime(uNs);
        return true;
    });
}

bool ProduceFrame(int iId)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) { return cam.ProduceFrame(); });
}

std::optional<uint64_t> GetCameraTime(int iId)
{
    return OnCamera(iId, std::optional<uint64_t>(), [&](CEmuCamera& cam) { return std::optional(cam.Now()); });
}

// Here the core's own answer is passed on, so false can mean an unknown id or whatever the core
// reports as a failure.
bool Trigger(int iId, uint64_t uPulseNs)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) { return cam.Trigger(uPulseNs); });
}

bool SetAuxInputs(int iId, uint8_t uLevels)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) {
        cam.SetAuxInputs(uLevels);
        return true;
    });
}

bool SetAmbientTemperature(int iId, double dblCelsius)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) {
        cam.SetAmbientTemperature(dblCelsius);
        return true;
    });
}

std::optional<EmuLiveState> GetLiveState(int iId)
{
    return OnCamera(iId, std::optional<EmuLiveState>(),
                    [&](CEmuCamera& cam) { return std::optional(cam.LiveState()); });
}

bool SetGps(int iId, bool bLocked, bool bError, bool bAntenna)
{
    // Bit 0 is lock, bit 1 error, bit 2 antenna: locked with an antenna and no error gives 5.
    // CEmuFrameBuilder::Metadata tests bits 0 and 1 of its GPS word with the same meaning.
    const uint32_t uWord = (bLocked ? 1u : 0u) | (bError ? 2u : 0u) | (bAntenna ? 4u : 0u);
    return OnCamera(iId, false, [&](CEmuCamera& cam) {
        cam.SetGps(uWord);
        return true;
    });
}

bool SetSensorTemperatureRaw(int iId, uint16_t uRaw)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) {
        cam.SetSensorTemperatureRaw(uRaw);
        return true;
    });
}

bool SetGpsPosition(int iId, double dblLatitude, double dblLongitude)
{
    return OnCamera(iId, false, [&](CEmuCamera& cam) {
        cam.SetGpsPosition(dblLatitude, dblLongitude);
        return true;
    });
}

// A negative id returns the traffic of all cameras; GetCommands differs only in keeping nothing
// but command entries.
std::vector<EmuTrafficEntry> GetTraffic(int iId)
{
    return Bus().Traffic().Get(iId, false);
}
std::vector<EmuTrafficEntry> GetCommands(int iId)
{
    return Bus().Traffic().Get(iId, true);
}
void ClearTraffic()
{
    Bus().Traffic().Clear();
}
int AddFault(const EmuFault& fault)
{
    return Bus().Faults().Add(fault);
}
bool RemoveFault(int iRule)
{
    return Bus().Faults().Remove(iRule);
}
void ClearFaults()
{
    Bus().Faults().Clear();
}
// Gives 0 for a rule that has not fired and also for one that does not exist, so read the count
// before removing the rule.
uint32_t FaultHits(int iRule)
{
    return Bus().Faults().Hits(iRule);
}

namespace {

// "NAME[:key=value,...]" entries separated by ';', split into the name and its options.
template <typename Fn>
void ForEachEntry(const char* szText, Fn fnEntry)
{
    // The text "A:x=1,mini;;B" calls fnEntry with A and the options (x, 1) and (mini, empty),
    // skips the empty entry, then calls it with B and no options. Blanks are not trimmed and
    // become part of names and values.
    std::stringstream streamEntries(szText);
    std::string strEntry;
    while (std::getline(streamEntries, strEntry, ';')) {
        if (strEntry.empty()) {
            continue;
        }
        // Only the first colon splits, so an option value may contain colons itself, as a file
        // path can. Semicolons and commas always separate.
        const size_t uColon = strEntry.find(':');
        std::vector<std::pair<std::string, std::string>> vecOptions;
        std::stringstream streamOptions(uColon == std::string::npos ? "" : strEntry.substr(uColon + 1));
        std::string strOption;
        while (std::getline(streamOptions, strOption, ',')) {
            const size_t uEq = strOption.find('=');
            // An option without '=' becomes a key with an empty value. Only the first '=' splits,
            // so further ones stay in the value.
            vecOptions.emplace_back(strOption.substr(0, uEq),
                                    uEq == std::string::npos ? "" : strOption.substr(uEq + 1));
        }
        fnEntry(strEntry.substr(0, uColon), vecOptions);
    }
}

const std::pair<const char*, EEmuFault> FAULT_NAMES[] = {
    {"Timeout", EEmuFault::Timeout},
    {"Stall", EEmuFault::Stall},
    {"TransferError", EEmuFault::TransferError},
    {"NoMemAbove", EEmuFault::NoMemAbove},
    {"DropResponse", EEmuFault::DropResponse},
    {"ShortResponse", EEmuFault::ShortResponse},
    {"DelayResponse", EEmuFault::DelayResponse},
    {"I2CBusy", EEmuFault::I2CBusy},
    {"ControlError", EEmuFault::ControlError},
    {"OpenError", EEmuFault::OpenError},
    {"ClaimBusy", EEmuFault::ClaimBusy},
    {"ResetNotFound", EEmuFault::ResetNotFound},
    {"ResetError", EEmuFault::ResetError},
    {"ClearHaltError", EEmuFault::ClearHaltError},
    {"StringError", EEmuFault::StringError},
    {"ListError", EEmuFault::ListError},
    {"DescriptorError", EEmuFault::DescriptorError},
    {"ShortFrame", EEmuFault::ShortFrame},
    {"CorruptFrame", EEmuFault::CorruptFrame},
    {"LongFrame", EEmuFault::LongFrame},
    {"DropFrame", EEmuFault::DropFrame},
    {"UnplugMidFrame", EEmuFault::UnplugMidFrame},
    {"SlowHost", EEmuFault::SlowHost},
    {"TriggerLost", EEmuFault::TriggerLost},
    {"TemperatureSensorFail", EEmuFault::TemperatureSensorFail},
    {"NodeMissing", EEmuFault::NodeMissing},
    {"NodeOpenError", EEmuFault::NodeOpenError},
    {"DriverInfoError", EEmuFault::DriverInfoError},
    {"LanesStuckUp", EEmuFault::LanesStuckUp},
    {"LanesStuckDown", EEmuFault::LanesStuckDown},
    {"QsfpNeverReady", EEmuFault::QsfpNeverReady},
    {"RegisterError", EEmuFault::RegisterError},
    {"TransferBusy", EEmuFault::TransferBusy},
    {"SendError", EEmuFault::SendError},
    {"ResponseError", EEmuFault::ResponseError},
    {"DmaShort", EEmuFault::DmaShort},
    {"DmaError", EEmuFault::DmaError},
    {"StreamShort", EEmuFault::StreamShort},
    {"StreamError", EEmuFault::StreamError},
    {"ReferenceFifoStuck", EEmuFault::ReferenceFifoStuck},
    {"SpiNeverCompletes", EEmuFault::SpiNeverCompletes},
    {"FlashNeverReady", EEmuFault::FlashNeverReady},
    {"LinkLostMidFrame", EEmuFault::LinkLostMidFrame},
};

// Cameras and adapters are configured from the same text. ConfigureCameras passes over entries of
// this name and ConfigureAdapters takes only these, so both must use one constant.
const char ADAPTER_ENTRY[] = "ADAPTER";

// The TIME entry: the time scale of every camera, and manual mode.
void ConfigureTime(const std::vector<std::pair<std::string, std::string>>& vecOptions)
{
    // Options apply in the order written. The key manual works by its presence and its value is
    // not read; a scale that is not a number parses as 0.
    for (const auto& [strKey, strValue] : vecOptions) {
        if (strKey == "scale") {
            SetTimeScale(std::strtod(strValue.c_str(), nullptr));
        } else if (strKey == "manual") {
            SetManualTime(true);
        }
    }
}

int ConfigureCameras(const char* szConfig)
{
    int iAdded = 0;
    SetTimeScale(1.0);  // demo hosts see cameras in real time unless told otherwise
    ForEachEntry(szConfig, [&](const std::string& strName, const auto& vecOptions) {
        if (strName == ADAPTER_ENTRY) {
            return;  // the adapters configure themselves at their first node access
        }
        // The entry may stand before or after the cameras, as the scale is shared; cameras already
        // added are caught up by SetTimeScale. It does not count as an added camera.
        if (strName == "TIME") {
            ConfigureTime(vecOptions);
            return;
        }
        EmuCameraConfig config;
        // The ambient temperature is set on a living camera by id, so it waits here until
        // AddCamera has returned one. The optional keeps "not given" apart from a given 0 degrees.
        std::optional<double> oAmbient;
        config.strProfile = strName;
        for (const auto& [strKey, strValue] : vecOptions) {
            if (strKey == "mini" || strKey == "full") {
                // When both words occur, the last one wins.
                config.bMini = strKey == "mini";
            } else if (strKey == "serial") {
                config.strSerialNumber = strValue;
            } else if (strKey == "name") {
                config.strFriendlyName = strValue;
            } else if (strKey == "storage") {
                config.strStorageFile = strValue;
            } else if (strKey == "speed") {
                // Any value other than super and full, misspellings included, selects High.
                config.eSpeed = strValue == "super"  ? EEmuSpeed::Super
                                : strValue == "full" ? EEmuSpeed::Full
                                                     : EEmuSpeed::High;
            } else if (strKey == "buffer") {
                // Base 0 lets the prefix choose the radix: 16 and 0x10 both mean sixteen, while
                // 010 is octal and means eight.
                config.uCameraBufferFrames = uint32_t(std::strtoul(strValue.c_str(), nullptr, 0));
            } else if (strKey == "thermal") {
                config.bThermalModel = strValue != "off";
            } else if (strKey == "coolrate") {
                config.dblCoolingRate = std::strtod(strValue.c_str(), nullptr);
            } else if (strKey == "trigger") {
                config.uTriggerPeriodUs = uint32_t(std::strtoul(strValue.c_str(), nullptr, 0));
            } else if (strKey == "ambient") {
                oAmbient = std::strtod(strValue.c_str(), nullptr);
            }
        }
        // A negative id means that the camera was not added; it is then left out of the count, and
        // parsing goes on with the next entry.
        const int iId = AddCamera(config);
        if (iId >= 0 && oAmbient) {
            SetAmbientTemperature(iId, *oAmbient);
        }
        iAdded += iId >= 0 ? 1 : 0;
    });
    return iAdded;
}

void ConfigureFaults(const char* szConfig)
{
    ForEachEntry(szConfig, [&](const std::string& strName, const auto& vecOptions) {
        const auto it = std::find_if(std::begin(FAULT_NAMES), std::end(FAULT_NAMES),
                                     [&](const auto& entry) { return strName == entry.first; });
        // An entry with an unknown name is dropped without a message, and the entries after it are
        // still handled.
        if (it == std::end(FAULT_NAMES)) {
            return;
        }
        EmuFault fault;
        fault.eKind = it->second;
        for (const auto& [strKey, strValue] : vecOptions) {
            // Parsed up front for every option, though cmd reads the text itself.
            // "Timeout:camera=1,ep=0x81,skip=2,count=1" sets camera 1 and endpoint 129, and the
            // rule fires once, on the third match.
            const long long llValue = std::strtoll(strValue.c_str(), nullptr, 0);
            if (strKey == "camera") {
                fault.iCamera = int(llValue);
            } else if (strKey == "ep") {
                fault.uEndpoint = uint8_t(llValue);
            } else if (strKey == "request") {
                fault.uRequest = uint8_t(llValue);
            } else if (strKey == "index") {
                fault.uIndexValue = uint16_t(llValue);
            } else if (strKey == "size") {
                fault.uSize = uint32_t(llValue);
            } else if (strKey == "delay") {
                fault.uDelayMs = uint32_t(llValue);
            } else if (strKey == "error") {
                fault.iError = int32_t(llValue);
            } else if (strKey == "skip") {
                fault.uSkip = uint32_t(llValue);
            } else if (strKey == "every") {
                fault.uEvery = uint32_t(llValue);
            } else if (strKey == "count") {
                fault.iCount = int32_t(llValue);
            } else if (strKey == "cmd") {
                // Two hex digits make one byte: "0A1F" gives 0x0A and 0x1F. The bound i + 1 leaves
                // out an unpaired last digit, so "0A1" gives only 0x0A.
                for (size_t i = 0; i + 1 < strValue.size(); i += 2) {
                    fault.vecCommand.push_back(uint8_t(std::strtoul(strValue.substr(i, 2).c_str(), nullptr, 16)));
                }
            }
        }
        // The rule id is not kept, but ClearFaults still removes these rules.
        AddFault(fault);
    });
}

// "ADAPTER:camera=GSENSE4040,mini,old,index=1,serial0=A,serial1=B,flash0=f0.bin,flash1=f1.bin";
// adapters without an index take the next free one.
int ConfigureAdapters(const char* szConfig)
{
    int iAdded = 0;
    uint32_t uNextIndex = 0;
    ForEachEntry(szConfig, [&](const std::string& strName, const auto& vecOptions) {
        if (strName != ADAPTER_ENTRY) {
            return;
        }
        EmuAdapterConfig config;
        // The default is one past the index of the last adapter added: entries with no index,
        // index=3 and no index get 0, 3 and 4.
        config.uIndex = uNextIndex;
        // Held apart from the configuration because mini or full may come before the camera
        // option, which creates a fresh camera configuration and would overwrite the choice.
        bool bMini = true;
        for (const auto& [strKey, strValue] : vecOptions) {
            // With camera=none, or without the option, oCamera stays empty and the adapter is
            // configured without a camera.
            if (strKey == "camera" && strValue != "none") {
                config.oCamera = EmuCameraConfig();
                config.oCamera->strProfile = strValue;
            } else if (strKey == "mini" || strKey == "full") {
                bMini = strKey == "mini";
            } else if (strKey == "old") {
                config.bNewGeneration = false;
            } else if (strKey == "index") {
                // Read as decimal only, unlike the numbers in camera and fault entries.
                config.uIndex = uint32_t(std::strtoul(strValue.c_str(), nullptr, 10));
            } else if (strKey == "serial0" || strKey == "serial1") {
                // The last character of the key is the array index. The comparison admits only 0
                // and 1, so the subtraction stays in that range.
                config.astrSerial[strKey.back() - '0'] = strValue;
            } else if (strKey == "flash0" || strKey == "flash1") {
                config.astrFlashFile[strKey.back() - '0'] = strValue;
            }
        }
        if (config.oCamera) {
            config.oCamera->bMini = bMini;
        }
        // The next index moves on only after a successful add, so a refused adapter does not use
        // one up.
        if (AddAdapter(config) >= 0) {
            ++iAdded;
            uNextIndex = config.uIndex + 1;
        }
    });
    return iAdded;
}

}  // namespace

int ConfigureAdaptersFromEnvironment()
{
    // An unset variable is a null pointer and must be caught before parsing, since the parser
    // builds a string stream from it.
    const char* szCameras = std::getenv("OSTXEMU_CAMERAS");
    return szCameras != nullptr ? ConfigureAdapters(szCameras) : 0;
}

int ConfigureFromEnvironment()
{
    const char* szCameras = std::getenv("OSTXEMU_CAMERAS");
    const char* szFaults = std::getenv("OSTXEMU_FAULTS");
    // If the variable is unset, the clock is left alone; if it is set but empty, no camera is
    // added, yet the time scale still becomes 1.
    const int iAdded = szCameras != nullptr ? ConfigureCameras(szCameras) : 0;
    if (szFaults != nullptr) {
        // Rules with a duration, such as I2C busy with a delay, start running when they are added
        // here, not at the first event they match. Faults do not affect the returned number, which
        // counts cameras only.
        ConfigureFaults(szFaults);
    }
    return iAdded;
}

}  // namespace ostxemu
