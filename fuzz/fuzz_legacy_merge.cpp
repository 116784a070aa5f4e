// The legacy merge built from fuzzed camera merge settings: the input is the
// camera's non-volatile merge settings record, given to CAlgo::Initialize for
// a sensor the first byte picks; an HDR frame of that sensor is then merged
// with the legacy rule, with and without bias frames.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "algo/CAlgo.h"
#include "algo/CCameraNVMergeSettings.h"
#include "emu/frames/CRawFrameSynth.h"

namespace {

struct SSensor {
    uint32_t uiDeviceType;
    uint32_t uiBitDepth;
};
// Dual-gain sensors of the legacy merge, and one whose type has no gain pairs.
constexpr SSensor s_aSensors[] = {{0x01000400, 12}, {0x01002020, 12}, {0x01004040, 12},
                                  {0x01006060, 12}, {0x04000183, 12}, {0x03023084, 16}};
constexpr uint32_t kWidth = 32, kHeight = 16;

// One HDR frame per sensor, made once.
const std::vector<uint8_t>& FrameOf(size_t uiSensor, bool bBsi)
{
    static std::map<size_t, std::vector<uint8_t>> s_frames;
    const size_t uiKey = uiSensor * 2 + bBsi;
    auto it = s_frames.find(uiKey);
    if (it == s_frames.end()) {
        SSynthFrameDesc desc;
        desc.uiDeviceType = s_aSensors[uiSensor].uiDeviceType;
        desc.uiBitDepth = s_aSensors[uiSensor].uiBitDepth;
        desc.uiImageWidth = kWidth;
        desc.uiImageHeight = kHeight;
        desc.bHDR = true;
        desc.bBackSideIlluminated = bBsi;
        CRawFrameSynth synth(desc);
        std::vector<uint16_t> low, high;
        synth.FillScene(low, high);
        it = s_frames.emplace(uiKey, synth.Build(low.data(), high.data())).first;
    }
    return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1)
        return 0;
    const size_t uiSensor = (pData[0] & 0x7F) % (sizeof s_aSensors / sizeof *s_aSensors);
    const bool bBsi = (pData[0] & 0x80) != 0;
    CCameraNVMergeSettings settings;
    settings.Initialize(pData + 1, static_cast<unsigned int>(uiSize - 1));
    gain_type_info_t type{s_aSensors[uiSensor].uiDeviceType, bBsi};
    CAlgo algo;
    algo.Initialize(type, &settings);

    std::vector<uint8_t> frame = FrameOf(uiSensor, bBsi);
    static std::vector<uint16_t> s_bias(kWidth * kHeight, 3);
    for (bool bBias : {false, true}) {
        if (bBias)
            algo.SetBiasFrames(kWidth, kHeight, s_bias.data(), s_bias.data());
        unpacked_images_t images{};
        images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
        images.uiMergeAlgorithm = 0;
        algo.MergeImage(frame.data(), frame.size(), &images, nullptr);
        algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
    }
    return 0;
}
