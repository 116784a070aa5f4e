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

#include "emu/adapter/EmuAdapterControl.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"

namespace {

using CClock = std::chrono::steady_clock;

struct SFibreCamera {
    int iAdapter = -1;
    int32_t iHandle = -1;
    uint32_t uiFrameSize = 0;
    double dblOpenSeconds = 1e30;  // the open, with its data channel reset and identity reference load
};

SFibreCamera OpenCamera(const char* pszProfile, bool bMini)
{
    ostxemu::RemoveAllAdapters();
    ostxemu::RemoveAllCameras();
    ostxemu::SetTruthPlanesKept(false);
    ostxemu::EmuAdapterConfig config;
    config.oCamera = ostxemu::EmuCameraConfig();
    config.oCamera->strProfile = pszProfile;
    config.oCamera->bMini = bMini;
    SFibreCamera camera;
    camera.iAdapter = ostxemu::AddAdapter(config);
    device_info_t info[4]{};
    uint32_t uiCount = 4;
    if (camera.iAdapter < 0 || OSTXCam_GetCameraList(info, &uiCount) < 1)
        return camera;
    const CClock::time_point tOpen = CClock::now();
    if (OSTXCam_Open(&info[0], &camera.iHandle) < 0)
        return camera;
    camera.dblOpenSeconds = std::chrono::duration<double>(CClock::now() - tOpen).count();
    camera.uiFrameSize = static_cast<uint32_t>(std::max(OSTXFrame_ComputeFrameSize(camera.iHandle), 0));
    return camera;
}

SFibreCamera OpenFullSize(const char* pszProfile)
{
    return OpenCamera(pszProfile, false);
}

void Close(SFibreCamera& camera)
{
    OSTXFrame_CaptureAbort(camera.iHandle);
    OSTXCam_Close(camera.iHandle);
    ostxemu::RemoveAllAdapters();
}

// Seconds of the fastest of a few runs of the call.
template <class TCall>
double Fastest(TCall&& call, int iRuns = 5)
{
    double dblBest = 1e30;
    for (int i = 0; i < iRuns; ++i) {
        const CClock::time_point tStart = CClock::now();
        call();
        dblBest = std::min(dblBest, std::chrono::duration<double>(CClock::now() - tStart).count());
    }
    return dblBest;
}

void FibreRawReceive(benchmark::State& state, const char* pszProfile)
{
    SFibreCamera camera = OpenFullSize(pszProfile);
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    OSTXFrame_CaptureStart(camera.iHandle, 0);
    std::vector<uint8_t> vecFrame(camera.uiFrameSize), vecCopy(camera.uiFrameSize);
    const double dblMemcpy = Fastest([&] {
        std::memcpy(vecCopy.data(), vecFrame.data(), vecFrame.size());
        benchmark::DoNotOptimize(vecCopy.data());
    });
    const CClock::time_point tStart = CClock::now();
    for (auto _ : state) {
        uint32_t uiSize = camera.uiFrameSize;
        if (OSTXFrame_GetVideoFrame(camera.iHandle, vecFrame.data(), &uiSize, 0) != int32_t(camera.uiFrameSize)) {
            state.SkipWithError("frame not received");
            break;
        }
        benchmark::DoNotOptimize(vecFrame.data());
    }
    const double dblPerFrame = std::chrono::duration<double>(CClock::now() - tStart).count() /
                               double(std::max<int64_t>(state.iterations(), 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * camera.uiFrameSize);
    state.counters["frame_MB"] = camera.uiFrameSize / 1e6;
    state.counters["vs_memcpy"] = dblMemcpy / dblPerFrame;
    Close(camera);
}

void IdentityReferenceLoad(benchmark::State& state)
{
    SFibreCamera camera = OpenFullSize("GSENSE4040");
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
    state.counters["words_M"] = double(ostxemu::GetAdapterCounters(camera.iAdapter)->uReferenceWords) / 1e6;
    Close(camera);
    // The first load, at open, on a fresh adapter: the open of the full sensor
    // less that of a small one.
    auto fastestOpen = [](bool bMini) {
        double dblFastest = 1e30;
        for (int i = 0; i < 3; ++i) {
            SFibreCamera fresh = OpenCamera("GSENSE4040", bMini);
            dblFastest = std::min(dblFastest, fresh.dblOpenSeconds);
            Close(fresh);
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
