// Log control of the interface: OSTXDebug_EnableLevel, OSTXDebug_SetLogPath,
// OSTXDebug_Write.
#include <atomic>
#include <cstdarg>

#include "api/CEntryPoint.h"
#include "common/CInterfaceLog.h"
#include "common/CLog.h"
#include "ostrix.h"

#include "algo/CFitsInterface.h"

namespace {

// The banner goes with the first level change, also when a log path was set
// before (which obtained the logger already).
std::atomic<bool> s_bBannerWritten{false};

const wchar_t* YesNo(bool b)
{
    return b ? L"YES" : L"NO";
}

}  // namespace

extern "C" OSTX_API int32_t OSTXDebug_EnableLevel(bool bEnable, OSTXLOGLEVEL eLevel)
{
    const char* pName = __func__;
    return CEntryPoint::Run(pName, [&]() -> int32_t {
        const int32_t iLevel = static_cast<int32_t>(eLevel);
        CLog* pLog = CLog::getInstance();
        CInterfaceLog::SetLogger(pLog);
        if (!s_bBannerWritten.exchange(true)) {
            // The banner is written whatever level is asked for.
            pLog->m_eLogLevel = CLOG_INFO;
            pLog->log(CLOG_INFO, L"%s: libostrix version %d.%d.%d\n", pName, OSTX_API_VERSION_MAJOR,
                      OSTX_API_VERSION_MINOR, OSTX_API_VERSION_BUILD);
            pLog->log(CLOG_INFO, L"%s: Level %d, Enabled: %ls\n", pName, iLevel, YesNo(bEnable));
            pLog->log(CLOG_INFO, L"%s: FITS Support Included: %ls\n", pName,
                      YesNo(CFitsInterface::IsSupportIncluded()));
        } else if (iLevel == CInterfaceLog::GetLevel() && bEnable) {
            // unchanged: no line
        } else if (iLevel == CInterfaceLog::GetLevel() && iLevel == 0) {
            pLog->m_eLogLevel = CLOG_OFF;
            return 0;
        } else {
            pLog->log(CLOG_INFO, L"%s: Level %d, Enabled: %ls\n", pName, iLevel, YesNo(bEnable));
        }
        if (!bEnable) {
            CInterfaceLog::SetLevel(0);
            pLog->m_eLogLevel = CLOG_OFF;
            return 0;
        }
        CInterfaceLog::SetLevel(iLevel);
        pLog->m_eLogLevel = iLevel;
        return 0;
    });
}

extern "C" OSTX_API int32_t OSTXDebug_SetLogPath(const wchar_t* pPath)
{
    return CEntryPoint::Run(__func__, [&]() -> int32_t {
        CLog* pLog = CLog::getInstance();
        CInterfaceLog::SetLogger(pLog);
        // A path that would not fit is refused whole; the logger reports it.
        return pLog->setLogPath(pPath) ? 0 : -1;
    });
}

extern "C" OSTX_API void OSTXDebug_Write(OSTXLOGLEVEL eLevel, const wchar_t* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    CInterfaceLog::VWrite(static_cast<int32_t>(eLevel), pFormat, args);
    va_end(args);
}
