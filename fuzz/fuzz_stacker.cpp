// The stacker on arbitrary frames: the first four bytes give the stack's
// frame size (in units of 16 bytes) and plane geometry; the rest is a list of
// frames, each with a two-byte length in front. Finish gives the means.
#include <cstdint>
#include <vector>

#include "algo/CStacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 4)
        return 0;
    const unsigned int uiFrameBytes = unsigned(pData[0]) * 16;
    const unsigned int uiWidth = pData[1] & 0x7F;
    const unsigned int uiHeight = pData[2] & 0x7F;
    const uint32_t uiType = pData[3] % 2 ? 0x01002020 : 0x01000400;
    gain_type_info_t type{uiType, (pData[3] & 2) != 0};
    CStacker stacker(nullptr);
    if (stacker.Initialize(type, uiFrameBytes, uiWidth, uiHeight) != 0)
        return 0;
    std::vector<uint8_t> frame;
    for (size_t uiPos = 4; uiPos + 2 <= uiSize;) {
        const size_t uiLen = std::min<size_t>(size_t(pData[uiPos]) << 8 | pData[uiPos + 1], uiSize - uiPos - 2);
        frame.assign(pData + uiPos + 2, pData + uiPos + 2 + uiLen);  // exact size: over-reads show
        stacker.StackNextFrame(frame.data(), unsigned(frame.size()));
        uiPos += 2 + uiLen;
    }
    unsigned short *pLow = nullptr, *pHigh = nullptr;
    unsigned int uiPixels = 0, uiMeta = 0;
    unsigned char* pMeta = nullptr;
    if (stacker.Finish(&pLow, &pHigh, &uiPixels, &pMeta, &uiMeta) == 0 && uiPixels) {
        // the means cover the pixels reported
        uint32_t uiSum = 0;
        for (unsigned int i = 0; i < uiPixels; ++i)
            uiSum += (pLow ? pLow[i] : 0u) + (pHigh ? pHigh[i] : 0u);
        volatile uint32_t uiSeen = uiSum;
        (void)uiSeen;
    }
    return 0;
}
