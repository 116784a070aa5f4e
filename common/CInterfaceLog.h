// CInterfaceLog: the interface's own log threshold and the logger it writes
// to. The OSTXDebug_ entry points set them; the interface, the device list,
// the devices and the connections write their lines through Write, so no
// layer below the entry points calls up into them.
//
// Write passes a message when its level is at most the threshold and the
// threshold is not 0, and then writes it at its fixed level without the
// logger's own threshold; levels 4 (register traffic), 7 (fibre data) and
// above are never written this way.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

class CLog;

class CInterfaceLog {
public:
    static void SetLogger(CLog* pLog) { s_pLog.store(pLog); }
    static int32_t GetLevel() { return s_eLogLevel.load(); }
    static void SetLevel(int32_t iLevel) { s_eLogLevel.store(iLevel); }

    static void Write(int32_t iLevel, const wchar_t* pFormat, ...);
    static void VWrite(int32_t iLevel, const wchar_t* pFormat, va_list args);

private:
    // Atomics because any thread may call any entry point.
    static std::atomic<CLog*> s_pLog;
    static std::atomic<int32_t> s_eLogLevel;  // 0: nothing passes
};
