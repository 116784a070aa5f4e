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
#include "emu/frames/CRawFrameSynth.h"

namespace {

struct SBenchFrame {
    std::vector<uint8_t> bytes;
    std::unique_ptr<CFrameMetaData> pMeta;
    uint64_t ullOutputBytes = 0;  // bytes of the planes the layout fills
    bool bDualGain = false;
};

SSynthFrameSpec Spec(uint32_t uiType, uint32_t uiWidth, uint32_t uiHeight, bool bHdr, uint32_t uiBits, uint32_t uiPre,
                     uint32_t uiPost)
{
    SSynthFrameSpec spec;
    spec.uiDeviceType = uiType;
    spec.uiImageWidth = uiWidth;
    spec.uiImageHeight = uiHeight;
    spec.bHDR = bHdr;
    spec.uiBitDepth = uiBits;
    spec.uiPreRefPixels = uiPre;
    spec.uiPostRefPixels = uiPost;
    return spec;
}

const std::map<std::string, SSynthFrameSpec>& Specs()
{
    static const std::map<std::string, SSynthFrameSpec> s_specs = [] {
        std::map<std::string, SSynthFrameSpec> specs;
        specs["GSense4040Hdr12"] = Spec(OSTXDEV_GSENSE4040, 4096, 4096, true, 12, 0, 16);
        specs["GSense6060Hdr12"] = Spec(OSTXDEV_GSENSE6060, 6144, 6144, true, 12, 32, 24);
        SSynthFrameSpec cms = Spec(OSTXDEV_GSENSE2020, 2048, 2048, false, 13, 0, 16);
        cms.bCorrelatedMultipleSample = true;
        specs["GSense2020Cms13"] = cms;
        specs["GSense400Hdr12"] = Spec(OSTXDEV_GSENSE400, 2048, 2048, true, 12, 0, 16);
        specs["IMX183Single16"] = Spec(OSTXDEV_IMX183, 5496, 3672, false, 16, 0, 0);
        SSynthFrameSpec mirex = Spec(OSTXDEV_MIREX_23084, 4096, 4096, false, 16, 50, 50);
        mirex.bQuadrantUL = mirex.bQuadrantUR = mirex.bQuadrantLL = mirex.bQuadrantLR = true;
        specs["MirexFourQuadrant16"] = mirex;
        return specs;
    }();
    return s_specs;
}

const SBenchFrame& Frame(const std::string& name)
{
    static std::map<std::string, SBenchFrame> s_frames;
    auto it = s_frames.find(name);
    if (it != s_frames.end())
        return it->second;
    const SSynthFrameSpec& spec = Specs().at(name);
    CRawFrameSynth synth(spec);
    std::vector<uint16_t> low, high;
    synth.FillScene(low, high);
    SBenchFrame frame;
    frame.bytes = synth.Build(low.data(), high.data());
    frame.pMeta = std::make_unique<CFrameMetaData>();
    frame.pMeta->Parse(frame.bytes.data(), unsigned(frame.bytes.size()));
    frame.bDualGain = synth.IsDualGain();
    const uint64_t ullPixels =
        spec.uiDeviceType == OSTXDEV_IMX183 ? uint64_t(spec.uiImageWidth) * spec.uiImageHeight : synth.PlanePixels();
    frame.ullOutputBytes = 2 * ullPixels * (frame.bDualGain ? 2 : 1);
    return s_frames.emplace(name, std::move(frame)).first->second;
}

void BM_Unpack(benchmark::State& state, const std::string& name, bool bStatistics)
{
    const SBenchFrame& frame = Frame(name);
    std::vector<uint8_t> source = frame.bytes;
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(*frame.pMeta, source.data(), source.size(), nullptr));
    unpacked_images_t images{};
    images.bLowImageRequest = true;
    images.bHighImageRequest = frame.bDualGain;
    if (!pFrame || pFrame->Unpack(&images) != 0) {
        state.SkipWithError("unpack failed");
        return;
    }
    pFrame->EnableMergeStatistics(bStatistics);
    std::vector<uint8_t> memcpySource(frame.ullOutputBytes, 1), memcpyTarget(frame.ullOutputBytes);

    using Clock = std::chrono::steady_clock;
    double dblUnpackSeconds = 0, dblMemcpySeconds = 0;
    for (auto _ : state) {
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
        state.SetIterationTime(dblUnpack);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frame.ullOutputBytes));
    state.counters["GBps"] =
        benchmark::Counter(double(state.iterations()) * double(frame.ullOutputBytes) / dblUnpackSeconds / 1e9);
    state.counters["vs_memcpy"] = dblMemcpySeconds / dblUnpackSeconds;
    std::free(images.pLowImage);
    std::free(images.pHighImage);
}

const bool s_bRegistered = [] {
    for (const auto& entry : Specs())
        for (bool bStatistics : {false, true})
            benchmark::RegisterBenchmark(
                ("Unpack/" + entry.first + (bStatistics ? "/stats" : "/plain")).c_str(),
                [name = entry.first, bStatistics](benchmark::State& state) { BM_Unpack(state, name, bStatistics); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
