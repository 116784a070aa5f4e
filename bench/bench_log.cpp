// Cost of a log call: one that the threshold filters out (one comparison,
// no lock) and one that is formatted and written.
#include <benchmark/benchmark.h>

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
    pLog->setLogPath(L"/bench");
    pLog->m_eLogLevel = CLOG_TRACE;
    for (auto _ : state)
        pLog->log(CLOG_TRACE, L"%s: register 0x%x = 0x%08x\n", "bench", 12, 0xDEADBEEF);
    pLog->m_eLogLevel = CLOG_OFF;
}
BENCHMARK(BM_LogWritten);

BENCHMARK_MAIN();
