// Frame delivery of the emulated camera through libusb_bulk_transfer: full-size frames
// must come faster than the SDK can take them, so that SDK benchmarks measure the SDK.
// At time scale 0 a frame is ready whenever the host asks; each benchmark reports its
// speed as a fraction of a plain memcpy of the same bytes (vs_memcpy, the goal is 0.9).
#include "emu/control/EmuControl.h"

#include <libusb.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds a memcpy of uBytes takes at best, into a buffer already in use.
double MemcpySeconds(size_t uBytes)
{
    std::vector<uint8_t> vecFrom(uBytes, 0x5A), vecTo(uBytes, 0);
    double dblBest = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto tStart = std::chrono::steady_clock::now();
        std::memcpy(vecTo.data(), vecFrom.data(), uBytes);
        benchmark::DoNotOptimize(vecTo.data());
        benchmark::ClobberMemory();
        dblBest = std::min(dblBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count());
    }
    return dblBest;
}

void WriteFpga(libusb_device_handle* pHandle, uint8_t uReg, uint32_t uValue)
{
    unsigned char aCmd[6] = {0x62,           uReg, uint8_t(uValue >> 24), uint8_t(uValue >> 16), uint8_t(uValue >> 8),
                             uint8_t(uValue)};
    int iSent = 0;
    libusb_bulk_transfer(pHandle, 0x01, aCmd, 6, &iSent, 1000);
}

void FullSizeFrames(benchmark::State& state, const char* szProfile)
{
    ostxemu::RemoveAllCameras();
    ostxemu::EmuCameraConfig config;
    config.strProfile = szProfile;
    config.bMini = false;
    config.eSpeed = ostxemu::EEmuSpeed::Super;
    const int iId = ostxemu::AddCamera(config);
    const uint32_t uPadded = (*ostxemu::ComputeFrameBytes(iId) + 15) / 16 * 16;
    libusb_context* pCtx = nullptr;
    libusb_init(&pCtx);
    libusb_device** ppList = nullptr;
    libusb_get_device_list(pCtx, &ppList);
    libusb_device_handle* pHandle = nullptr;
    libusb_open(ppList[0], &pHandle);
    libusb_claim_interface(pHandle, 0);
    WriteFpga(pHandle, 14, 0);  // continuous, burst mode on
    WriteFpga(pHandle, 9, 1);
    std::vector<uint8_t> vecBuffer(uPadded);
    const double dblMemcpy = MemcpySeconds(uPadded);
    const auto tStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int iGot = 0;
        int iResult = libusb_bulk_transfer(pHandle, 0x82, vecBuffer.data(), int(uPadded), &iGot, 1000);
        if (iResult == 0 && iGot == 0) {
            // the zero-length packet of a frame that ended on a packet boundary
            iResult = libusb_bulk_transfer(pHandle, 0x82, vecBuffer.data(), int(uPadded), &iGot, 1000);
        }
        if (iResult != 0 || iGot != int(uPadded)) {
            state.SkipWithError("frame not received");
            break;
        }
        benchmark::DoNotOptimize(vecBuffer.data());
    }
    const double dblPerFrame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count() / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * uPadded);
    state.counters["frame_MB"] = double(uPadded) / 1e6;
    state.counters["vs_memcpy"] = dblMemcpy / dblPerFrame;
    WriteFpga(pHandle, 9, 0);
    libusb_release_interface(pHandle, 0);
    libusb_close(pHandle);
    libusb_free_device_list(ppList, 1);
    libusb_exit(pCtx);
    ostxemu::RemoveAllCameras();
}

}  // namespace

BENCHMARK_CAPTURE(FullSizeFrames, GSENSE2020_HDR, "GSENSE2020")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeFrames, GSENSE4040_dual, "GSENSE4040")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeFrames, GSENSE6060_HDR, "GSENSE6060")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeFrames, IMX183, "IMX183")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullSizeFrames, MIREX, "MIREX")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
