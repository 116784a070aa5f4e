// The reference for the conversion benchmark: reads a raw frame file once and,
// without unpacking anything, writes three 16-bit planes of the frame's size
// with cfitsio or libtiff, as a program that only writes files would. The
// planes are windows of the packed bytes behind the record, so no plane
// buffer is made.
//
//   reference_writer fits|tiff RAWFILE OUTBASE RECORDBYTES WIDTH HEIGHT
//
// writes OUTBASE_LOW, _HIGH and _MERGED with the extension .fit or .tiff.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool ReadFile(const char* pszPath, uint8_t*& pBytes, uint64_t& ullSize)
{
    const int iFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (iFd < 0 || fstat(iFd, &status) != 0)
        return false;
    ullSize = uint64_t(status.st_size);
    pBytes = static_cast<uint8_t*>(std::malloc(ullSize));
    uint64_t ullDone = 0;
    while (pBytes && ullDone < ullSize) {
        const ssize_t iRead = read(iFd, pBytes + ullDone, ullSize - ullDone);
        if (iRead <= 0)
            break;
        ullDone += uint64_t(iRead);
    }
    close(iFd);
    return pBytes && ullDone == ullSize;
}

bool WriteFits(const std::string& sPath, const uint16_t* pPixels, long lWidth, long lHeight)
{
    fitsfile* pFits = nullptr;
    int iStatus = 0;
    long alAxes[2] = {lWidth, lHeight};
    fits_create_file(&pFits, ("!" + sPath).c_str(), &iStatus);
    fits_create_img(pFits, USHORT_IMG, 2, alAxes, &iStatus);
    fits_write_img(pFits, TUSHORT, 1, LONGLONG(lWidth) * lHeight, const_cast<uint16_t*>(pPixels), &iStatus);
    fits_close_file(pFits, &iStatus);
    return iStatus == 0;
}

bool WriteTiff(const std::string& sPath, const uint16_t* pPixels, uint32_t uiWidth, uint32_t uiHeight)
{
    TIFF* pTiff = TIFFOpen(sPath.c_str(), "w");
    if (!pTiff)
        return false;
    TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, uiWidth);
    TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, uiHeight);
    TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, uiHeight);
    const tmsize_t iBytes = tmsize_t(uiWidth) * uiHeight * 2;
    const bool bWritten = TIFFWriteEncodedStrip(pTiff, 0, const_cast<uint16_t*>(pPixels), iBytes) == iBytes;
    TIFFClose(pTiff);
    return bWritten;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7)
        return 2;
    const std::string sFormat = argv[1];
    const uint64_t ullRecord = std::strtoull(argv[4], nullptr, 10);
    const uint32_t uiWidth = uint32_t(std::strtoul(argv[5], nullptr, 10));
    const uint32_t uiHeight = uint32_t(std::strtoul(argv[6], nullptr, 10));
    const uint64_t ullPixels = uint64_t(uiWidth) * uiHeight;
    uint8_t* pBytes = nullptr;
    uint64_t ullSize = 0;
    // Three windows of a plane each, spread over the packed bytes.
    if (!ReadFile(argv[2], pBytes, ullSize) || ullSize < ullRecord + 2 * ullPixels)
        return 1;
    const uint64_t ullSpare = (ullSize - ullRecord) / 2 - ullPixels;
    const uint16_t* pWords = reinterpret_cast<const uint16_t*>(pBytes + ullRecord);
    const char* apszSuffix[] = {"_LOW", "_HIGH", "_MERGED"};
    for (int i = 0; i < 3; ++i) {
        const uint16_t* pPlane = pWords + ullSpare * i / 2;
        const std::string sPath = std::string(argv[3]) + apszSuffix[i] + (sFormat == "fits" ? ".fit" : ".tiff");
        if (!(sFormat == "fits" ? WriteFits(sPath, pPlane, uiWidth, uiHeight)
                                : WriteTiff(sPath, pPlane, uiWidth, uiHeight)))
            return 1;
    }
    std::free(pBytes);
    return 0;
}
