// What the live view makes of a plane: the stretched grey PNG and the
// histogram bins.
#include "tools/ostx/CViewImage.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

struct SDecoded {
    uint32_t uiWidth = 0;
    uint32_t uiHeight = 0;
    uint8_t uiBitDepth = 0;
    uint8_t uiColourType = 0;
    std::vector<uint8_t> vecPixels;
};

SDecoded Decode(const std::string& strPng)
{
    SDecoded decoded;
    spng_ctx* pContext = spng_ctx_new(0);
    spng_set_png_buffer(pContext, strPng.data(), strPng.size());
    spng_ihdr header{};
    size_t uiSize = 0;
    if (spng_get_ihdr(pContext, &header) == 0 && spng_decoded_image_size(pContext, SPNG_FMT_PNG, &uiSize) == 0) {
        decoded = {header.width, header.height, header.bit_depth, header.color_type, std::vector<uint8_t>(uiSize)};
        if (spng_decode_image(pContext, decoded.vecPixels.data(), uiSize, SPNG_FMT_PNG, 0) != 0)
            decoded.vecPixels.clear();
    }
    spng_ctx_free(pContext);
    return decoded;
}

TEST(ViewImage, StretchesBetweenTheBlackAndTheWhitePoint)
{
    // Black 1000, white 3000: a step of 2000 / 255 per grey level.
    const struct {
        uint16_t usValue;
        uint8_t uiGrey;
    } cases[] = {
        {0, 0}, {999, 0}, {1000, 0}, {1008, 1}, {2000, 128}, {2992, 254}, {3000, 255}, {3001, 255}, {65535, 255},
    };
    std::vector<uint16_t> vecPlane;
    for (const auto& c : cases)
        vecPlane.push_back(c.usValue);
    // Three rows of three, so that a row or column mix-up shows.
    std::string strPng, strError;
    ASSERT_TRUE(CViewImage::EncodePng(vecPlane.data(), 3, 3, 1000, 3000, strPng, strError)) << strError;
    const SDecoded decoded = Decode(strPng);
    EXPECT_EQ(decoded.uiWidth, 3u);
    EXPECT_EQ(decoded.uiHeight, 3u);
    EXPECT_EQ(decoded.uiBitDepth, 8);
    EXPECT_EQ(decoded.uiColourType, SPNG_COLOR_TYPE_GRAYSCALE);
    ASSERT_EQ(decoded.vecPixels.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(decoded.vecPixels[i], cases[i].uiGrey) << "value " << cases[i].usValue;
}

TEST(ViewImage, WideFramesKeepEveryRow)
{
    // Rows longer than the encoder's buffers, each with a value of its own.
    const uint32_t uiWidth = 4096, uiHeight = 3;
    std::vector<uint16_t> vecPlane(uiWidth * uiHeight);
    for (uint32_t y = 0; y < uiHeight; ++y)
        std::fill_n(vecPlane.begin() + y * uiWidth, uiWidth, static_cast<uint16_t>(100 * y));
    std::string strPng, strError;
    ASSERT_TRUE(CViewImage::EncodePng(vecPlane.data(), uiWidth, uiHeight, 0, 255, strPng, strError)) << strError;
    const SDecoded decoded = Decode(strPng);
    ASSERT_EQ(decoded.vecPixels.size(), vecPlane.size());
    for (uint32_t y = 0; y < uiHeight; ++y)
        EXPECT_EQ(decoded.vecPixels[y * uiWidth + uiWidth - 1], std::min(100 * y, 255u)) << "row " << y;
}

TEST(ViewImage, SaturatedPixelsAreThoseAtTheFullScaleOrAbove)
{
    // The histogram holds values 0 .. 65534; the pixels are counted only
    // where it cannot tell.
    std::vector<double> vecCounts(65535, 0.0);
    vecCounts[4094] = 5;
    vecCounts[4095] = 7;
    vecCounts[4100] = 2;
    vecCounts[65534] = 3;
    const std::vector<uint16_t> vecPixels = {0, 65534, 65535, 65535, 4095};
    const struct {
        uint32_t uiMaxValue;
        uint32_t uiFullScale;
        uint64_t uiSaturated;
    } cases[] = {
        {4094, 4095, 0},    // nothing reaches the full scale
        {4095, 4095, 7},    // a 12-bit plane, from the histogram
        {4100, 4095, 9},    // values above the full scale count too
        {65534, 65535, 0},  // just below a 16-bit full scale
        {65535, 65535, 2},  // at it: only the pixels know
        {65535, 65534, 3},  // from the pixels as well, all of them at or above
    };
    for (const auto& c : cases)
        EXPECT_EQ(CViewImage::Saturated(vecCounts, c.uiMaxValue, vecPixels, c.uiFullScale), c.uiSaturated)
            << "maximum " << c.uiMaxValue << ", full scale " << c.uiFullScale;
}

TEST(ViewImage, BinsCoverTheFullScale)
{
    // A 12-bit plane in 256 bins: 16 values to a bin.
    std::vector<double> vecCounts(65535, 0.0);
    vecCounts[0] = 1;
    vecCounts[15] = 2;
    vecCounts[16] = 4;
    vecCounts[4095] = 8;
    vecCounts[5000] = 16;  // beyond the full scale: counted in the last bin
    const std::vector<double> vecBins = CViewImage::Bin(vecCounts, 4095, 256);
    ASSERT_EQ(vecBins.size(), 256u);
    EXPECT_EQ(vecBins[0], 3);
    EXPECT_EQ(vecBins[1], 4);
    EXPECT_EQ(vecBins[255], 24);
    EXPECT_EQ(std::accumulate(vecBins.begin(), vecBins.end(), 0.0), 31);
    // A 16-bit plane: the histogram's last value lands in the last bin.
    const std::vector<double> vecWide = CViewImage::Bin(std::vector<double>(65535, 1.0), 65535, 256);
    EXPECT_EQ(vecWide[0], 256);
    EXPECT_EQ(vecWide[255], 255);
}

}  // namespace
