// A caller's merged plane ends up as a plane the library allocates would:
// merged pixels and header where the merge writes, zeros everywhere else,
// and nothing touched behind the bytes the merge needs.

#include "algo/CAlgo.h"
#include "tests/merge/MergeTestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

auto Ramp = [](uint32_t x, uint32_t y) { return 40 + 3 * x + 50 * y; };
auto Bright = [](uint32_t x, uint32_t y) { return 1800 + 60 * x + 7 * y; };

constexpr uint8_t kDirt = 0xA5;

struct SMergeResult {
    int iResult = 0;
    std::vector<uint8_t> merged;  // the bytes the merge owns
    std::vector<uint8_t> behind;  // caller bytes behind them
};

SMergeResult Merge(const STestFrame& f, uint32_t uiAlgorithm, OSTX_IMAGE_FORMAT eFormat, bool bInitialize,
                   bool bCallerPlane)
{
    CAlgo algo;
    gain_type_info_t type{f.frameDesc.uiDeviceType, false};
    if (bInitialize)
        algo.Initialize(type, nullptr);
    hw_merge_enables_t enables{true, eFormat, OSTXMERGEFRAMESEL(0)};
    algo.SetHWMergeEnables(enables);
    unpacked_images_t images{};
    images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
    images.uiMergeAlgorithm = uiAlgorithm;
    const uint64_t ullRoom = 2 * f.low.size() + 8192;
    std::vector<uint8_t> caller(ullRoom + 64, kDirt);
    if (bCallerPlane) {
        images.pMergedImage = reinterpret_cast<unsigned short*>(caller.data());
        images.uiMergedBufferSize = caller.size();
    }
    unpacked_stats_t stats{};
    stats.mergedStats.bStatsRequest = true;
    std::vector<uint8_t> bytes = f.bytes;
    SMergeResult r;
    r.iResult = algo.MergeImage(bytes.data(), bytes.size(), &images, &stats);
    // The plane the library allocates has exactly the bytes the merge needs.
    static uint64_t s_ullNeeded = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(images.pMergedImage);
    if (!bCallerPlane)
        s_ullNeeded = images.uiMergedBufferSize;
    if (p && s_ullNeeded <= caller.size()) {
        r.merged.assign(p, p + s_ullNeeded);
        // A FITS header records the time it was made.
        const char acDate[] = "DATE    = ";
        auto it = std::search(r.merged.begin(), r.merged.end(), acDate, acDate + std::strlen(acDate));
        if (it != r.merged.end())
            std::fill(it, it + 80, uint8_t(' '));
        if (bCallerPlane)
            r.behind.assign(p + s_ullNeeded, p + caller.size());
    }
    algo.FreeStatsPointers(&stats);
    algo.FreeFramePointers(nullptr, images.pLowImage, images.pHighImage, bCallerPlane ? nullptr : images.pMergedImage);
    return r;
}

TEST(CallerMergedPlane, ReadsAsAnAllocatedPlaneForEveryMergeFormatAndOutcome)
{
    SSynthFrameDesc single = HdrLayout(OSTXDEV_GSENSE4040, 32, 8);
    single.bHDR = false;
    single.uiBitDepth = 16;
    const STestFrame frames[] = {MakeFrame(HdrLayout(OSTXDEV_GSENSE4040, 32, 8), Ramp, Bright),
                                 MakeFrame(HdrLayout(OSTXDEV_GSENSE6060, 32, 8), Ramp, Bright),
                                 MakeFrame(single, Ramp, Bright)};
    struct Case {
        uint32_t uiAlgorithm;
        bool bInitialize;  // without it the legacy merge has no table and fails
    };
    const Case cases[] = {{0, true}, {1, true}, {0, false}};
    for (const STestFrame& f : frames)
        for (const Case& c : cases)
            for (OSTX_IMAGE_FORMAT eFormat : {OSTX_IMAGE_FORMAT_RAW, OSTX_IMAGE_FORMAT_TIFF, OSTX_IMAGE_FORMAT_FITS}) {
                const SMergeResult library = Merge(f, c.uiAlgorithm, eFormat, c.bInitialize, false);
                const SMergeResult caller = Merge(f, c.uiAlgorithm, eFormat, c.bInitialize, true);
                const std::string sWhat = "device " + std::to_string(f.frameDesc.uiDeviceType) + " algorithm " +
                                          std::to_string(c.uiAlgorithm) + " format " + std::to_string(int(eFormat)) +
                                          " tables " + std::to_string(c.bInitialize);
                ASSERT_FALSE(library.merged.empty()) << sWhat;
                EXPECT_EQ(caller.iResult, library.iResult) << sWhat;
                EXPECT_TRUE(caller.merged == library.merged) << sWhat;
                EXPECT_EQ(caller.behind, std::vector<uint8_t>(caller.behind.size(), kDirt)) << sWhat;
                // A merged plane holds pixels only where a merge succeeded.
                const bool bMerged = library.iResult == 0 && f.frameDesc.bHDR;
                const bool bAllZero =
                    std::all_of(library.merged.begin(), library.merged.end(), [](uint8_t b) { return b == 0; });
                EXPECT_EQ(bAllZero, !bMerged) << sWhat;
            }
}

}  // namespace
