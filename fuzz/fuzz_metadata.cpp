// Frame metadata parser on arbitrary bytes, from memory and from a file, followed
// by everything that reads the decoded fields.
#include "algo/CFrameMetaData.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// Calls the getters whatever Parse returned, so they also run on a record whose parse failed. The
// out buffer is reused: it takes the raw metadata, then the binary form that the second parse
// reads, then the raw metadata of the file's record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CFrameMetaData meta;
    meta.Parse(pData, static_cast<unsigned int>(uiSize));

    unsigned int a = 0, b = 0;
    uint64_t ull = 0;
    meta.GetDeviceType(a);
    meta.GetFrameDimensionsBinned(a, b);
    meta.GetFrameSizePixels(a);
    meta.GetFrameSizePixelsBinned(a);
    meta.GetImageSizeBytes(ull);
    meta.GetImageSizeBytes(a);
    meta.GetRefPixelsBinned(a, b);
    meta.GetRefRowsBinned(a, b);
    meta.GetLowGainValue();
    meta.GetHighGainValue();
    meta.GetGPSLatitude();
    char szDate[32];
    meta.GetCaptureDate(szDate, sizeof(szDate));
    meta.TimeMetaToString2(szDate, sizeof(szDate));
    std::vector<uint8_t> out(1024);
    meta.GetRawMetaData(out.data(), static_cast<unsigned int>(out.size()));
    // Lengths of 0 to 1023: an input of 1500 bytes asks for 476, one of 1024 for 0.
    meta.GetRawMetaData(out.data(), static_cast<unsigned int>(uiSize % 1024));
    meta.Binarize(out.data(), CFrameMetaData::GetBinarizeSize());

    // The re-encoded record parses again.
    CFrameMetaData again;
    again.Parse(out.data(), CFrameMetaData::GetBinarizeSize());

    // Read mode leaves the input unwritten, as the const_cast requires; a null stream skips the
    // file parse.
    if (FILE* f = fmemopen(const_cast<uint8_t*>(pData), uiSize, "rb")) {
        CFrameMetaData fromFile;
        fromFile.Parse(f);
        fromFile.GetRawMetaData(out.data(), static_cast<unsigned int>(out.size()));
        fclose(f);
    }
    return 0;
}
