/*
 * Checks a message against the interface's own threshold and hands it to the logger's writer for
 * its level. Write only packs its arguments for VWrite, which decides.
 */
#include "common/CInterfaceLog.h"

#include "common/CLog.h"

std::atomic<CLog*> CInterfaceLog::s_pLog{nullptr};
std::atomic<int32_t> CInterfaceLog::s_eLogLevel{0};

void CInterfaceLog::Write(int32_t iLevel, const wchar_t* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    VWrite(iLevel, pFormat, args);
    va_end(args);
}

void CInterfaceLog::VWrite(int32_t iLevel, const wchar_t* pFormat, va_list args)
{
    // Each value is loaded once, so the pointer tested for null is the one called below.
    const int32_t iThreshold = s_eLogLevel.load(std::memory_order_relaxed);
    CLog* pLog = s_pLog.load(std::memory_order_relaxed);
    if (iThreshold == 0 || iLevel > iThreshold || pLog == nullptr)
        return;
    // The fixed-level writers catch everything themselves.
    using Writer = void (CLog::*)(const wchar_t*, va_list);
    Writer pWrite;
    // With threshold 5, a level 4 message passes the test above but stops at default.
    switch (iLevel) {
    case CLOG_ERROR: pWrite = &CLog::vlogError; break;
    case CLOG_WARNING: pWrite = &CLog::vlogWarning; break;
    case CLOG_INFO: pWrite = &CLog::vlogInfo; break;
    case CLOG_DEBUG: pWrite = &CLog::vlogDebug; break;
    case CLOG_TRACE: pWrite = &CLog::vlogTrace; break;
    default: return;  // 0, register and fibre traces, and above
    }
    (pLog->*pWrite)(pFormat, args);
}
