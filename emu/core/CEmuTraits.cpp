/*
 * Merges a camera profile with its configuration into one set of fixed properties, and builds the
 * capabilities record from the result. Resolve looks up the profile first, then takes each
 * override where one is given and the profile's value or a default otherwise. BuildCapabilities
 * reads the merged values, so it runs near the end. Some overrides make the record's announced
 * length, its real length and the length reply disagree.
 */
#include "emu/core/CEmuTraits.h"

#include "ostrix.h"

namespace ostxemu {

namespace {

void PutWord(std::vector<uint8_t>& vec, size_t uOffset, uint32_t uValue)
{
    // The most significant byte goes first: 2048 (0x00000800) becomes 00 00 08 00. The vector must
    // already have four bytes at the offset.
    for (int i = 0; i < 4; ++i) {
        vec[uOffset + i] = uint8_t(uValue >> (24 - 8 * i));
    }
}

// The record the camera sends: big-endian words, version 1 (58 bytes) or 2 (74 bytes).
// Words the SDK does not interpret: 20 sensor bit depth, 44 pixel pitch, byte 56 cooler,
// byte 57 shutter, 28, 32 and the extension words 58..66 zero.
std::vector<uint8_t> BuildCapabilities(const CEmuTraits& traits, uint32_t uVersion)
{
    const uint32_t uSize = uVersion >= 2 ? 74 : 58;
    std::vector<uint8_t> vec(uSize, 0);
    PutWord(vec, 0, traits.config.oCapsAnnouncedLength.value_or(uSize));
    PutWord(vec, 4, uVersion);
    PutWord(vec, 8, traits.pProfile->uDeviceType);
    PutWord(vec, 12, traits.uWidth);
    PutWord(vec, 16, traits.uHeight);
    PutWord(vec, 20,
            traits.pProfile->eFamily == EEmuFamily::Mirex || traits.pProfile->eFamily == EEmuFamily::IMX183 ? 16 : 12);
    // This is a size in bytes, four per table entry, so three binning modes give 12.
    PutWord(vec, 24, uint32_t(traits.vecBinning.size() * 4));
    PutWord(vec, 44, traits.pProfile->uPixelPitch);
    PutWord(vec, 48, traits.pProfile->uRowTimeNs);
    PutWord(vec, 52, traits.uDummyWord);
    vec[56] = traits.bHas8051 ? 1 : 0;
    vec[57] = 1;
    if (uVersion >= 2) {
        // Fills the last four bytes of the 74-byte record, which the shorter version lacks.
        PutWord(vec, 70, traits.uMetadataSize);
    }
    // Comes last so that it cuts or zero-extends the finished record. The length announced in the
    // first word does not follow it.
    if (traits.config.oCapsBytesSent) {
        vec.resize(*traits.config.oCapsBytesSent, 0);
    }
    return vec;
}

}  // namespace

CEmuTraits CEmuTraits::Resolve(const EmuCameraConfig& config, int iSerialIndex)
{
    CEmuTraits traits;
    traits.pProfile = CEmuProfile::Find(config.strProfile);
    // An unknown name returns before the configuration is copied, so callers must test pProfile
    // before using anything else.
    if (traits.pProfile == nullptr) {
        return traits;
    }
    const CEmuProfile& profile = *traits.pProfile;
    traits.config = config;
    // An explicit size beats the mini variant, which in turn beats the full-size sensor.
    traits.uWidth = config.oSensorWidth.value_or(config.bMini ? profile.uMiniWidth : profile.uWidth);
    traits.uHeight = config.oSensorHeight.value_or(config.bMini ? profile.uMiniHeight : profile.uHeight);
    traits.uDummyWord = config.oDummyWord.value_or(profile.uDummyWord);
    traits.uMetadataSize = config.oMetadataSize.value_or(profile.uMetadataSize);
    traits.uFpgaVersion = config.oFpgaVersion.value_or(profile.uFpgaVersion);
    traits.uFpgaVersion2 = config.oFpgaVersion2.value_or(profile.uFpgaVersion2);
    const bool bMirex = profile.eFamily == EEmuFamily::Mirex;
    traits.uVendorId = config.oVendorId.value_or(OSTX_USB_VENDOR_ID);
    traits.uProductId = config.oProductId.value_or(bMirex ? OSTX_USB_PRODUCT_ID_MIREX : OSTX_USB_PRODUCT_ID_CAMERA);
    traits.strFriendlyName = config.strFriendlyName.empty() ? profile.szModel : config.strFriendlyName;
    // Generated numbers start at 1000, so index 3 on GSENSE400 gives "E400-1003".
    traits.strSerialNumber = config.strSerialNumber.empty()
                                 ? profile.szSerialPrefix + std::to_string(1000 + iSerialIndex)
                                 : config.strSerialNumber;
    traits.vecBinning = config.oBinningTable.value_or(profile.vecBinning);
    traits.uStorageSize = config.oStorageSize.value_or(65536);
    // The configuration can take the controller away but cannot add one to a profile that has
    // none.
    traits.bHas8051 = config.bHas8051 && profile.bHas8051;
    // A 156-byte metadata record goes with the first capabilities version, which implies it.
    const uint32_t uCapsVersion = config.oCapsVersion.value_or(traits.uMetadataSize == 156 ? 1 : 2);
    // The fields assigned above must be final here, because the record copies them.
    traits.vecCapabilities = BuildCapabilities(traits, uCapsVersion);
    // By default this is the size after any resizing, not the announced length.
    traits.uCapsLengthReply = config.oCapsLengthReply.value_or(uint32_t(traits.vecCapabilities.size()));
    return traits;
}

}  // namespace ostxemu
