// CLog: the process-wide text logger of both libraries.
//
// Lines are stamped with local date, time and a five-letter level tag and
// written to "<directory>/Log_YYYYMMDD_hh.mm.ss.mmm.txt"; a new file is
// started when the current one grows past 64 MiB. When both libraries are
// loaded, the algorithm library resolves to the interface library's
// definitions, so a process has one logger and one file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Level numbers; the same as the public OSTXLOGLEVEL.
enum CLOGLEVEL : int32_t {
    CLOG_OFF = 0,
    CLOG_ERROR = 1,
    CLOG_WARNING = 2,
    CLOG_INFO = 3,
    CLOG_REGRW = 4,  // register read/write trace (wide messages only)
    CLOG_DEBUG = 5,
    CLOG_TRACE = 6,
    CLOG_TRACE_FIBRE = 7,  // fibre bulk data trace
    CLOG_ALGO_TRACE = 8    // detailed algorithm trace; tagged "UNKNO"
};

class CLog {
public:
    static constexpr size_t kLineSize = 1024;            // one formatted line or header
    static constexpr size_t kPathSize = 4096;            // directory, prefix
    static constexpr uint64_t kMaxFileSize = 0x4000000;  // 64 MiB

    // The singleton, created on first call; safe to call from several threads.
    static CLog* getInstance();
    // Destroys the singleton (closing its file) and clears it.
    static void release();

    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Appends the text to the log directory and creates it. A result that
    // would not fit is refused: the directory stays as it was and the refusal
    // is reported on standard error. Returns false when refused.
    bool setLogPath(const wchar_t* pPath);
    // Text (followed by "\n") written at the top of every new file.
    void setNewFileHeader(const wchar_t* pHeader);

    // Filtered by m_eLogLevel.
    void log(CLOGLEVEL eLevel, const char* pFormat, ...) __attribute__((format(printf, 3, 4)));
    void log(CLOGLEVEL eLevel, const wchar_t* pFormat, ...);

    // Fixed level, not filtered.
    void logError(const wchar_t* pFormat, ...);
    void logWarning(const wchar_t* pFormat, ...);
    void logInfo(const wchar_t* pFormat, ...);
    void logTrace(const wchar_t* pFormat, ...);
    void logTraceFibre(const wchar_t* pFormat, ...);
    void vlogError(const wchar_t* pFormat, va_list args);
    void vlogWarning(const wchar_t* pFormat, va_list args);
    void vlogInfo(const wchar_t* pFormat, va_list args);
    void vlogDebug(const wchar_t* pFormat, va_list args);
    void vlogTrace(const wchar_t* pFormat, va_list args);
    void vlogTraceFibre(const wchar_t* pFormat, va_list args);

    // Hands buffered lines to the system (the logger does not flush per line).
    void flush();
    // Full name of the current file (empty while none is open).
    void getLogFileName(wchar_t* pBuffer, size_t uiSize);
    // Directory new files are created in.
    void getLogPath(wchar_t* pBuffer, size_t uiSize);

    // Messages of log() pass when their level is at most this and it is not 0.
    // Set directly by the interface's level control.
    std::atomic<int32_t> m_eLogLevel{CLOG_OFF};

private:
    CLog();

    bool passes(int32_t iLevel) const;
    void DoLog(const char* pTag, const char* pFormat, va_list args, const wchar_t* pFailure);
    void DoLog(const char* pTag, const wchar_t* pFormat, va_list args, const wchar_t* pFailure);
    size_t logData(const char* pTag, const char* pFormat, va_list args);
    size_t logData(const char* pTag, const wchar_t* pFormat, va_list args);
    bool prepareFile();
    size_t writeHeader(const char* pTag);
    size_t writeMessage(size_t uiLength);
    void openNewFile();
    void closeLogFile(const wchar_t* pReason);
    bool logFileTooLarge();
    size_t DoWrite(const char* pBytes, size_t uiLength);
    // A write the disk refused (full) may have left part of a line on disk:
    // the file is cut back to its last whole line, so that no fragment is
    // glued onto the next line; the lines that did not fit are lost.
    void cutToWholeLines();
    int32_t makeLogDirectory();

    static std::atomic<CLog*> m_pInstance;
    static std::mutex s_instanceLock;

    std::mutex m_lock;
    FILE* m_pFile = nullptr;
    uint64_t m_uiFileSize = 0;
    char m_cNarrow[kLineSize];
    wchar_t m_wcLine[kLineSize];
    wchar_t m_wcNewFileHeader[kLineSize];
    std::wstring m_sFileName;  // built to its full length, never truncated
    wchar_t m_wcLogDirectory[kPathSize];
    wchar_t m_wcFilePrefix[kPathSize];
};
