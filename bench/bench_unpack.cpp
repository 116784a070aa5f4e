// Unpack speed of full-size synthesised frames, without and with statistics.
// Figures: GB/s of output planes, and vs_memcpy = our throughput divided by
// memcpy's for the same output bytes, timed alternately in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/CFrameFactory.h"
#include "algo/CFrameMetaData.h"
#include "bench/HistogramBound.h"
#include "emu/frames/CRawFrameSynth.h"

namespace {

// One packed frame with its parsed metadata, kept for the whole run. bDualGain decides whether a
// high plane is requested and doubles the output bytes.
struct SBenchFrame {
    std::vector<uint8_t> bytes;
    std::unique_ptr<CFrameMetaData> pMeta;
    uint64_t ullOutputBytes = 0;  // bytes of the planes the layout fills
    bool bDualGain = false;
};

// Sets what all layouts have in common; the sampling and quadrant flags are set by the caller on
// the result.
SSynthFrameDesc FrameDesc(uint32_t uiType, uint32_t uiWidth, uint32_t uiHeight, bool bHdr, uint32_t uiBits,
                          uint32_t uiPre, uint32_t uiPost)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = uiType;
    frameDesc.uiImageWidth = uiWidth;
    frameDesc.uiImageHeight = uiHeight;
    frameDesc.bHDR = bHdr;
    frameDesc.uiBitDepth = uiBits;
    frameDesc.uiPreRefPixels = uiPre;
    frameDesc.uiPostRefPixels = uiPost;
    return frameDesc;
}

// The map is built on the first call. That call comes from the initialiser of s_bRegistered,
// before main, and a function-local static is ready then whatever the order of initialisation. The
// keys are also the benchmark names, and StatisticsOf compares against them.
const std::map<std::string, SSynthFrameDesc>& FrameDescs()
{
    static const std::map<std::string, SSynthFrameDesc> s_frameDescs = [] {
        std::map<std::string, SSynthFrameDesc> frameDescs;
        frameDescs["GSense4040Hdr12"] = FrameDesc(OSTXDEV_GSENSE4040, 4096, 4096, true, 12, 0, 16);
        frameDescs["GSense6060Hdr12"] = FrameDesc(OSTXDEV_GSENSE6060, 6144, 6144, true, 12, 32, 24);
        SSynthFrameDesc cms = FrameDesc(OSTXDEV_GSENSE2020, 2048, 2048, false, 13, 0, 16);
        cms.bCorrelatedMultipleSample = true;
        frameDescs["GSense2020Cms13"] = cms;
        frameDescs["GSense400Hdr12"] = FrameDesc(OSTXDEV_GSENSE400, 2048, 2048, true, 12, 0, 16);
        frameDescs["IMX183Single16"] = FrameDesc(OSTXDEV_IMX183, 5496, 3672, false, 16, 0, 0);
        SSynthFrameDesc mirex = FrameDesc(OSTXDEV_MIREX_23084, 4096, 4096, false, 16, 50, 50);
        mirex.bQuadrantUL = mirex.bQuadrantUR = mirex.bQuadrantLL = mirex.bQuadrantLR = true;
        frameDescs["MirexFourQuadrant16"] = mirex;
        return frameDescs;
    }();
    return s_frameDescs;
}

// Synthesises a frame on first use and then returns the kept one. References stay valid as further
// frames are added, since a std::map does not move its elements. An unknown name makes at() throw.
const SBenchFrame& Frame(const std::string& name)
{
    static std::map<std::string, SBenchFrame> s_frames;
    auto it = s_frames.find(name);
    if (it != s_frames.end())
        return it->second;
    const SSynthFrameDesc& frameDesc = FrameDescs().at(name);
    CRawFrameSynth synth(frameDesc);
    std::vector<uint16_t> low, high;
    synth.FillScene(low, high);
    SBenchFrame frame;
    frame.bytes = synth.Build(low.data(), high.data());
    frame.pMeta = std::make_unique<CFrameMetaData>();
    frame.pMeta->Parse(frame.bytes.data(), unsigned(frame.bytes.size()));
    frame.bDualGain = synth.IsDualGain();
    // For the IMX183 only the image pixels count as output: 5496 * 3672 = 20181312 pixels, or
    // 40362624 bytes for one plane.
    const uint64_t ullPixels = frameDesc.uiDeviceType == OSTXDEV_IMX183
                                   ? uint64_t(frameDesc.uiImageWidth) * frameDesc.uiImageHeight
                                   : synth.PlanePixels();
    frame.ullOutputBytes = 2 * ullPixels * (frame.bDualGain ? 2 : 1);
    return s_frames.emplace(name, std::move(frame)).first->second;
}

void BM_Unpack(benchmark::State& state, const std::string& name, bool bStatistics)
{
    const SBenchFrame& frame = Frame(name);
    // A copy of its own, so that the cached frame stays unchanged. It is declared before pFrame,
    // which is given its address, and so outlives it.
    std::vector<uint8_t> source = frame.bytes;
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(*frame.pMeta, source.data(), source.size(), nullptr));
    unpacked_images_t images{};
    images.bLowImageRequest = true;
    images.bHighImageRequest = frame.bDualGain;
    // An untimed first unpack, which also shows whether the layout works at all; only 0 is
    // success. The struct starts with null plane pointers, and the planes found in it afterwards
    // are released with free at the end.
    if (!pFrame || pFrame->Unpack(&images) != 0) {
        state.SkipWithError("unpack failed");
        return;
    }
    // Comes after the first unpack, so statistics are switched on or off for the timed calls only.
    pFrame->EnableMergeStatistics(bStatistics);
    // Filling both buffers here keeps the cost of mapping their pages out of the first timed copy.
    std::vector<uint8_t> memcpySource(frame.ullOutputBytes, 1), memcpyTarget(frame.ullOutputBytes);

    using Clock = std::chrono::steady_clock;
    double dblUnpackSeconds = 0, dblMemcpySeconds = 0;
    for (auto _ : state) {
        // The copy runs right after each unpack, so that changes in clock speed or load affect
        // both sums alike.
        const auto start = Clock::now();
        const int iResult = pFrame->Unpack(&images);
        const auto middle = Clock::now();
        std::memcpy(memcpyTarget.data(), memcpySource.data(), memcpySource.size());
        benchmark::DoNotOptimize(memcpyTarget.data());
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        benchmark::DoNotOptimize(iResult);
        const double dblUnpack = std::chrono::duration<double>(middle - start).count();
        dblUnpackSeconds += dblUnpack;
        dblMemcpySeconds += std::chrono::duration<double>(end - middle).count();
        // Only the unpack counts as the iteration's time, which needs UseManualTime in the
        // registration.
        state.SetIterationTime(dblUnpack);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frame.ullOutputBytes));
    // Already a rate, so the Counter has no rate flag: 10 iterations of 40000000 bytes in 0.1 s
    // give 4 GB/s.
    state.counters["GBps"] =
        benchmark::Counter(double(state.iterations()) * double(frame.ullOutputBytes) / dblUnpackSeconds / 1e9);
    state.counters["vs_memcpy"] = dblMemcpySeconds / dblUnpackSeconds;
    // The high pointer is still null if no high plane was requested, and free ignores null.
    std::free(images.pLowImage);
    std::free(images.pHighImage);
}

// What bounds the "with statistics" cases (HistogramBound.h): the counted
// pixels' increments from the middle line of the unpacked low plane, with
// nothing else done, against the same memcpy as the unpack. Its vs_memcpy is the most an
// unpack with statistics can reach while every pixel is counted.
void BM_HistogramBound(benchmark::State& state, const std::string& name)
{
    const SBenchFrame& frame = Frame(name);
    std::vector<uint8_t> source = frame.bytes;
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(*frame.pMeta, source.data(), source.size(), nullptr));
    unpacked_images_t images{};
    images.bLowImageRequest = true;
    images.bHighImageRequest = frame.bDualGain;
    // Unpacked once, outside the timing, only to get real pixel values for the line counted below.
    if (!pFrame || pFrame->Unpack(&images) != 0) {
        state.SkipWithError("unpack failed");
        return;
    }
    unsigned int uiWidth = 0, uiHeight = 0, uiImagePixels = 0;
    frame.pMeta->GetFrameDimensionsBinned(uiWidth, uiHeight);
    frame.pMeta->GetImageSizePixelsBinned(uiImagePixels);
    // Mirex reads count the whole plane, the others the image pixels of each plane.
    const uint64_t ullCounted = name.rfind("Mirex", 0) == 0 ? uint64_t(uiWidth) * uiHeight
                                                            : uint64_t(uiImagePixels) * (frame.bDualGain ? 2 : 1);
    const std::vector<uint16_t> line(images.pLowImage + uint64_t(uiHeight / 2) * uiWidth,
                                     images.pLowImage + uint64_t(uiHeight / 2 + 1) * uiWidth);
    // One counter for each value a 16-bit pixel can have.
    std::vector<uint16_t> counts(65536);
    std::vector<uint8_t> memcpySource(frame.ullOutputBytes, 1), memcpyTarget(frame.ullOutputBytes);

    using Clock = std::chrono::steady_clock;
    double dblCountSeconds = 0, dblMemcpySeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The line is much shorter than ullCounted, which is the number of increments wanted and
        // not the length of the data.
        CountPixels(line.data(), line.size(), ullCounted, counts.data());
        const auto middle = Clock::now();
        std::memcpy(memcpyTarget.data(), memcpySource.data(), memcpySource.size());
        benchmark::DoNotOptimize(memcpyTarget.data());
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        const double dblCount = std::chrono::duration<double>(middle - start).count();
        dblCountSeconds += dblCount;
        dblMemcpySeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(dblCount);
    }
    // Per counted pixel, not per output pixel: 10 iterations of 1000000 pixels in 0.02 s give 2
    // ns.
    state.counters["ns_per_pixel"] = dblCountSeconds * 1e9 / (double(state.iterations()) * double(ullCounted));
    state.counters["vs_memcpy"] = dblMemcpySeconds / dblCountSeconds;
    std::free(images.pLowImage);
    std::free(images.pHighImage);
}

// Which cases a layout has: the 13-bit and the IMX183 unpacks gather no
// statistics (the IMX183 copy counts pixels only when a bias frame is
// subtracted), so a "with statistics" case would time the plain unpack
// again; the Mirex reads always gather them.
enum class EStatistics { Never, OnRequest, Always };

// The names must match the keys in FrameDescs. One that is not listed here falls under OnRequest
// and gets both cases.
EStatistics StatisticsOf(const std::string& name)
{
    if (name == "GSense2020Cms13" || name == "IMX183Single16")
        return EStatistics::Never;
    return name == "MirexFourQuadrant16" ? EStatistics::Always : EStatistics::OnRequest;
}

const bool s_bRegistered = [] {
    for (const auto& entry : FrameDescs())
        for (bool bStatistics : {false, true}) {
            const EStatistics eStatistics = StatisticsOf(entry.first);
            // Never skips the pass with statistics, Always the one without, and OnRequest skips
            // neither. A layout thus gets one or two Unpack cases.
            if (bStatistics ? eStatistics == EStatistics::Never : eStatistics == EStatistics::Always)
                continue;
            // The lambda captures by value because it runs long after this loop has ended and
            // bStatistics is gone.
            benchmark::RegisterBenchmark(
                ("Unpack/" + entry.first + (bStatistics ? "/stats" : "/plain")).c_str(),
                [name = entry.first, bStatistics](benchmark::State& state) { BM_Unpack(state, name, bStatistics); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            // Tied to the pass with statistics, so a layout gets its bound once, and only if it
            // has a case for the bound to apply to.
            if (bStatistics)
                benchmark::RegisterBenchmark(("HistogramBound/" + entry.first).c_str(), BM_HistogramBound, entry.first)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
