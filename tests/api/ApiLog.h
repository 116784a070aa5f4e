// Reading back what the interface wrote to its log, within the process.
#pragma once

#include <filesystem>
#include <string>

#include "common/CLog.h"
#include "tests/support/TestFiles.h"

namespace ostxtest {

// The current log file's contents so far.
inline std::string CurrentLogText()
{
    CLog* pLog = CLog::getInstance();
    pLog->flush();
    wchar_t name[8192];
    pLog->getLogFileName(name, 8192);
    return name[0] == L'\0' ? std::string() : ReadFile(std::filesystem::path(name));
}

}  // namespace ostxtest
