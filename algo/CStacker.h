#pragma once

#include "algo/CFrameMetaData.h"
#include "algo/CPlaneSum.h"
#include "algo/IPlaneBandSink.h"
#include "algo/kroalgo_types.h"

#include <cstdint>
#include <memory>

#include "ostrix.h"

class CAlgo;
class CLog;

// Averages a run of raw frames: each frame is unpacked through an algorithm
// facade into its low-gain and high-gain planes, the planes are summed per
// pixel and Finish returns the truncated means with a processed metadata
// record. Where the frame's layout hands out its planes band by band, the
// bands are summed as they are unpacked and the planes are never written.
class CStacker : private IPlaneBandSink {
public:
    explicit CStacker(CAlgo* pAlgo);
    virtual ~CStacker();

    CStacker(const CStacker&) = delete;
    CStacker& operator=(const CStacker&) = delete;

    int Initialize(gain_type_info_t& typeInfo, unsigned int uiFrameBytes, unsigned int uiWidth, unsigned int uiHeight);
    int StackNextFrame(unsigned char* pFrame, unsigned int uiLength);
    // The means stay owned by the stacker until the next Finish, Initialize,
    // Deinitialize or destruction.
    int Finish(unsigned short** ppLow, unsigned short** ppHigh, unsigned int* puiPixels, unsigned char** ppMetaData,
               unsigned int* puiMetaDataBytes);
    void ResetStack();
    void Deinitialize();
    void FreeBuffers();

    unsigned int GetFrameCount() const { return m_uiFrameCount; }

private:
    // Per-pixel sums are exact below 2^32 (65536 frames of 16-bit values)
    // and folded into the double totals before they could overflow.
    static constexpr uint32_t s_uiFramesPerFold = 65536;

    void RestoreRequest();
    // Gives the planes the facade allocated back (they are re-made by the next frame).
    void ReleasePlanes();
    int FoldSums();
    bool BeginBands(uint64_t ullLowPixels, uint64_t ullHighPixels) override;
    void AddBand(const uint16_t* pLow, const uint16_t* pHigh, uint64_t ullFirst, uint64_t ullCount) override;

    uint32_t m_uiFrameSize;
    uint32_t m_uiImageWidth;
    uint32_t m_uiImageHeight;
    uint32_t m_uiFrameCount;
    uint32_t m_uiFramesInSums;
    unpacked_images_t m_unPackedImages;
    bool m_bHaveMetaData;
    bool m_bBanded;  // the current frame was summed band by band
    CFrameMetaData m_MetaData;
    std::unique_ptr<unsigned char[]> m_pMetaDataOut;
    CPlaneSum m_LowSum;
    CPlaneSum m_HighSum;
    std::unique_ptr<double[]> m_pLowTotal;  // folded sums, allocated on the first fold
    std::unique_ptr<double[]> m_pHighTotal;
    std::unique_ptr<uint16_t[]> m_pLowMean;
    std::unique_ptr<uint16_t[]> m_pHighMean;
    CLog* m_pLog;
    std::unique_ptr<CAlgo> m_pOwnAlgo;  // when constructed without a facade
    CAlgo* m_pAlgo;
};
