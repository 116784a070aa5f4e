// Helpers of the FITS and TIFF writer tests, and of the conversions that write
// those files: test images, running the independent command-line readers.
#pragma once

#include "algo/CFrameMetaData.h"
#include "emu/frames/CMetaRecordEncoder.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace writertest {

// Pixel (x, y) of a w x h test image; covers 0, 32767, 32768 and 65535.
inline uint16_t TestPixel(uint32_t x, uint32_t y, uint32_t w)
{
    const uint32_t i = y * w + x;
    switch (i) {
    case 0: return 0;
    case 1: return 32767;
    case 2: return 32768;
    case 3: return 65535;
    default: return static_cast<uint16_t>(x * 7 + y * 131 + (i >> 3));
    }
}

inline std::vector<uint16_t> TestImage(uint32_t w, uint32_t h)
{
    std::vector<uint16_t> v(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            v[size_t(y) * w + x] = TestPixel(x, y, w);
    return v;
}

// Metadata of a w x h frame with GPS and a model text that needs quoting in FITS.
inline CFrameMetaData TestMeta(uint32_t uiVersion, uint32_t w, uint32_t h)
{
    CMetaRecordEncoder e;
    e.m_uiVersion = uiVersion;
    e.m_sCameraModel = "VORTAN VT4040 'lab'";
    e.m_uiImageStopColumn = w - 1;
    e.m_uiImageStopRow = h - 1;
    e.m_uiLatitude = CMetaRecordEncoder::GpsWord(48.25);
    e.m_uiLongitude = CMetaRecordEncoder::GpsWord(-11.5);
    e.m_uiHorizontalPixelSize = 55;
    e.m_uiVerticalPixelSize = 65;
    e.m_uiFrameNumber = 4242;
    e.m_ucControlBlock = CMetaRecordEncoder::s_ucPixelOrderedImage;
    const std::vector<uint8_t> bytes = e.Encode();
    CFrameMetaData m;
    m.Parse(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return m;
}

struct SCommandResult {
    int iExit;
    std::string sOutput;  // standard output and standard error
};

inline SCommandResult RunCommand(const std::string& sCommand)
{
    SCommandResult r{-1, {}};
    FILE* p = popen((sCommand + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char sz[4096];
    size_t n = 0;
    while ((n = fread(sz, 1, sizeof(sz), p)) > 0)
        r.sOutput.append(sz, n);
    const int iStatus = pclose(p);
    r.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return r;
}

inline std::vector<uint8_t> ReadFile(const std::string& sPath)
{
    std::vector<uint8_t> v;
    if (FILE* f = fopen(sPath.c_str(), "rb")) {
        uint8_t sz[65536];
        size_t n = 0;
        while ((n = fread(sz, 1, sizeof(sz), f)) > 0)
            v.insert(v.end(), sz, sz + n);
        fclose(f);
    }
    return v;
}

// Runs write() with the process's file size limit at ullBytes, so that a
// larger file comes out short; returns write()'s result.
template <class TWrite>
int32_t WithFileSizeLimit(rlim_t ullBytes, TWrite&& write)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = ullBytes;
    setrlimit(RLIMIT_FSIZE, &lim);
    const int32_t iResult = write();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    return iResult;
}

// Debian's interpreter, which sees the Debian Python packages.
constexpr const char* s_pszPython = "/usr/bin/python3";

}  // namespace writertest
