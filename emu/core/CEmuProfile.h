// Device profiles of the emulated camera: the power-on state of every camera type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostxemu {

struct CEmuMode {
    const char* szName;
    uint32_t uReg10Set, uReg10Clear;  // register 10 bits the mode sets / clears
    uint32_t uReg9Set, uReg9Clear;
    uint32_t uReg16Set, uReg16Clear;
};

enum class EEmuFamily { GSense400, GSense2020, GSense4040, GSense6060, IMX183, FTM, Mirex };

struct CEmuProfile {
    const char* szName;
    EEmuFamily eFamily;
    uint32_t uDeviceType;
    bool bBackSide;
    uint32_t uWidth, uHeight;          // full-size sensor
    uint32_t uMiniWidth, uMiniHeight;  // small variant
    uint32_t uDummyWord;               // pre << 16 | post
    uint32_t uRowTimeNs;
    uint32_t uFpgaVersion, uFpgaVersion2;
    uint32_t uMetadataSize;
    std::vector<uint32_t> vecBinning;  // (H << 16) | V; empty: 1x1 only
    std::vector<CEmuMode> vecModes;    // mode 0 is in force at power-on
    const char* szModel;               // metadata CameraModel; also the friendly name
    const char* szSerialPrefix;
    uint16_t uPixelPitch;  // 0.1 um
    bool bHas8051;
    uint8_t aFirmware[4];

    bool IsGSense() const { return eFamily <= EEmuFamily::GSense6060; }
    static const CEmuProfile* Find(const std::string& strName);
    static const std::vector<CEmuProfile>& All();
};

}  // namespace ostxemu
