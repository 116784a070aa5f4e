// Writing a 4096 x 4096 16-bit plane with its metadata as FITS and as TIFF into
// /dev/shm, side by side with cfitsio and libtiff writing the same plane and with a
// plain write() of the same bytes. Counters: vs_cfitsio and vs_libtiff are our
// speed over theirs (above 1: ours is faster), vs_write our speed over write().
#include "algo/CFitsInterface.h"
#include "algo/CFrameMetaData.h"
#include "algo/CTiffMaker.h"

#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives a plane of 4096 * 4096 * 2 = 33554432 bytes.
constexpr uint32_t s_uiSide = 4096;
// A file system in memory, so that the figures show the cost of the writers and not that of a
// disk.
const std::string s_sDir = "/dev/shm/";

const std::vector<uint16_t>& Plane()
{
    static const std::vector<uint16_t> s_plane = [] {
        std::vector<uint16_t> v(size_t(s_uiSide) * s_uiSide);
        // Fills the plane with scattered but repeatable values, bits 16 to 31 of each product:
        // pixel 1 gets 40503 and pixel 2 gets 81006 - 65536 = 15470.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
        return v;
    }();
    return s_plane;
}

CFrameMetaData Meta()
{
    CFrameMetaData m;
    m.ReInitialize(true);
    m.SetPixelEndianFormat(true);
    // Goes with the 90 in LibtiffWrite, where 100000 / 90 gives about 1111 pixels per centimetre.
    m.m_uiHorizontalPixelSize = m.m_uiVerticalPixelSize = 90;
    return m;
}

// Wall time of one call of f; what f returns is ignored.
template <typename F>
double Seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void PlainWrite(const std::string& sPath, const void* p, size_t uiBytes)
{
    // Removing the old file first makes each round create a new one, as the other writers do.
    unlink(sPath.c_str());
    const int iFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A write that takes fewer bytes than asked also aborts, since its time would not be
    // comparable.
    if (iFd < 0 || write(iFd, p, uiBytes) != static_cast<ssize_t>(uiBytes))
        abort();
    close(iFd);
}

void CfitsioWrite(const std::string& sPath, const std::vector<uint16_t>& plane)
{
    fitsfile* pFits = nullptr;
    // cfitsio calls do nothing once the status is non-zero, so the single check after closing
    // covers them all.
    int iStatus = 0;
    long alAxes[2] = {s_uiSide, s_uiSide};
    // The leading "!" tells cfitsio to replace an existing file; without it the second iteration
    // would fail.
    fits_create_file(&pFits, ("!" + sPath).c_str(), &iStatus);
    fits_create_img(pFits, USHORT_IMG, 2, alAxes, &iStatus);
    fits_write_img(pFits, TUSHORT, 1, static_cast<LONGLONG>(plane.size()), const_cast<uint16_t*>(plane.data()),
                   &iStatus);
    fits_close_file(pFits, &iStatus);
    if (iStatus)
        abort();
}

void LibtiffWrite(const std::string& sPath, const std::vector<uint16_t>& plane)
{
    TIFF* t = TIFFOpen(sPath.c_str(), "w");
    if (!t)
        abort();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s_uiSide);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s_uiSide);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // Puts all rows into one strip, which is why the single write of strip 0 below stores the
    // whole plane.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s_uiSide);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100000.0f / 90);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100000.0f / 90);
    if (TIFFWriteEncodedStrip(t, 0, const_cast<uint16_t*>(plane.data()), plane.size() * 2) < 0)
        abort();
    TIFFClose(t);
}

void BM_FitsWrite(benchmark::State& state)
{
    const std::vector<uint16_t>& plane = Plane();
    CFrameMetaData meta = Meta();
    CFitsInterface fits;
    const std::string sOurs = s_sDir + "ostx_bench_ours.fits";
    const std::string sTheirs = s_sDir + "ostx_bench_cfitsio.fits";
    const std::string sPlain = s_sDir + "ostx_bench_plain.fits";
    // Two 2880-byte blocks, the pixels, and padding to a full block: 33554432 leaves a remainder
    // of 2432, so 448 bytes are added and the total is 33560640.
    const size_t uiBytes = 5760 + plane.size() * 2 + 2880 - (plane.size() * 2) % 2880;
    std::vector<uint8_t> reference(uiBytes, 0);
    double dblOurs = 0, dblTheirs = 0, dblPlain = 0;
    for (auto _ : state) {
        // The timed part includes removing the old file, as it does for the two other writers.
        const double dbl = Seconds([&] {
            unlink(sOurs.c_str());
            if (fits.CreateImageFile(sOurs, plane.data(), meta) != 0)
                abort();
        });
        state.SetIterationTime(dbl);
        dblOurs += dbl;
        // Measured in the same iteration but kept out of the reported time; it enters only the
        // ratios.
        dblTheirs += Seconds([&] { CfitsioWrite(sTheirs, plane); });
        dblPlain += Seconds([&] { PlainWrite(sPlain, reference.data(), reference.size()); });
    }
    // Their time over ours: 30 ms against 20 ms gives 1.5.
    state.counters["vs_cfitsio"] = dblTheirs / dblOurs;
    state.counters["vs_write"] = dblPlain / dblOurs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(uiBytes));
    // Files in /dev/shm occupy memory until they are removed.
    for (const std::string* p : {&sOurs, &sTheirs, &sPlain})
        unlink(p->c_str());
}

void BM_TiffWrite(benchmark::State& state)
{
    const std::vector<uint16_t>& plane = Plane();
    CFrameMetaData meta = Meta();
    CTiffMaker tiff;
    const std::string sOurs = s_sDir + "ostx_bench_ours.tif";
    const std::string sTheirs = s_sDir + "ostx_bench_libtiff.tif";
    const std::string sPlain = s_sDir + "ostx_bench_plain.tif";
    // 656 + 384 bytes beside the pixels, 33555472 in all.
    const size_t uiBytes = 656 + 384 + plane.size() * 2;
    std::vector<uint8_t> reference(uiBytes, 0);
    double dblOurs = 0, dblTheirs = 0, dblPlain = 0;
    for (auto _ : state) {
        const double dbl = Seconds([&] {
            unlink(sOurs.c_str());
            // Only negative results are failures here, whereas the FITS writer must return 0.
            if (tiff.CreateImageFile(sOurs, plane.data(), meta) < 0)
                abort();
        });
        state.SetIterationTime(dbl);
        dblOurs += dbl;
        dblTheirs += Seconds([&] {
            // LibtiffWrite does not remove an old file itself, so this is done here, within the
            // timing.
            unlink(sTheirs.c_str());
            LibtiffWrite(sTheirs, plane);
        });
        dblPlain += Seconds([&] { PlainWrite(sPlain, reference.data(), reference.size()); });
    }
    state.counters["vs_libtiff"] = dblTheirs / dblOurs;
    state.counters["vs_write"] = dblPlain / dblOurs;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(uiBytes));
    for (const std::string* p : {&sOurs, &sTheirs, &sPlain})
        unlink(p->c_str());
}

}  // namespace

// Both benchmarks set their iteration time themselves; without UseManualTime the time of all three
// writers would be reported.
BENCHMARK(BM_FitsWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
