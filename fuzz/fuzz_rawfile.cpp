// Arbitrary bytes as a raw frame file: unpacked by MergeFile, converted to a
// raw copy, TIFF and FITS by ConvertFile, and rendered as text by GetMetaData.
// The first byte chooses the planes, statistics and the size of the text
// buffer; the rest is the file. What the conversions write must be whole.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "algo/CAlgo.h"
#include "fuzz/support/FuzzFiles.h"

namespace {

namespace fs = std::filesystem;

// A raw copy that succeeded holds exactly the source bytes.
void CheckRawCopy(const fs::path& copy, const uint8_t* pData, size_t uiSize)
{
    std::vector<uint8_t> bytes(uiSize + 1);
    FILE* f = std::fopen(copy.c_str(), "rb");
    if (!f)
        __builtin_trap();
    const size_t uiRead = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (uiRead != uiSize || !std::equal(pData, pData + uiSize, bytes.begin()))
        __builtin_trap();
}

// Every FITS file left behind is a whole number of blocks.
void CheckFitsFiles()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ostxfuzz::ScratchDir(), ec))
        if (entry.path().extension() == ".fit" && entry.file_size(ec) % 2880 != 0)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1)
        return 0;
    const uint8_t ucControl = pData[0];
    ostxfuzz::CMemoryFile file(pData + 1, uiSize - 1);
    if (!file.IsOpen())
        return 0;
    CAlgo algo;

    unpacked_images_t images{};
    images.bMetaDataRequest = true;
    images.bLowImageRequest = (ucControl & 1) != 0;
    images.bHighImageRequest = (ucControl & 2) != 0;
    images.bMergedImageRequest = (ucControl & 4) != 0;
    images.uiMergeAlgorithm = (ucControl >> 3) & 1;
    unpacked_stats_t stats{};
    // Caller histograms: the library fills what it is given.
    static std::vector<double> s_histogram(3 * 4096);
    stats.lowStats.bStatsRequest = stats.highStats.bStatsRequest = stats.mergedStats.bStatsRequest =
        (ucControl & 0x10) != 0;
    image_plane_stats_t* aStats[] = {&stats.lowStats, &stats.highStats, &stats.mergedStats};
    for (size_t i = 0; i < 3; ++i) {
        aStats[i]->pHistogram = s_histogram.data() + i * 4096;
        aStats[i]->uiHistogramSize = 4096;
    }
    algo.MergeFile(file.Name(), &images, &stats, nullptr, nullptr);
    algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);

    std::vector<wchar_t> text(size_t(ucControl >> 5) * 512 + 1);
    algo.GetMetaData(file.Name(), text.data(), unsigned(text.size()));

    const fs::path dest = ostxfuzz::ScratchDir() / "out.raw";
    std::wstring sDest = dest.wstring();
    for (OSTX_IMAGE_FORMAT eFormat : {OSTX_IMAGE_FORMAT_RAW, OSTX_IMAGE_FORMAT_TIFF, OSTX_IMAGE_FORMAT_FITS}) {
        conv_info_t info{eFormat, nullptr, nullptr};
        const int iResult = algo.ConvertFile(file.Name(), &info, sDest.data());
        if (eFormat == OSTX_IMAGE_FORMAT_RAW && iResult == 0)
            CheckRawCopy(dest, pData + 1, uiSize - 1);
    }
    CheckFitsFiles();
    ostxfuzz::ClearScratch();
    return 0;
}
