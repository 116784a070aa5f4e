// `ostx convert` of a full-size HDR raw file (a GSENSE4040 frame) into three
// FITS or TIFF files, against a program that reads the same raw file once
// and, without unpacking, writes three planes of the same size with cfitsio
// or libtiff (reference_writer). Both run as whole processes, alternately,
// writing into one folder in /dev/shm. Counters: vs_cfitsio / vs_libtiff is
// the reference's time over ours (above 1: ours is faster); the minor page
// faults and peak memory of each process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emu/frames/CRawFrameSynth.h"
#include "ostrix.h"

// Races two converter programs on the same synthetic raw file and reports their time, page faults
// and peak memory. Control starts in main, which creates the folder, has MakeRawFile write the
// frame and only then runs the benchmarks. BM_Convert starts each program through Run, which times
// it and collects its resource usage, and empties the folder of outputs in between. The object
// behind RawFile() carries the paths and plane sizes from main to the benchmarks, so it must be
// filled first.
extern char** environ;

namespace {

// main sets the folder; MakeRawFile sets the rest, and needs the folder to build the path.
struct SRawFile {
    std::string sFolder;
    std::string sPath;
    uint32_t uiRecordBytes = 0;
    uint32_t uiWidth = 0, uiHeight = 0;
};

SRawFile& RawFile()
{
    static SRawFile s_raw;
    return s_raw;
}

// The frame is made in a child process: a child's peak memory counts its
// parent's peak at the time it was started, so this process stays small.
bool MakeRawFile(SRawFile& raw)
{
    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = OSTXDEV_GSENSE4040;
    frameDesc.uiImageWidth = frameDesc.uiImageHeight = 4096;
    frameDesc.bHDR = true;
    frameDesc.uiBitDepth = 12;
    frameDesc.uiPostRefPixels = 16;
    const CRawFrameSynth synth(frameDesc);
    // The sizes are computed before the fork, since values stored by the child would not reach
    // this process. They come from the synthesizer, as the stored planes need not match the 4096
    // set above.
    raw.uiRecordBytes = uint32_t(synth.MetaRecord().Encode().size());
    raw.uiWidth = synth.PlaneWidth();
    raw.uiHeight = synth.PlaneHeight();
    raw.sPath = raw.sFolder + "/frame.raw";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<uint16_t> low, high;
        synth.FillScene(low, high);
        const std::vector<uint8_t> bytes = synth.Build(low.data(), high.data());
        std::ofstream file(raw.sPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        _exit(file ? 0 : 1);
    }
    int iStatus = 0;
    // The test for a positive pid comes first: after a failed fork, waitpid with -1 would wait for
    // any child. A child killed by a signal counts as a failure too.
    return pid > 0 && waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

// bOk stays false unless the program was started, waited for and ended with exit code 0.
struct SRun {
    double dblSeconds = 0;
    rusage usage{};
    bool bOk = false;
};

SRun Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // posix_spawn wants non-const pointers. They borrow the strings in args, which stay alive
    // until the process has been waited for.
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the program's standard output to /dev/null, so it does not mix with the benchmark
    // report; its error output stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    SRun run;
    // The clock runs from before the start to after the exit, so loading and tearing down the
    // process are part of the time.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int iStatus = 0;
    // wait4 returns the usage of this one child, whereas getrusage would give totals over all
    // finished children. The program is given by its path, as posix_spawn does not search PATH.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        wait4(pid, &iStatus, 0, &run.usage) == pid)
        run.bOk = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
    run.dblSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

void RemoveOutputs(const SRawFile& raw)
{
    // The iterator builds its paths from the same folder string as sPath, so a plain comparison is
    // enough to spare the raw file.
    for (const auto& entry : std::filesystem::directory_iterator(raw.sFolder))
        if (entry.path() != raw.sPath)
            std::filesystem::remove(entry.path());
}

void BM_Convert(benchmark::State& state, const std::string& sFormat)
{
    const SRawFile& raw = RawFile();
    const std::vector<std::string> ours = {OSTX_BENCH_TOOL, "convert",  raw.sPath,  "--format",
                                           sFormat,         "--output", raw.sFolder};
    // The reference program does not unpack, so it is told the length of the metadata record and
    // the plane size. The order of these arguments is its command-line contract.
    const std::vector<std::string> theirs = {OSTX_BENCH_REFERENCE,
                                             sFormat,
                                             raw.sPath,
                                             raw.sFolder + "/reference",
                                             std::to_string(raw.uiRecordBytes),
                                             std::to_string(raw.uiWidth),
                                             std::to_string(raw.uiHeight)};
    double dblOurs = 0, dblTheirs = 0;
    double dblOurFaults = 0, dblTheirFaults = 0, dblOurPeak = 0, dblTheirPeak = 0;
    for (auto _ : state) {
        // Each program starts with only the raw file in the folder, so neither overwrites the
        // other's files nor shares the memory behind /dev/shm with them. Run takes its own time,
        // so the removal is not measured.
        RemoveOutputs(raw);
        const SRun a = Run(ours);
        RemoveOutputs(raw);
        const SRun b = Run(theirs);
        if (!a.bOk || !b.bOk) {
            state.SkipWithError(a.bOk ? "reference_writer failed" : "ostx convert failed");
            return;
        }
        // Only the time of our program is reported as the iteration time; the reference shows up
        // just in the ratio.
        state.SetIterationTime(a.dblSeconds);
        dblOurs += a.dblSeconds;
        dblTheirs += b.dblSeconds;
        dblOurFaults += double(a.usage.ru_minflt);
        dblTheirFaults += double(b.usage.ru_minflt);
        // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. The peak is the highest of the
        // runs, while the faults are averaged.
        dblOurPeak = std::max(dblOurPeak, double(a.usage.ru_maxrss) / 1024);
        dblTheirPeak = std::max(dblTheirPeak, double(b.usage.ru_maxrss) / 1024);
    }
    RemoveOutputs(raw);
    const double dblRuns = double(state.iterations());
    // A ratio of sums over the runs: 1.2 s against 0.8 s gives 1.5.
    state.counters[sFormat == "fits" ? "vs_cfitsio" : "vs_libtiff"] = dblTheirs / dblOurs;
    state.counters["faults_ours"] = dblOurFaults / dblRuns;
    state.counters["faults_reference"] = dblTheirFaults / dblRuns;
    state.counters["peak_MiB_ours"] = dblOurPeak;
    state.counters["peak_MiB_reference"] = dblTheirPeak;
}

}  // namespace

// UseManualTime makes the library take the value from SetIterationTime; otherwise it would time
// both programs and the cleanup.
BENCHMARK_CAPTURE(BM_Convert, fits, std::string("fits"))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, tiff, std::string("tiff"))->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    SRawFile& raw = RawFile();
    // mkdtemp replaces the six X characters in place, so the string afterwards holds the real
    // folder name. This has to happen before MakeRawFile derives the file path from it.
    raw.sFolder = "/dev/shm/ostx_bench_convert.XXXXXX";
    if (!mkdtemp(raw.sFolder.data()))
        return 1;
    const bool bMade = MakeRawFile(raw);
    if (bMade) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // Also runs when the frame could not be made, and clears outputs left by a benchmark that
    // stopped early.
    std::filesystem::remove_all(raw.sFolder);
    return bMade ? 0 : 1;
}
