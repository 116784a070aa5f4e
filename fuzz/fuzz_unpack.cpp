// Arbitrary bytes as a raw frame: record parse, frame factory, unpack and
// merge of every plane, statistics and the processed record.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "algo/CCustomMergeAlgo.h"
#include "algo/CFrameFactory.h"
#include "algo/CFrameMetaData.h"

namespace {

// Touches every pixel it is given, as a real merge does.
class CSumMerge : public CCustomMergeAlgo {
public:
    int MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                    unsigned long ulPixels) override
    {
        for (unsigned long i = 0; i < ulPixels; ++i)
            pMerged[i] = uint16_t(pLow[i] + pHigh[i]);
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // An exact-size copy, so that any read past the frame is caught.
    std::vector<uint8_t> frame(pData, pData + uiSize);
    auto pMeta = std::make_unique<CFrameMetaData>();
    if (pMeta->Parse(frame.data(), unsigned(frame.size())) != 0)
        return 0;
    CSumMerge merge;
    const hw_merge_enables_t enables{true, OSTX_IMAGE_FORMAT_TIFF, OSTX_MERGE_FRAMES_0};
    merge.SetMergeEnables(enables);
    merge.SetMetaData(*pMeta);
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(*pMeta, frame.data(), frame.size(), &merge));
    if (!pFrame)
        return 0;
    pFrame->EnableMergeStatistics(uiSize % 2 == 0);
    unpacked_images_t images{};
    images.bMetaDataRequest = true;
    images.bLowImageRequest = true;
    images.bHighImageRequest = uiSize % 3 != 0;
    images.bMergedImageRequest = true;
    // Two inputs in three bring the caller's planes (a frame larger than they
    // are is refused); the third has the library allocate them, fresh pages
    // every time.
    constexpr uint64_t kCallerPlaneBytes = 1 << 20;
    static std::vector<uint16_t> s_planes(3 * kCallerPlaneBytes / 2);
    const bool bCallerPlanes = uiSize % 3 != 2;
    if (bCallerPlanes) {
        images.pLowImage = s_planes.data();
        images.pHighImage = s_planes.data() + kCallerPlaneBytes / 2;
        images.pMergedImage = s_planes.data() + kCallerPlaneBytes;
        images.uiLowBufferSize = images.uiHighBufferSize = images.uiMergedBufferSize = kCallerPlaneBytes;
    }
    if (pFrame->Merge(&images) == 0 && images.pMetaData)
        pFrame->GetProcessedMetaData(images.pMetaData, images.uiMetaDataSize);
    std::vector<double> histogram(16);
    image_plane_stats_t stats{};
    stats.pHistogram = histogram.data();
    stats.uiHistogramSize = unsigned(histogram.size());
    pFrame->GetLowFrameStats(stats);
    pFrame->GetHighFrameStats(stats);
    pFrame->GetMergedFrameStats(stats);
    std::free(images.pMetaData);
    if (!bCallerPlanes) {
        std::free(images.pLowImage);
        std::free(images.pHighImage);
        std::free(images.pMergedImage);
    }
    return 0;
}
