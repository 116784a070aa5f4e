#include "fuzz/support/FuzzTime.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "common/CWaitLimits.h"

namespace {

// A few looks at the clock: an answer that is there is read on the first.
constexpr uint64_t kLimitMs = 4;
thread_local bool t_bInstantPauses = false;
thread_local int64_t t_llLookedMs = 0;  // virtual milliseconds added to the monotonic clock

// The C library's clock, which reads the time without entering the kernel;
// the system call where it cannot be found.
int RealClock(clockid_t eClock, struct timespec* pTime)
{
    using Fn = int (*)(clockid_t, struct timespec*);
    static const Fn s_pNext = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    return s_pNext ? s_pNext(eClock, pTime) : int(syscall(SYS_clock_gettime, eClock, pTime));
}

}  // namespace

void ostxfuzz::ShortenWaits()
{
    for (int i = 0; i < CWaitLimits::LIMIT_COUNT; ++i)
        CWaitLimits::SetMS(CWaitLimits::ELimit(i), kLimitMs);
    t_bInstantPauses = true;
    t_llLookedMs = 0;
}

void ostxfuzz::RealTime()
{
    t_bInstantPauses = false;
}

// Every look at the monotonic clock costs the fuzzing thread a millisecond:
// a wait for an answer that never comes gives up at its second look.
extern "C" int clock_gettime(clockid_t eClock, struct timespec* pTime)
{
    const int iResult = RealClock(eClock, pTime);
    if (iResult == 0 && t_bInstantPauses && eClock == CLOCK_MONOTONIC) {
        const int64_t llNs = pTime->tv_nsec + (++t_llLookedMs % 1000) * 1000000;
        pTime->tv_sec += t_llLookedMs / 1000 + llNs / 1000000000;
        pTime->tv_nsec = llNs % 1000000000;
    }
    return iResult;
}

// The library pauses through nanosleep; the fuzzing thread's pauses end at once.
extern "C" int nanosleep(const struct timespec* pRequest, struct timespec* pRemain)
{
    if (t_bInstantPauses)
        return 0;
    return int(syscall(SYS_nanosleep, pRequest, pRemain));
}
