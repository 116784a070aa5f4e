// Fibre cameras through the OSTX entry points, against an emulated host
// adapter of the newer generation whose camera's frames are ready at once
// (time scale 0), full size:
//   FibreRawReceive: OSTXFrame_GetVideoFrame over the adapter's DMA reads;
//     vs_memcpy is a memcpy of the same bytes over the receive (goal: 0.7 or
//     more).
//   IdentityReferenceLoad: the identity reference frames of a 4096 x 4096
//     sensor loaded through the reference FIFO, as every open does; load_ms is
//     the fastest load (goal: 50 or less); at_open_ms the first load on a
//     fresh adapter, as the difference between the opens of a full-size and
//     a small camera.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/BenchCamera.h"
#include "emu/adapter/EmuAdapterControl.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"

namespace {

using bench::CClock;
using bench::CloseEmulated;
using bench::Fastest;
using bench::SBenchCamera;

void FibreRawReceive(benchmark::State& state, const char* pszProfile)
{
    SBenchCamera camera = bench::OpenEmulated(pszProfile, true);
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    OSTXFrame_CaptureStart(camera.iHandle, 0);
    bench::MeasureRawReceive(state, camera);
    CloseEmulated(camera);
}

void IdentityReferenceLoad(benchmark::State& state)
{
    SBenchCamera camera = bench::OpenEmulated("GSENSE4040", true);
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    ref_frames_t identity{4096, 4096, nullptr, nullptr, nullptr, nullptr};
    double dblBest = 1e30;
    for (auto _ : state) {
        const CClock::time_point tStart = CClock::now();
        if (OSTXAlgo_SetHardwareMergeReferenceFrames(camera.iHandle, &identity) != 0) {
            state.SkipWithError("reference frames not loaded");
            break;
        }
        dblBest = std::min(dblBest, std::chrono::duration<double>(CClock::now() - tStart).count());
    }
    state.counters["load_ms"] = dblBest * 1e3;
    state.counters["words_M"] = double(ostxemu::GetAdapterCounters(camera.iId)->uReferenceWords) / 1e6;
    CloseEmulated(camera);
    // The first load, at open, on a fresh adapter: the open of the full sensor
    // less that of a small one.
    auto fastestOpen = [](bool bMini) {
        double dblFastest = 1e30;
        for (int i = 0; i < 3; ++i) {
            SBenchCamera fresh = bench::OpenEmulated("GSENSE4040", true, bMini);
            dblFastest = std::min(dblFastest, fresh.dblOpenSeconds);
            CloseEmulated(fresh);
        }
        return dblFastest;
    };
    state.counters["at_open_ms"] = (fastestOpen(false) - fastestOpen(true)) * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(FibreRawReceive, GSENSE4040, "GSENSE4040")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FibreRawReceive, GSENSE2020, "GSENSE2020")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IdentityReferenceLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
