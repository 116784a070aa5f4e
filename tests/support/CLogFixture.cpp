/*
 * Gives each test a fresh logger that writes into an emptied folder, and reads the result back as
 * tagged lines. CLog is one shared instance, so it is released before a test sets it up and again
 * after the test. Close ends the logging part of a test, as it clears m_pLog.
 */
#include "tests/support/CLogFixture.h"

#include <regex>

#include "tests/support/TestFiles.h"

namespace ostxtest {

void CLogFixture::SetUp()
{
    CLog::release();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string sub = std::string(info->test_suite_name()) + "_" + info->name();
    m_dir = std::filesystem::current_path() / "KROLogs" / sub;
    // Files of an earlier run would upset the one-file check in CloseAndReadLines.
    std::filesystem::remove_all(m_dir);
    m_pLog = CLog::getInstance();
    ASSERT_TRUE(m_pLog->setLogPath((L"/" + std::filesystem::path(sub).wstring()).c_str()));
    wchar_t path[CLog::kPathSize];
    m_pLog->getLogPath(path, CLog::kPathSize);
    m_sLogPath = std::filesystem::path(path).string();
}

void CLogFixture::TearDown()
{
    CLog::release();
}

std::vector<std::filesystem::path> CLogFixture::Close()
{
    CLog::release();
    m_pLog = nullptr;
    return ListFiles(m_dir);
}

std::vector<LogLine> CLogFixture::CloseAndReadLines()
{
    const auto files = Close();
    EXPECT_EQ(files.size(), 1u);
    std::vector<LogLine> lines;
    if (files.empty())
        return lines;
    // Group 1 is the tag, exactly five characters with any padding; group 2 is the message, which
    // may be empty.
    static const std::regex header(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}, (.{5}), (.*))");
    for (const std::string& line : SplitLines(ReadFile(files[0]))) {
        if (line.rfind("File Closed", 0) == 0)
            break;
        std::smatch m;
        if (std::regex_match(line, m, header))
            lines.push_back({m[1], m[2]});
        else
            lines.push_back({"", line});
    }
    // Blank lines at the end are dropped; those between messages are kept.
    while (!lines.empty() && lines.back().tag.empty() && lines.back().text.empty())
        lines.pop_back();
    return lines;
}

}  // namespace ostxtest
