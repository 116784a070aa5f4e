// A camera's fixed properties: its profile with the overrides of its configuration.
#pragma once

#include "emu/control/EmuControl.h"
#include "emu/core/CEmuProfile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostxemu {

struct CEmuTraits {
    const CEmuProfile* pProfile = nullptr;
    EmuCameraConfig config;
    uint32_t uWidth = 0, uHeight = 0;
    uint32_t uDummyWord = 0;
    uint32_t uMetadataSize = 0;
    uint32_t uFpgaVersion = 0, uFpgaVersion2 = 0;
    uint16_t uVendorId = 0, uProductId = 0;
    std::string strFriendlyName, strSerialNumber;
    std::vector<uint32_t> vecBinning;
    std::vector<uint8_t> vecCapabilities;  // the record as the camera sends it
    uint32_t uCapsLengthReply = 0;
    uint32_t uStorageSize = 0;
    bool bHas8051 = true;

    // Null profile when the name is unknown.
    static CEmuTraits Resolve(const EmuCameraConfig& config, int iSerialIndex);
};

}  // namespace ostxemu
