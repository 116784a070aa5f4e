// CViewImage: what the live view shows of a 16-bit plane: the plane
// stretched between a black and a white point into an 8-bit grey PNG, and
// its histogram gathered into a few bins for drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CViewImage {
public:
    // Values up to uiBlack become 0, from uiWhite on 255, linear between
    // them; uiWhite must lie above uiBlack. False with strError when the
    // encoder fails.
    static bool EncodePng(const uint16_t* pPixels, uint32_t uiWidth, uint32_t uiHeight, uint32_t uiBlack,
                          uint32_t uiWhite, std::string& strPng, std::string& strError);

    // Pixels at the full scale or above, from the library's histogram
    // (vecCounts) and maximum where they tell, from the pixels otherwise.
    static uint64_t Saturated(const std::vector<double>& vecCounts, uint32_t uiMaxValue,
                              const std::vector<uint16_t>& vecPixels, uint32_t uiFullScale);

    // The counts of values 0 .. uiFullScale summed into uiBins equal bins;
    // counts beyond the full scale go to the last bin.
    static std::vector<double> Bin(const std::vector<double>& vecCounts, uint32_t uiFullScale, uint32_t uiBins);
};
