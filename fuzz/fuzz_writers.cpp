// The FITS and TIFF writers fed from decoded records: the input starts with a
// frame metadata record (any version); the bytes behind it are the pixels,
// repeated to the size the record gives. Both writers write into memory and
// into files; a file they report written has the size its format promises.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "algo/CFitsInterface.h"
#include "algo/CFrameMetaData.h"
#include "algo/CTiffMaker.h"
#include "fuzz/support/FuzzFiles.h"

namespace {

namespace fs = std::filesystem;

// Larger images only cost time: the writers work on them in fixed chunks.
constexpr uint64_t kMaxPixels = 1 << 16;

uint64_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const uintmax_t uiSize = fs::file_size(path, ec);
    return ec ? 0 : uiSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CFrameMetaData meta;
    if (meta.Parse(pData, static_cast<unsigned int>(uiSize)) != 0)
        return 0;
    unsigned int uiWidth = 0, uiHeight = 0;
    if (meta.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return 0;
    const uint64_t ullPixels = uint64_t(uiWidth) * uiHeight;
    if (ullPixels > kMaxPixels)
        return 0;
    const size_t uiRecord = std::min<size_t>(meta.m_uiMetadataLength, uiSize);
    static std::vector<uint16_t> s_pixels(kMaxPixels + CFitsInterface::s_uiHeaderSize);
    const uint8_t* pPixelBytes = pData + uiRecord;
    const size_t uiPixelBytes = uiSize - uiRecord;
    for (uint64_t i = 0; i < ullPixels; ++i)
        s_pixels[i] = uiPixelBytes
                          ? uint16_t(pPixelBytes[(2 * i) % uiPixelBytes] | pPixelBytes[(2 * i + 1) % uiPixelBytes] << 8)
                          : uint16_t(i);

    // In memory: the headers alone, and a FITS image behind its header.
    static std::vector<uint8_t> s_header(CFitsInterface::s_uiHeaderSize + 2 * kMaxPixels + 2);
    CFitsInterface fits;
    fits.DoWriteHeader(s_header.data(), CFitsInterface::s_uiHeaderSize, meta);
    CTiffMaker tiff;
    tiff.WriteHeader(s_header.data(), uint32_t(s_header.size()), meta, (uiSize & 1) != 0);
    uint16_t* pImage = reinterpret_cast<uint16_t*>(s_header.data());
    std::copy(s_pixels.begin(), s_pixels.begin() + ullPixels, pImage + CFitsInterface::s_uiHeaderSize / 2);
    fits.CreateImageBuffer(pImage, CFitsInterface::s_uiHeaderSize, uint32_t(ullPixels), meta, (uiSize & 2) != 0);

    // Files: whole or not at all.
    const fs::path fitsFile = ostxfuzz::ScratchDir() / "image.fit";
    const fs::path tiffFile = ostxfuzz::ScratchDir() / "image.tiff";
    if (fits.CreateImageFile(fitsFile.string(), s_pixels.data(), meta) == 0) {
        uint32_t uiHeader = 0, uiPadding = 0;
        CFitsInterface::ExtraBytes(ullPixels, 16, uiHeader, uiPadding);
        if (SizeOf(fitsFile) != CFitsInterface::s_uiHeaderSize + 2 * ullPixels + uiPadding ||
            SizeOf(fitsFile) % CFitsInterface::s_uiBlockSize != 0)
            __builtin_trap();
    }
    const int32_t iTiff = tiff.CreateImageFile(tiffFile.string(), s_pixels.data(), meta);
    if (iTiff >= 0 && SizeOf(tiffFile) != uint64_t(iTiff) + 2 * ullPixels)
        __builtin_trap();
    ostxfuzz::ClearScratch();
    return 0;
}
