// Streaming to disk from emulated full-size cameras whose frames are ready at
// once (time scale 0), into /dev/shm and into the build folder's filesystem:
//   Stream: through the Stream entry points, camera to files; vs_write is its
//     written bytes per second over a plain sequential write() of the same
//     bytes in files of the same size to the same filesystem (goal: 0.9 or
//     more where the disk, not the camera, is the slower side), lost the
//     accepted frames not written (goal: 0).
//   DriveWriter: the drive writer and its four disk writers alone, fed from a
//     stream buffer pool; vs_write as above.
//   StreamerWaiting: the process's CPU use while the streamer waits for a
//     frame that is seconds away (goal: below 0.1 of one core).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCamera.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"
#include "streaming/CDriveWriter.h"
#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"

namespace {

namespace fs = std::filesystem;
using bench::CClock;

constexpr uint32_t s_uiFrames = 24;

// A fresh folder below the base, removed with its files at the end.
class CBenchDir {
public:
    explicit CBenchDir(const fs::path& base)
    {
        std::string strTemplate = (base / "ostx_bench_XXXXXX").string();
        if (mkdtemp(strTemplate.data()) != nullptr)
            m_path = strTemplate;
    }
    ~CBenchDir()
    {
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

fs::path Base(bool bShm)
{
    return bShm ? fs::path("/dev/shm") : fs::current_path();
}

// Seconds of a plain sequential write() of uiFiles files of uiBytes each.
double PlainWriteSeconds(const fs::path& base, uint32_t uiFiles, uint32_t uiBytes)
{
    CBenchDir dir(base);
    std::vector<uint8_t> vecBytes(uiBytes, 0x5A);
    const CClock::time_point tStart = CClock::now();
    for (uint32_t i = 0; i < uiFiles; ++i) {
        const std::string strPath = (dir.Path() / ("w_" + std::to_string(i))).string();
        const int iFile = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        size_t uiDone = 0;
        while (iFile >= 0 && uiDone < uiBytes) {
            const ssize_t iWritten = write(iFile, vecBytes.data() + uiDone, uiBytes - uiDone);
            if (iWritten <= 0)
                break;
            uiDone += size_t(iWritten);
        }
        if (iFile >= 0)
            close(iFile);
    }
    return std::chrono::duration<double>(CClock::now() - tStart).count();
}

using bench::SBenchCamera;

uint32_t Aligned(uint32_t uiBytes)
{
    return (uiBytes + 15) / 16 * 16;
}

void Stream(benchmark::State& state, const char* pszProfile, bool bShm)
{
    SBenchCamera camera = bench::OpenEmulated(pszProfile, false);
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    const uint32_t uiFileBytes = Aligned(camera.uiFrameSize);
    double dblStreamSeconds = 0;
    uint64_t uiLost = 0;
    uint64_t uiWritten = 0;
    for (auto _ : state) {
        CBenchDir root(Base(bShm));
        if (OSTXFrame_StreamInitialize(camera.iHandle, camera.uiFrameSize, root.Path().wstring().c_str(), L"b") != 0) {
            state.SkipWithError("no stream set-up");
            break;
        }
        const CClock::time_point tStart = CClock::now();
        OSTXFrame_StreamStart(camera.iHandle, s_uiFrames, 0);
        ostx_stream_stats_t stats{};
        do {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            OSTXFrame_StreamGetStatistics(camera.iHandle, &stats);
        } while (stats.iStatus == 1 && stats.uiFramesEnqueued < s_uiFrames);
        OSTXFrame_StreamStop(camera.iHandle);
        dblStreamSeconds += std::chrono::duration<double>(CClock::now() - tStart).count();
        OSTXFrame_StreamGetStatistics(camera.iHandle, &stats);
        uiLost += stats.uiFramesEnqueued - stats.uiFilesWritten;
        uiWritten += stats.uiFilesWritten;
        OSTXFrame_StreamDeinitialize(camera.iHandle);
    }
    // The same bytes, in files of the same size.
    const auto uiFiles = static_cast<uint32_t>(std::max<uint64_t>(uiWritten, 1));
    const double dblWriteSeconds = PlainWriteSeconds(Base(bShm), uiFiles, uiFileBytes);
    const double dblStreamRate = double(uiWritten) * uiFileBytes / std::max(dblStreamSeconds, 1e-9);
    const double dblWriteRate = double(uiFiles) * uiFileBytes / std::max(dblWriteSeconds, 1e-9);
    state.SetBytesProcessed(int64_t(uiWritten * uiFileBytes));
    state.counters["frame_MB"] = uiFileBytes / 1e6;
    state.counters["stream_MBps"] = dblStreamRate / 1e6;
    state.counters["write_MBps"] = dblWriteRate / 1e6;
    state.counters["vs_write"] = dblStreamRate / dblWriteRate;
    state.counters["lost"] = double(uiLost);
    bench::CloseEmulated(camera);
}

void DriveWriter(benchmark::State& state, uint32_t uiFrameBytes, bool bShm)
{
    CStreamBufferPool pool;
    if (pool.allocate(uiFrameBytes, 8) != 0) {
        state.SkipWithError("no pool");
        return;
    }
    for (uint32_t i = 0; i < 8; ++i)
        std::fill_n(pool.getRawBufferPointer(i), pool.GetAlignedSize(), uint8_t(i));
    double dblSeconds = 0;
    uint64_t uiWritten = 0;
    for (auto _ : state) {
        CBenchDir root(Base(bShm));
        CDriveWriter writer;
        if (writer.Initialize(root.Path().wstring(), L"b", L"rcd", &pool) != 0 || writer.startWriting() != 0) {
            state.SkipWithError("no drive writer");
            break;
        }
        const CClock::time_point tStart = CClock::now();
        for (uint32_t uiFrame = 0; uiFrame < s_uiFrames;) {
            CStreamBuffer* pBuffer = pool.getBuffer();
            if (pBuffer == nullptr) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            pBuffer->m_uiFrameNumber = uiFrame++;
            if (writer.enqueue(pBuffer) != 0)
                pool.putBuffer(pBuffer, false);
        }
        writer.stopWriting();
        dblSeconds += std::chrono::duration<double>(CClock::now() - tStart).count();
        stream_stats_t stats;
        writer.getStreamStats(stats);
        uiWritten += stats.uiFilesWritten;
    }
    const uint32_t uiFileBytes = pool.GetAlignedSize();
    const auto uiFiles = static_cast<uint32_t>(std::max<uint64_t>(uiWritten, 1));
    const double dblWriteSeconds = PlainWriteSeconds(Base(bShm), uiFiles, uiFileBytes);
    const double dblRate = double(uiWritten) * uiFileBytes / std::max(dblSeconds, 1e-9);
    const double dblWriteRate = double(uiFiles) * uiFileBytes / std::max(dblWriteSeconds, 1e-9);
    state.SetBytesProcessed(int64_t(uiWritten * uiFileBytes));
    state.counters["writer_MBps"] = dblRate / 1e6;
    state.counters["write_MBps"] = dblWriteRate / 1e6;
    state.counters["vs_write"] = dblRate / dblWriteRate;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void StreamerWaiting(benchmark::State& state)
{
    const ostxemu::EmuCameraConfig config;
    SBenchCamera camera = bench::OpenEmulated(config.strProfile.c_str(), false, config.bMini);
    ostxemu::SetTimeScale(1.0);  // after the emulator's reset, which restores frames at once
    if (camera.uiFrameSize == 0) {
        state.SkipWithError("no camera");
        return;
    }
    // The first frame is ten seconds of exposure away.
    OSTXCtrl_SetExposure(camera.iHandle, 10'000'000'000ULL, 0, false);
    CBenchDir root(fs::path("/dev/shm"));
    OSTXFrame_StreamInitialize(camera.iHandle, camera.uiFrameSize, root.Path().wstring().c_str(), L"w");
    OSTXFrame_StreamStart(camera.iHandle, 0, 0);
    double dblShare = 0;
    for (auto _ : state) {
        const double dblCpuStart = ProcessCpuSeconds();
        const CClock::time_point tStart = CClock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double dblWall = std::chrono::duration<double>(CClock::now() - tStart).count();
        dblShare = (ProcessCpuSeconds() - dblCpuStart) / dblWall;
    }
    state.counters["cpu_share"] = dblShare;
    OSTXFrame_StreamStop(camera.iHandle);
    OSTXFrame_StreamDeinitialize(camera.iHandle);
    bench::CloseEmulated(camera);
    ostxemu::SetTimeScale(0.0);
}

}  // namespace

BENCHMARK_CAPTURE(Stream, G4040_shm, "GSENSE4040", true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Stream, G4040_build_fs, "GSENSE4040", false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DriveWriter, 32MB_shm, 32u << 20, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DriveWriter, 32MB_build_fs, 32u << 20, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StreamerWaiting)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
