#include "emu/adapter/CEmuHardwareMerge.h"

#include <algorithm>
#include <cstring>

namespace ostxemu {

namespace {

// Metadata record fields the merge rewrites.
constexpr size_t META_DATA_DEPTH = 80;  // low nibble: data bits - 1
constexpr size_t META_CONTROL = 98;
constexpr uint8_t META_HDR = 0x20;

constexpr uint32_t IDENTITY_WORD = 1024u << 16;   // multiplier 1.0, no offset
constexpr int32_t MAX_CORRECTED_EIGHTHS = 32767;  // 4095.875
constexpr uint32_t PRODUCT_SHIFT = 13;            // 3 + 10 fraction bits

}  // namespace

CEmuHardwareMerge::CEmuHardwareMerge(uint32_t uControl, uint32_t uThresholds, uint32_t uStartPixel,
                                     const CEmuReferenceMemory& reference)
    : m_uControl(uControl), m_uHighThreshold(uint16_t(uThresholds)),
      m_uDifferenceThreshold(uint16_t(uThresholds >> 16)), m_uStartPixel(uStartPixel), m_reference(reference)
{}

// Merge off is bit 0 alone; corrected low and high images together without
// the TIFF form pass through as well.
bool CEmuHardwareMerge::Active(uint32_t uControl)
{
    const bool bOff = (uControl & ~CONTROL_DUAL) == CONTROL_OFF;
    const bool bBoth =
        (uControl & (CONTROL_LOW | CONTROL_HIGH)) == (CONTROL_LOW | CONTROL_HIGH) && (uControl & CONTROL_TIFF) == 0;
    return !bOff && !bBoth;
}

uint32_t CEmuHardwareMerge::AlignedPixels(uint32_t uPixels, uint32_t uBits)
{
    uint32_t uAligned = (uPixels + 7) / 8 * 8;
    while (uBits != 0 && uint64_t(uAligned) * uBits % 128 != 0) {
        uAligned += 8;
    }
    return uAligned;
}

uint16_t CEmuHardwareMerge::Correct(uint16_t uValue, uint32_t uReferenceWord)
{
    const int32_t iEighths =
        std::clamp(int32_t(uValue) * 8 + int16_t(uReferenceWord & 0xFFFF), 0, MAX_CORRECTED_EIGHTHS);
    const uint64_t uProduct = uint64_t(iEighths) * (uReferenceWord >> 16);
    return uint16_t(std::min<uint64_t>((uProduct + (1u << (PRODUCT_SHIFT - 1))) >> PRODUCT_SHIFT, 0xFFFF));
}

uint32_t CEmuHardwareMerge::Reference(uint64_t uIndex, bool bHigh) const
{
    const uint64_t uWord = 2 * (m_uStartPixel + uIndex) + (bHigh ? 1 : 0);
    return uWord < m_reference.Size() ? m_reference.Word(uWord) : IDENTITY_WORD;
}

uint16_t CEmuHardwareMerge::MergedPixel(uint16_t uLow, uint16_t uHigh, uint64_t uIndex) const
{
    const uint16_t uL = Correct(uLow, Reference(uIndex, false));
    if (m_uControl & CONTROL_LOW) {
        return uL;
    }
    const uint16_t uH = Correct(uHigh, Reference(uIndex, true));
    if (m_uControl & CONTROL_HIGH) {
        return uH;
    }
    const bool bHigh = uH < m_uHighThreshold && (uH >= uL || uL - uH <= m_uDifferenceThreshold);
    return bHigh ? uH : uL;
}

std::vector<uint8_t> CEmuHardwareMerge::Merge(const CEmuFrame& frame) const
{
    const CEmuFramePack& pack = *frame.Pack();
    const std::vector<uint8_t>& vecMeta = frame.Metadata();
    const uint32_t uWidth = pack.uPlaneWidth, uHeight = pack.uPlaneHeight;
    const uint32_t uRowPixels = AlignedPixels(uWidth, pack.geometry.uPixelBits);
    const size_t uBytes = vecMeta.size() + size_t(uRowPixels) * uHeight * 2;
    std::vector<uint8_t> vec((uBytes + 15) / 16 * 16, 0);
    std::copy(vecMeta.begin(), vecMeta.end(), vec.begin());
    if (vecMeta.size() > META_CONTROL) {
        vec[META_DATA_DEPTH] = uint8_t((vec[META_DATA_DEPTH] & 0xF0) | 15);
        vec[META_CONTROL] &= uint8_t(~META_HDR);
    }
    // Without a high-gain image the one image is corrected with the low references.
    const bool bDual = (m_uControl & CONTROL_DUAL) != 0 && pack.vecHigh.size() == pack.vecLow.size();
    uint8_t* pOut = vec.data() + vecMeta.size();
    for (uint32_t y = 0; y < uHeight; ++y) {
        for (uint32_t x = 0; x < uWidth; ++x) {
            const uint64_t uIndex = uint64_t(y) * uWidth + x;
            if (uIndex >= pack.vecLow.size()) {
                break;
            }
            const uint16_t uLow = pack.vecLow[uIndex];
            const uint16_t uPixel =
                bDual ? MergedPixel(uLow, pack.vecHigh[uIndex], uIndex) : Correct(uLow, Reference(uIndex, false));
            uint8_t* p = pOut + (size_t(y) * uRowPixels + x) * 2;
            p[0] = uint8_t(uPixel);
            p[1] = uint8_t(uPixel >> 8);
        }
    }
    return vec;
}

}  // namespace ostxemu
