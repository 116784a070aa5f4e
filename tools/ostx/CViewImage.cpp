#include "tools/ostx/CViewImage.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <numeric>

namespace {

// Fast settings: a frame is shown once and soon replaced, so the time to
// encode it counts for more than its size.
constexpr int s_iCompressionLevel = 1;

struct SContextFree {
    void operator()(spng_ctx* pContext) const { spng_ctx_free(pContext); }
};

std::array<uint8_t, 65536> StretchTable(uint32_t uiBlack, uint32_t uiWhite)
{
    std::array<uint8_t, 65536> aTable{};
    const double dblScale = 255.0 / static_cast<double>(uiWhite - uiBlack);
    for (uint32_t v = 0; v < aTable.size(); ++v) {
        if (v <= uiBlack)
            aTable[v] = 0;
        else if (v >= uiWhite)
            aTable[v] = 255;
        else
            aTable[v] = static_cast<uint8_t>((v - uiBlack) * dblScale + 0.5);
    }
    return aTable;
}

}  // namespace

bool CViewImage::EncodePng(const uint16_t* pPixels, uint32_t uiWidth, uint32_t uiHeight, uint32_t uiBlack,
                           uint32_t uiWhite, std::string& strPng, std::string& strError)
{
    const std::array<uint8_t, 65536> aTable = StretchTable(uiBlack, uiWhite);
    const size_t uiPixels = static_cast<size_t>(uiWidth) * uiHeight;
    std::vector<uint8_t> vecGrey(uiPixels);
    for (size_t i = 0; i < uiPixels; ++i)
        vecGrey[i] = aTable[pPixels[i]];

    std::unique_ptr<spng_ctx, SContextFree> pContext(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!pContext) {
        strError = "no memory for the PNG encoder";
        return false;
    }
    spng_ihdr header{};
    header.width = uiWidth;
    header.height = uiHeight;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    int iResult = spng_set_option(pContext.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (iResult == 0)
        iResult = spng_set_option(pContext.get(), SPNG_IMG_COMPRESSION_LEVEL, s_iCompressionLevel);
    if (iResult == 0)
        iResult = spng_set_option(pContext.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    if (iResult == 0)
        iResult = spng_set_ihdr(pContext.get(), &header);
    if (iResult == 0)
        iResult = spng_encode_image(pContext.get(), vecGrey.data(), vecGrey.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t uiSize = 0;
    void* pBuffer = iResult == 0 ? spng_get_png_buffer(pContext.get(), &uiSize, &iResult) : nullptr;
    if (pBuffer == nullptr) {
        strError = std::string("PNG encoding failed: ") + spng_strerror(iResult);
        return false;
    }
    strPng.assign(static_cast<const char*>(pBuffer), uiSize);
    std::free(pBuffer);
    return true;
}

uint64_t CViewImage::Saturated(const std::vector<double>& vecCounts, uint32_t uiMaxValue,
                               const std::vector<uint16_t>& vecPixels, uint32_t uiFullScale)
{
    if (uiMaxValue < uiFullScale)
        return 0;
    // The histogram ends below the largest 16-bit value.
    if (uiMaxValue < vecCounts.size())
        return static_cast<uint64_t>(
            std::accumulate(vecCounts.begin() + uiFullScale, vecCounts.begin() + uiMaxValue + 1, 0.0));
    return std::count_if(vecPixels.begin(), vecPixels.end(), [&](uint16_t v) { return v >= uiFullScale; });
}

std::vector<double> CViewImage::Bin(const std::vector<double>& vecCounts, uint32_t uiFullScale, uint32_t uiBins)
{
    std::vector<double> vecBins(uiBins, 0.0);
    if (uiBins == 0)
        return vecBins;
    const uint64_t uiValues = uint64_t{uiFullScale} + 1;
    for (size_t v = 0; v < vecCounts.size(); ++v) {
        const uint64_t uiBin = std::min<uint64_t>(v * uiBins / uiValues, uiBins - 1);
        vecBins[uiBin] += vecCounts[v];
    }
    return vecBins;
}
