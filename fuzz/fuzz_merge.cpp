// CAlgo::MergeImage on arbitrary bytes, once with each merge algorithm. The
// first byte chooses the merge enables, statistics and bias frames; the rest
// is the raw frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "algo/CAlgo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1)
        return 0;
    const uint8_t ucControl = pData[0];
    std::vector<uint8_t> frame(pData + 1, pData + uiSize);
    CAlgo algo;
    hw_merge_enables_t enables{bool(ucControl & 1), OSTX_IMAGE_FORMAT((ucControl >> 1) % 3),
                               OSTXMERGEFRAMESEL((ucControl >> 3) % 3)};
    algo.SetHWMergeEnables(enables);
    std::vector<uint16_t> bias(64 * 16, 7);
    if (ucControl & 0x20)
        algo.SetBiasFrames(64, 16, bias.data(), bias.data());
    // Two inputs in three bring the caller's planes (a frame larger than they
    // are is refused); the third has the library allocate them, fresh pages
    // every time.
    constexpr uint32_t kCallerPlaneBytes = 1 << 20;
    static std::vector<uint16_t> s_planes(3 * kCallerPlaneBytes / 2);
    const bool bCallerPlanes = uiSize % 3 != 2;
    for (uint32_t uiAlgorithm : {0u, 1u}) {
        unpacked_images_t images{};
        images.bMetaDataRequest = images.bLowImageRequest = images.bHighImageRequest = true;
        images.bMergedImageRequest = true;
        images.uiMergeAlgorithm = uiAlgorithm;
        if (bCallerPlanes) {
            images.pLowImage = s_planes.data();
            images.pHighImage = s_planes.data() + kCallerPlaneBytes / 2;
            images.pMergedImage = s_planes.data() + kCallerPlaneBytes;
            images.uiLowBufferSize = images.uiHighBufferSize = images.uiMergedBufferSize = kCallerPlaneBytes;
        }
        unpacked_stats_t stats{};
        stats.lowStats.bStatsRequest = stats.mergedStats.bStatsRequest = (ucControl & 0x40) != 0;
        stats.highStats.bStatsRequest = (ucControl & 0x80) != 0;
        // Histograms the library allocates (65,536 entries each, fresh pages
        // for every input) in the first pass of one input in four; the
        // caller's otherwise.
        static std::vector<double> s_histograms(3 * 4096);
        image_plane_stats_t* aStats[] = {&stats.lowStats, &stats.highStats, &stats.mergedStats};
        const bool bLibraryHistograms = uiAlgorithm == 0 && uiSize % 4 == 0;
        for (size_t i = 0; !bLibraryHistograms && i < 3; ++i) {
            aStats[i]->pHistogram = s_histograms.data() + i * 4096;
            aStats[i]->uiHistogramSize = 4096;
        }
        algo.MergeImage(frame.data(), frame.size(), &images, &stats);
        if (bCallerPlanes)
            algo.FreeFramePointers(images.pMetaData, nullptr, nullptr, nullptr);
        else
            algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
        if (bLibraryHistograms)
            algo.FreeStatsPointers(&stats);
    }
    return 0;
}
