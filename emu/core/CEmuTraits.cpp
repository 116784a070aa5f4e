#include "emu/core/CEmuTraits.h"

#include "ostrix.h"

namespace ostxemu {

namespace {

void PutWord(std::vector<uint8_t>& vec, size_t uOffset, uint32_t uValue)
{
    for (int i = 0; i < 4; ++i) {
        vec[uOffset + i] = uint8_t(uValue >> (24 - 8 * i));
    }
}

// The record the camera sends: big-endian words, version 1 (58 bytes) or 2 (74 bytes).
// Words the SDK does not interpret: 20 sensor bit depth, 44 pixel pitch, byte 56 cooler,
// byte 57 shutter, 28, 32 and the extension words 58..66 zero.
std::vector<uint8_t> BuildCapabilities(const CEmuTraits& spec, uint32_t uVersion)
{
    const uint32_t uSize = uVersion >= 2 ? 74 : 58;
    std::vector<uint8_t> vec(uSize, 0);
    PutWord(vec, 0, spec.config.oCapsAnnouncedLength.value_or(uSize));
    PutWord(vec, 4, uVersion);
    PutWord(vec, 8, spec.pProfile->uDeviceType);
    PutWord(vec, 12, spec.uWidth);
    PutWord(vec, 16, spec.uHeight);
    PutWord(vec, 20,
            spec.pProfile->eFamily == EEmuFamily::Mirex || spec.pProfile->eFamily == EEmuFamily::IMX183 ? 16 : 12);
    PutWord(vec, 24, uint32_t(spec.vecBinning.size() * 4));
    PutWord(vec, 44, spec.pProfile->uPixelPitch);
    PutWord(vec, 48, spec.pProfile->uRowTimeNs);
    PutWord(vec, 52, spec.uDummyWord);
    vec[56] = spec.bHas8051 ? 1 : 0;
    vec[57] = 1;
    if (uVersion >= 2) {
        PutWord(vec, 70, spec.uMetadataSize);
    }
    if (spec.config.oCapsBytesSent) {
        vec.resize(*spec.config.oCapsBytesSent, 0);
    }
    return vec;
}

}  // namespace

CEmuTraits CEmuTraits::Resolve(const EmuCameraConfig& config, int iSerialIndex)
{
    CEmuTraits spec;
    spec.pProfile = CEmuProfile::Find(config.strProfile);
    if (spec.pProfile == nullptr) {
        return spec;
    }
    const CEmuProfile& profile = *spec.pProfile;
    spec.config = config;
    spec.uWidth = config.oSensorWidth.value_or(config.bMini ? profile.uMiniWidth : profile.uWidth);
    spec.uHeight = config.oSensorHeight.value_or(config.bMini ? profile.uMiniHeight : profile.uHeight);
    spec.uDummyWord = config.oDummyWord.value_or(profile.uDummyWord);
    spec.uMetadataSize = config.oMetadataSize.value_or(profile.uMetadataSize);
    spec.uFpgaVersion = config.oFpgaVersion.value_or(profile.uFpgaVersion);
    spec.uFpgaVersion2 = config.oFpgaVersion2.value_or(profile.uFpgaVersion2);
    const bool bMirex = profile.eFamily == EEmuFamily::Mirex;
    spec.uVendorId = config.oVendorId.value_or(OSTX_USB_VENDOR_ID);
    spec.uProductId = config.oProductId.value_or(bMirex ? OSTX_USB_PRODUCT_ID_MIREX : OSTX_USB_PRODUCT_ID_CAMERA);
    spec.strFriendlyName = config.strFriendlyName.empty() ? profile.szModel : config.strFriendlyName;
    spec.strSerialNumber = config.strSerialNumber.empty() ? profile.szSerialPrefix + std::to_string(1000 + iSerialIndex)
                                                          : config.strSerialNumber;
    spec.vecBinning = config.oBinningTable.value_or(profile.vecBinning);
    spec.uStorageSize = config.oStorageSize.value_or(65536);
    spec.bHas8051 = config.bHas8051 && profile.bHas8051;
    // A 156-byte metadata record goes with the first capabilities version, which implies it.
    const uint32_t uCapsVersion = config.oCapsVersion.value_or(spec.uMetadataSize == 156 ? 1 : 2);
    spec.vecCapabilities = BuildCapabilities(spec, uCapsVersion);
    spec.uCapsLengthReply = config.oCapsLengthReply.value_or(uint32_t(spec.vecCapabilities.size()));
    return spec;
}

}  // namespace ostxemu
