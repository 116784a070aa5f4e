#include "emu/adapter/CEmuFrameFraming.h"

#include "emu/adapter/CEmuHardwareMerge.h"

#include <cstdio>

namespace ostxemu {

namespace {

constexpr uint32_t LINE_HDR = 0x10000000;

struct SField {
    const char* pszName;
    uint64_t uProgrammed, uExpected;
};

}  // namespace

CEmuFrameFraming::CEmuFrameFraming(uint32_t uLineWord, uint32_t uLineBytes, uint32_t uFrameSize)
    : m_uLineWord(uLineWord), m_uLineBytes(uLineBytes), m_uFrameSize(uFrameSize)
{}

// A frame row is the binned image width and the dummy pixels, which are not
// binned; its bytes at the camera's pixel size, exact and aligned as the merge
// writes its rows.
std::string CEmuFrameFraming::Mismatch(const CEmuGeometry& geometry, bool bMerging) const
{
    const uint32_t uBinX = geometry.uBinX != 0 ? geometry.uBinX : 1;
    const uint32_t uRowPixels = geometry.uW / uBinX + geometry.uDummyPre + geometry.uDummyPost;
    const uint64_t uExactBytes = (uint64_t(uRowPixels) * geometry.uPixelBits + 7) / 8;
    const uint64_t uAlignedBytes =
        uint64_t(CEmuHardwareMerge::AlignedPixels(uRowPixels, geometry.uPixelBits)) * geometry.uPixelBits / 8;
    const SField aFields[] = {
        {"frame size", m_uFrameSize, (geometry.uFrameBytes + 15) / 16 * 16},
        {"line word metadata bytes", (m_uLineWord >> 16) & 0xFFF, geometry.uMetadataSize},
        {"line word line bytes", m_uLineWord & 0xFFFF, bMerging ? uAlignedBytes : uExactBytes},
        {"line word HDR", (m_uLineWord & LINE_HDR) != 0, geometry.bHdr},
        {"line bytes", m_uLineBytes, uExactBytes},
    };
    std::string strMismatch;
    for (const SField& field : aFields) {
        if (field.uProgrammed != field.uExpected) {
            char szText[96];
            std::snprintf(szText, sizeof szText, "%s%s %llu, frame %llu", strMismatch.empty() ? "" : "; ",
                          field.pszName, static_cast<unsigned long long>(field.uProgrammed),
                          static_cast<unsigned long long>(field.uExpected));
            strMismatch += szText;
        }
    }
    return strMismatch;
}

}  // namespace ostxemu
