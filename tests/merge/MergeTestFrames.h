#pragma once

// Raw frames with known planes for the merge tests.

#include "emu/frames/CMetaRecordEncoder.h"
#include "emu/frames/CRawFrameSynth.h"

#include <cstdint>
#include <string>
#include <vector>

struct STestFrame {
    SSynthFrameDesc frameDesc;
    std::vector<uint16_t> low;
    std::vector<uint16_t> high;
    std::vector<uint8_t> bytes;
};

// An HDR (or single-gain) frame whose planes hold low(x, y) and high(x, y);
// the record carries the given gain indices and camera model.
template <class Low, class High>
STestFrame MakeFrame(SSynthFrameDesc frameDesc, Low low, High high, uint32_t uiLDRGain = 25, uint32_t uiHDRGain = 62,
                     const std::string& sModel = "")
{
    STestFrame f;
    f.frameDesc = frameDesc;
    CRawFrameSynth synth(frameDesc);
    const uint32_t w = synth.PlaneWidth(), h = synth.PlaneHeight();
    f.low.resize(uint64_t(w) * h);
    f.high.resize(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            f.low[uint64_t(y) * w + x] = uint16_t(low(x, y));
            f.high[uint64_t(y) * w + x] = uint16_t(high(x, y));
        }
    CMetaRecordEncoder meta = synth.MetaRecord();
    meta.m_uiLDRGain = uiLDRGain;
    meta.m_uiHDRGain = uiHDRGain;
    if (!sModel.empty())
        meta.m_sCameraModel = sModel;
    f.bytes = meta.Encode();
    const std::vector<uint8_t> pixels = synth.PackPixels(f.low.data(), f.high.data());
    f.bytes.insert(f.bytes.end(), pixels.begin(), pixels.end());
    return f;
}

inline SSynthFrameDesc HdrLayout(uint32_t uiDeviceType = 0x01002020, uint32_t w = 32, uint32_t h = 8)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = uiDeviceType;
    frameDesc.uiImageWidth = w;
    frameDesc.uiImageHeight = h;
    frameDesc.bHDR = true;
    frameDesc.uiBitDepth = 12;
    return frameDesc;
}

// The reference-frame merge of one pixel pair, written out from the rule:
// corrected = round(clamp(value + add, 0, 4095.875) * mult), high-gain value
// unless saturated (>= 3700) or more than 128 below the low-gain value.
inline uint16_t ExpectedCorrect(double value, double add, double mult)
{
    double v = value + add;
    v = v < 0 ? 0 : (v > 4095.875 ? 4095.875 : v);
    double r = v * mult;
    if (r > 65535)
        return 65535;
    return uint16_t(r + 0.5);
}

inline uint16_t ExpectedMerge(uint16_t L, uint16_t H, uint16_t usHigh = 3700, uint16_t usDiff = 128)
{
    if (H < usHigh && (H >= L || L - H <= usDiff))
        return H;
    return L;
}

// The ratio a fixed-point multiplicative frame with 10 fractional bits holds.
inline double Quantized10(double ratio)
{
    return double(uint32_t(ratio * 1024.0)) / 1024.0;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
