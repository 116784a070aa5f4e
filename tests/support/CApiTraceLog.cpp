#include "tests/support/CApiTraceLog.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ostrix.h"

namespace ostxtest {

CApiTraceLog::CApiTraceLog(const std::string& strPrefix)
{
    static const std::string s_strSub = strPrefix + "_" + std::to_string(getpid());
    m_dir = std::filesystem::current_path() / "KROLogs" / s_strSub;
    static const bool s_bPathSet = [this] {
        // An earlier program of the same process number left its files here.
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
        const std::wstring strPath = L"/" + std::wstring(s_strSub.begin(), s_strSub.end());
        return OSTXDebug_SetLogPath(strPath.c_str()) == 0;
    }();
    m_bReady = s_bPathSet;
    OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE);
}

CApiTraceLog::~CApiTraceLog()
{
    OSTXDebug_EnableLevel(false, OSTX_LOG_OFF);
}

std::string CApiTraceLog::NewLines()
{
    // Flushes all open C output streams, so log lines buffered there reach the files before they
    // are read.
    std::fflush(nullptr);
    std::string strAll;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir, error)) {
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        strAll += text.str();
    }
    std::string strNew = strAll.size() > m_uiSeen ? strAll.substr(m_uiSeen) : std::string();
    m_uiSeen = strAll.size();
    return strNew;
}

}  // namespace ostxtest
