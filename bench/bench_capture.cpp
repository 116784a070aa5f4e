// Frames received through the OSTX entry points from emulated cameras whose
// frames are ready at once (time scale 0), full size:
//   RawReceive: OSTXFrame_GetVideoFrame; vs_memcpy is a memcpy of the same
//     bytes over the receive (goal: 0.8 or more).
//   ReceiveUnpackMerge: OSTXFrame_GetVideoFrameUnpacked into caller planes,
//     merged, with statistics; vs_alone is the unpack and merge of the same
//     frame alone over it (goal: 0.8 or more), large_allocs the plane-sized
//     allocations per frame (goal: 0).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/CAlgo.h"
#include "algo/CCameraNVMergeSettings.h"
#include "bench/BenchCamera.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"

// Allocations of at least a plane's size are counted; every other one passes.
namespace {
// Times how fast frames arrive through the public entry points and relates that to the bare work
// on the same amount of data. The malloc family is replaced for the whole process, so that
// allocations from a set size upwards can be counted; ReceiveUnpackMerge lowers that size only
// around its timed loop. Both benchmarks open a camera with OpenFullSize, take their reference
// time with Fastest, time the receiving loop with their own clock, and derive the counters from
// the two.
std::atomic<uint64_t> s_uiLargeAllocations{0};
// SIZE_MAX in effect switches the counting off. Both atomics are constant-initialized, so
// allocations made before main already find valid values.
std::atomic<size_t> s_uiLargeBytes{SIZE_MAX};

// Runs inside malloc itself, so it must not allocate, log or do anything else that could call back
// into the allocator. Relaxed order is enough, since the counter guards no other data.
void CountAllocation(size_t uiBytes)
{
    if (uiBytes >= s_uiLargeBytes.load(std::memory_order_relaxed))
        s_uiLargeAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
// The allocator functions of glibc under its own internal names; calling malloc from the
// replacements would recurse without end. Blocks still come from the glibc heap, so free needs no
// replacement. This ties the benchmark to glibc.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t uiBytes)
{
    CountAllocation(uiBytes);
    return __libc_malloc(uiBytes);
}
void* calloc(size_t uiCount, size_t uiBytes)
{
    // The product serves the count alone. __libc_calloc receives both factors and makes its own
    // overflow check.
    CountAllocation(uiCount * uiBytes);
    return __libc_calloc(uiCount, uiBytes);
}
void* realloc(void* p, size_t uiBytes)
{
    // Counted by the new size, even when the block can grow in place and no new memory is taken.
    CountAllocation(uiBytes);
    return __libc_realloc(p, uiBytes);
}
void* aligned_alloc(size_t uiAlignment, size_t uiBytes)
{
    CountAllocation(uiBytes);
    return __libc_memalign(uiAlignment, uiBytes);
}
int posix_memalign(void** pp, size_t uiAlignment, size_t uiBytes)
{
    CountAllocation(uiBytes);
    *pp = __libc_memalign(uiAlignment, uiBytes);
    // posix_memalign reports failure through its return value and not through errno.
    return *pp ? 0 : ENOMEM;
}
}

namespace {

using bench::CClock;
using bench::CloseEmulated;
using bench::Fastest;
using bench::SBenchCamera;

SBenchCamera OpenCapturing(const char* pszProfile)
{
    SBenchCamera camera = bench::OpenEmulated(pszProfile, false);
    if (camera.uiFrameSize != 0)
        OSTXFrame_CaptureStart(camera.iHandle, 0);
    return camera;
}

// Caller planes for every output, with room for any merge header.
struct SPlanes {
    explicit SPlanes(size_t uiPixels) : vecLow(uiPixels), vecHigh(uiPixels), vecMerged(uiPixels + 4096) {}
    // Makes a fresh request for each call, because the call also writes results into the
    // structure. The pointers lead into this object's vectors, which must outlive the request and
    // keep their size.
    unpacked_images_t Request()
    {
        unpacked_images_t images{};
        images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
        images.pLowImage = vecLow.data();
        // Buffer sizes are in bytes and the vectors hold 16-bit samples: 1000 pixels give 2000
        // bytes here and, with the 4096 extra samples, 10192 for the merged plane.
        images.uiLowBufferSize = vecLow.size() * 2;
        images.pHighImage = vecHigh.data();
        images.uiHighBufferSize = vecHigh.size() * 2;
        images.pMergedImage = vecMerged.data();
        images.uiMergedBufferSize = vecMerged.size() * 2;
        return images;
    }
    std::vector<uint16_t> vecLow, vecHigh, vecMerged;
    std::vector<double> vecHistogram = std::vector<double>(3 * 65535);
    unpacked_stats_t Stats()
    {
        unpacked_stats_t stats{};
        image_plane_stats_t* planes[3] = {&stats.lowStats, &stats.highStats, &stats.mergedStats};
        for (int i = 0; i < 3; ++i) {
            planes[i]->bStatsRequest = true;
            // The three histograms share one vector, starting at elements 0, 65535 and 131070, so
            // asking for statistics allocates nothing per frame.
            planes[i]->pHistogram = vecHistogram.data() + i * 65535;
            planes[i]->uiHistogramSize = 65535;
        }
        return stats;
    }
};

void RawReceive(benchmark::State& state, const char* pszProfile)
{
    SBenchCamera camera = OpenCapturing(pszProfile);
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    bench::MeasureRawReceive(state, camera);
    CloseEmulated(camera);
}

void ReceiveUnpackMerge(benchmark::State& state, const char* pszProfile)
{
    SBenchCamera camera = OpenCapturing(pszProfile);
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    std::vector<uint8_t> vecFrame(camera.uiFrameSize);
    uint32_t uiSize = camera.uiFrameSize;
    unpacked_images_t probe{};
    probe.bLowImageRequest = true;
    if (OSTXFrame_GetVideoFrameUnpacked(camera.iHandle, vecFrame.data(), &uiSize, 0, &probe, nullptr) != 0) {
        state.SkipWithError("frame not unpacked");
        CloseEmulated(camera);
        return;
    }
    SPlanes planes(probe.uiLowImageSize);
    OSTXFrame_FreeUnpackedBuffers(&probe);

    // The same frame, unpacked and merged alone by an algorithm object set up
    // as the camera's: its stored merge settings, neutral reference frames.
    CAlgo algo;
    CCameraNVMergeSettings settings;
    const std::vector<uint8_t> vecStorage = ostxemu::ReadStorage(camera.iId, 0, CCameraNVMergeSettings::s_uiMaxLength);
    settings.Initialize(vecStorage.data(), static_cast<unsigned>(vecStorage.size()));
    gain_type_info_t type{ostxemu::GetCameraInfo(camera.iId)->uDeviceType, false};
    algo.Initialize(type, &settings);
    const ostxemu::EmuCameraInfo info = *ostxemu::GetCameraInfo(camera.iId);
    ref_frames_t neutral{};
    neutral.uiWidth = info.uSensorWidth;
    neutral.uiHeight = info.uSensorHeight;
    algo.SetHWMergeReferenceFrames(&neutral, true);
    const double dblAlone = Fastest([&] {
        unpacked_images_t images = planes.Request();
        unpacked_stats_t stats = planes.Stats();
        algo.MergeImage(vecFrame.data(), uiSize, &images, &stats);
    });

    s_uiLargeAllocations = 0;
    s_uiLargeBytes = planes.vecLow.size() * 2;
    const CClock::time_point tStart = CClock::now();
    for (auto _ : state) {
        unpacked_images_t images = planes.Request();
        unpacked_stats_t stats = planes.Stats();
        uiSize = camera.uiFrameSize;
        if (OSTXFrame_GetVideoFrameUnpacked(camera.iHandle, vecFrame.data(), &uiSize, 0, &images, &stats) != 0) {
            state.SkipWithError("frame not unpacked");
            break;
        }
        benchmark::DoNotOptimize(planes.vecMerged.data());
    }
    const double dblPerFrame = std::chrono::duration<double>(CClock::now() - tStart).count() /
                               double(std::max<int64_t>(state.iterations(), 1));
    s_uiLargeBytes = SIZE_MAX;
    state.SetBytesProcessed(int64_t(state.iterations()) * camera.uiFrameSize);
    state.counters["vs_alone"] = dblAlone / dblPerFrame;
    state.counters["large_allocs"] =
        double(s_uiLargeAllocations.load()) / double(std::max<int64_t>(state.iterations(), 1));
    CloseEmulated(camera);
}

}  // namespace

// Wall time is used because the CPU time of the calling thread would leave out waiting and work
// done on other threads.
BENCHMARK_CAPTURE(RawReceive, GSENSE2020_HDR, "GSENSE2020")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawReceive, GSENSE4040_dual, "GSENSE4040")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawReceive, GSENSE6060_HDR, "GSENSE6060")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawReceive, IMX183, "IMX183")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReceiveUnpackMerge, GSENSE2020_HDR, "GSENSE2020")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReceiveUnpackMerge, GSENSE4040_dual, "GSENSE4040")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
