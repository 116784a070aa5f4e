// Arbitrary bytes as a raw frame file: unpacked by MergeFile, converted to a
// raw copy, TIFF or FITS by ConvertFile, or rendered as text by GetMetaData.
// The first byte chooses the operation (bits 5, 6), the planes, algorithm and
// statistics (bits 0 to 4), the format or the text buffer's size (bit 7); the
// rest is the file. What the conversions write must be whole. (Each operation
// sets the facade up for the file's sensor anew: one per input.)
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
    const bool bBit7 = (ucControl & 0x80) != 0;
    switch ((ucControl >> 5) & 3) {
    case 0: {
        unpacked_images_t images{};
        images.bMetaDataRequest = true;
        images.bLowImageRequest = (ucControl & 1) != 0;
        images.bHighImageRequest = (ucControl & 2) != 0;
        images.bMergedImageRequest = (ucControl & 4) != 0;
        images.uiMergeAlgorithm = (ucControl >> 3) & 1;
        unpacked_stats_t stats{};
        // Caller histograms: the library fills what it is given.
        static std::vector<double> s_histogram(3 * 4096);
        image_plane_stats_t* aStats[] = {&stats.lowStats, &stats.highStats, &stats.mergedStats};
        for (size_t i = 0; i < 3; ++i) {
            aStats[i]->bStatsRequest = (ucControl & 0x10) != 0;
            aStats[i]->pHistogram = s_histogram.data() + i * 4096;
            aStats[i]->uiHistogramSize = 4096;
        }
        algo.MergeFile(file.Name(), &images, &stats, nullptr, nullptr);
        algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
        break;
    }
    case 1: {
        std::vector<wchar_t> text(bBit7 ? 8192 : 97);
        algo.GetMetaData(file.Name(), text.data(), unsigned(text.size()));
        break;
    }
    default: {
        const fs::path dest = ostxfuzz::ScratchDir() / "out.raw";
        std::wstring sDest = dest.wstring();
        const OSTX_IMAGE_FORMAT eFormat =
            (ucControl & 0x20) ? (bBit7 ? OSTX_IMAGE_FORMAT_FITS : OSTX_IMAGE_FORMAT_TIFF) : OSTX_IMAGE_FORMAT_RAW;
        conv_info_t info{eFormat, nullptr, nullptr};
        const int iResult = algo.ConvertFile(file.Name(), &info, sDest.data());
        if (eFormat == OSTX_IMAGE_FORMAT_RAW && iResult == 0)
            CheckRawCopy(dest, pData + 1, uiSize - 1);
        break;
    }
    }
    CheckFitsFiles();
    ostxfuzz::ClearScratch();
    return 0;
}
