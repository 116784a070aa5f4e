// Emulated cameras opened through the OSTX entry points for the benchmarks,
// on USB or behind an emulated host adapter, with their frames ready at once.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "emu/adapter/EmuAdapterControl.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"

namespace bench {

using CClock = std::chrono::steady_clock;

struct SBenchCamera {
    int iId = -1;  // the emulated camera, or the adapter of a fibre camera
    int32_t iHandle = -1;
    uint32_t uiFrameSize = 0;      // 0 when the camera could not be opened
    double dblOpenSeconds = 1e30;  // the open, with every step of it
};

// A USB camera at super speed, or a fibre camera behind an adapter of the
// newer generation; full size unless bMini.
inline SBenchCamera OpenEmulated(const char* pszProfile, bool bFibre, bool bMini = false)
{
    ostxemu::RemoveAllAdapters();
    ostxemu::RemoveAllCameras();
    ostxemu::SetTruthPlanesKept(false);
    ostxemu::EmuCameraConfig config;
    config.strProfile = pszProfile;
    config.bMini = bMini;
    SBenchCamera camera;
    if (bFibre) {
        ostxemu::EmuAdapterConfig adapter;
        adapter.oCamera = config;
        camera.iId = ostxemu::AddAdapter(adapter);
    } else {
        config.eSpeed = ostxemu::EEmuSpeed::Super;
        camera.iId = ostxemu::AddCamera(config);
    }
    device_info_t info[4]{};
    uint32_t uiCount = 4;
    if (camera.iId < 0 || OSTXCam_GetCameraList(info, &uiCount) < 1)
        return camera;
    const CClock::time_point tOpen = CClock::now();
    if (OSTXCam_Open(&info[0], &camera.iHandle) < 0)
        return camera;
    camera.dblOpenSeconds = std::chrono::duration<double>(CClock::now() - tOpen).count();
    camera.uiFrameSize = static_cast<uint32_t>(std::max(OSTXFrame_ComputeFrameSize(camera.iHandle), 0));
    return camera;
}

inline void CloseEmulated(SBenchCamera& camera)
{
    OSTXFrame_CaptureAbort(camera.iHandle);
    OSTXCam_Close(camera.iHandle);
    ostxemu::RemoveAllAdapters();
    ostxemu::RemoveAllCameras();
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

// OSTXFrame_GetVideoFrame of a capturing camera, frame after frame;
// vs_memcpy is a memcpy of the same bytes over the receive.
inline void MeasureRawReceive(benchmark::State& state, const SBenchCamera& camera)
{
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
}

}  // namespace bench
