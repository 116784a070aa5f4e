// Helpers shared by the frame tests: synthesised frames and their unpacking.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "algo/CCustomMergeAlgo.h"
#include "algo/CFrameFactory.h"
#include "algo/CFrameMetaData.h"
#include "emu/frames/CRawFrameSynth.h"

// Keeps the expected planes beside the encoded bytes, so a test can compare an unpacked plane with
// low or high directly.
struct SSynthFrame {
    SSynthFrameDesc frameDesc;
    uint32_t uiWidth = 0, uiHeight = 0;  // plane geometry
    std::vector<uint16_t> low, high;     // the planes the frame carries
    std::vector<uint8_t> bytes;          // record + packed pixels
};

inline SSynthFrame Synthesize(const SSynthFrameDesc& frameDesc)
{
    SSynthFrame frame;
    frame.frameDesc = frameDesc;
    CRawFrameSynth synth(frameDesc);
    frame.uiWidth = synth.PlaneWidth();
    frame.uiHeight = synth.PlaneHeight();
    // The scene is written into the planes first and packed from them afterwards, so low and high
    // hold the values that bytes encodes.
    synth.FillScene(frame.low, frame.high);
    frame.bytes = synth.Build(frame.low.data(), frame.high.data());
    return frame;
}

// Frees what the library allocated for a request.
struct SRequest {
    unpacked_images_t images{};
    SRequest(bool bLow = true, bool bHigh = true)
    {
        images.bLowImageRequest = bLow;
        images.bHighImageRequest = bHigh;
    }
    // Frees every pointer still set, so a test that lends its own buffer must null that pointer
    // before the request goes out of scope.
    ~SRequest()
    {
        std::free(images.pMetaData);
        std::free(images.pLowImage);
        std::free(images.pHighImage);
        std::free(images.pMergedImage);
    }
    // The size counts pixels, not bytes, because it is added to a 16-bit pointer.
    std::vector<uint16_t> Low() const { return {images.pLowImage, images.pLowImage + images.uiLowImageSize}; }
    std::vector<uint16_t> High() const { return {images.pHighImage, images.pHighImage + images.uiHighImageSize}; }
};

inline std::unique_ptr<CFrameMetaData> ParseRecord(const std::vector<uint8_t>& bytes)
{
    auto pMeta = std::make_unique<CFrameMetaData>();
    pMeta->Parse(bytes.data(), unsigned(bytes.size()));
    return pMeta;
}

inline std::unique_ptr<IFrame> MakeFrame(CFrameMetaData& meta, std::vector<uint8_t>& bytes,
                                         CCustomMergeAlgo* pAlgo = nullptr)
{
    return std::unique_ptr<IFrame>(CFrameFactory::Create(meta, bytes.data(), bytes.size(), pAlgo));
}

inline std::unique_ptr<IFrame> MakeFrame(std::vector<uint8_t>& bytes, CCustomMergeAlgo* pAlgo = nullptr)
{
    // The parsed record is a temporary destroyed when this statement ends, so callers use the
    // frame after its record is gone.
    return MakeFrame(*ParseRecord(bytes), bytes, pAlgo);
}
