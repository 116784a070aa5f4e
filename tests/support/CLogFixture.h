// CLogFixture: a logger writing into a directory of its own per test, below
// the logger's "KROLogs" folder in the working directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/CLog.h"

namespace ostxtest {

// One written line: its level tag and its message text.
struct LogLine {
    std::string tag;
    std::string text;
};

class CLogFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Closes the logger so that everything is on disk, then lists the files.
    std::vector<std::filesystem::path> Close();
    // The lines of the only file, without the closing line; a line that does
    // not start with a header keeps the tag empty.
    std::vector<LogLine> CloseAndReadLines();

    std::filesystem::path m_dir;
    std::string m_sLogPath;  // the logger's own spelling of m_dir
    CLog* m_pLog = nullptr;
};

}  // namespace ostxtest
