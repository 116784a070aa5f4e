/*
 * Saves every limit when built and puts them all back when destroyed, so a test may change them
 * through Set or UnderTest in between.
 */
#include "tests/support/CWaitLimitsScope.h"

namespace ostxtest {

CWaitLimitsScope::CWaitLimitsScope()
{
    for (int i = 0; i < CWaitLimits::LIMIT_COUNT; ++i)
        m_auiSavedMS[i] = CWaitLimits::GetMS(static_cast<CWaitLimits::ELimit>(i));
}

CWaitLimitsScope::~CWaitLimitsScope()
{
    for (int i = 0; i < CWaitLimits::LIMIT_COUNT; ++i)
        CWaitLimits::SetMS(static_cast<CWaitLimits::ELimit>(i), m_auiSavedMS[i]);
}

// For 5000 ms the stored value is 4999. tLimit must be at least 1 ms, as zero would wrap round.
void CWaitLimitsScope::Set(CWaitLimits::ELimit eLimit, std::chrono::milliseconds tLimit)
{
    // The library keeps the last millisecond it still waits.
    CWaitLimits::SetMS(eLimit, static_cast<uint64_t>(tLimit.count()) - 1);
}

std::chrono::milliseconds CWaitLimitsScope::UnderTest(CWaitLimits::ELimit eLimit, std::chrono::milliseconds tFull)
{
#ifdef OSTX_TEST_SANITIZED
    Set(eLimit, tFull / 10);
    return tFull / 10;
#else
    (void)eLimit;
    // The limit is left alone here, so tFull must match the library's own value.
    return tFull;
#endif
}

}  // namespace ostxtest
