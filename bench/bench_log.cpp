// Cost of a log call: one that the threshold filters out (one comparison,
// no lock) and one that is formatted and written. The program runs in a
// folder of its own, where the logger puts its files, and removes it at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/CLog.h"

static void BM_LogFiltered(benchmark::State& state)
{
    CLog* pLog = CLog::getInstance();
    pLog->m_eLogLevel = CLOG_ERROR;
    for (auto _ : state)
        pLog->log(CLOG_TRACE, L"%s: value %d\n", "bench", 42);
}
BENCHMARK(BM_LogFiltered);

static void BM_LogWritten(benchmark::State& state)
{
    CLog* pLog = CLog::getInstance();
    pLog->m_eLogLevel = CLOG_TRACE;
    for (auto _ : state)
        pLog->log(CLOG_TRACE, L"%s: register 0x%x = 0x%08x\n", "bench", 12, 0xDEADBEEF);
    pLog->m_eLogLevel = CLOG_OFF;
}
BENCHMARK(BM_LogWritten);

int main(int argc, char** argv)
{
    // The logger's folder lies below the working directory.
    std::string sFolder = (std::filesystem::temp_directory_path() / "ostx_bench_log.XXXXXX").string();
    const std::filesystem::path startFolder = std::filesystem::current_path();
    if (!mkdtemp(sFolder.data()) || chdir(sFolder.c_str()) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CLog::release();  // closes its file
    std::filesystem::current_path(startFolder);
    std::filesystem::remove_all(sFolder);
    return 0;
}
