// CWaitLimitsScope: the waiting limits of the internal library (CWaitLimits)
// changed for one test and restored after it. For white-box programs that
// link ostrix_internal; libostrix keeps its own limits out of reach.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/CWaitLimits.h"

namespace ostxtest {

class CWaitLimitsScope {
public:
    CWaitLimitsScope();
    ~CWaitLimitsScope();
    CWaitLimitsScope(const CWaitLimitsScope&) = delete;
    CWaitLimitsScope& operator=(const CWaitLimitsScope&) = delete;

    // Waits on eLimit give up after tLimit.
    void Set(CWaitLimits::ELimit eLimit, std::chrono::milliseconds tLimit);
    // The limit a test of eLimit itself checks: the product's tFull in the
    // normal build, which waits it once; a tenth of it in the sanitizer
    // builds, which run the same paths for memory and threads, not for time.
    std::chrono::milliseconds UnderTest(CWaitLimits::ELimit eLimit, std::chrono::milliseconds tFull);

private:
    uint64_t m_auiSavedMS[CWaitLimits::LIMIT_COUNT];
};

}  // namespace ostxtest
