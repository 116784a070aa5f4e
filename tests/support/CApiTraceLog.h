// CApiTraceLog: the interface's log lines as a test reads them back. The log
// path is appended to the logger's directory, so it is set once per process,
// in "KROLogs/<prefix>_<pid>"; tracing is on while the object lives.
#pragma once

#include <filesystem>
#include <string>

namespace ostxtest {

class CApiTraceLog {
public:
    explicit CApiTraceLog(const std::string& strPrefix);
    ~CApiTraceLog();
    CApiTraceLog(const CApiTraceLog&) = delete;
    CApiTraceLog& operator=(const CApiTraceLog&) = delete;

    // Whether the log path could be set.
    bool IsReady() const { return m_bReady; }
    // Everything logged since the last call.
    std::string NewLines();

private:
    std::filesystem::path m_dir;
    bool m_bReady = false;
    size_t m_uiSeen = 0;
};

}  // namespace ostxtest
