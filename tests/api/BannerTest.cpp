// The first use of the interface's log control, each case in a fresh child
// process (nothing in this program touches the logger before).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "algo/CFitsInterface.h"
#include "common/CLog.h"
#include "ostrix.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Runs in the child: returns the failure text, empty when all was as expected.
std::string FirstUse(const wchar_t* pSub, bool bEnable, OSTXLOGLEVEL eLevel, int32_t iExpectThreshold)
{
    // The path is set before the level is enabled, because enabling already writes the banner
    // lines and they must land in a file in this directory.
    if (OSTXDebug_SetLogPath(pSub) != 0)
        return "SetLogPath failed";
    if (OSTXDebug_EnableLevel(bEnable, eLevel) != 0)
        return "EnableLevel failed";
    OSTXDebug_Write(OSTX_LOG_ERROR, L"%s: an error %d\n", "Tester", 1);
    OSTXDebug_Write(OSTX_LOG_TRACE, L"%s: a trace %ls", "Tester", L"line");
    if (CLog::getInstance()->m_eLogLevel.load() != iExpectThreshold)
        return "logger threshold " + std::to_string(CLog::getInstance()->m_eLogLevel.load());
    CLog::release();  // closes the file

    // relative_path() strips the leading slash, so "/banner6" becomes "banner6". Without it the
    // operator would treat the argument as absolute and drop the part before it.
    const fs::path dir = fs::current_path() / "KROLogs" / fs::path(pSub).relative_path();
    const auto files = ostxtest::ListFiles(dir);
    if (files.size() != 1)
        return "expected one file in " + dir.string();
    if (!std::regex_match(files[0].filename().string(), std::regex(R"(Log_\d{8}_\d{2}\.\d{2}\.\d{2}\.\d{3}\.txt)")))
        return "file name " + files[0].filename().string();
    const auto lines = ostxtest::SplitLines(ostxtest::ReadFile(files[0]));
    // The first three lines are the banner, written at INFO even when the requested level is
    // ERROR.
    std::vector<std::string> expect = {
        "INFO , OSTXDebug_EnableLevel: libostrix version 1.12.59",
        "INFO , OSTXDebug_EnableLevel: Level " + std::to_string(eLevel) + ", Enabled: " + (bEnable ? "YES" : "NO"),
        std::string("INFO , OSTXDebug_EnableLevel: FITS Support Included: ") +
            (CFitsInterface::IsSupportIncluded() ? "YES" : "NO"),
        "ERROR, Tester: an error 1",
    };
    // The trace message counts only when the threshold lets it through: five lines are expected at
    // OSTX_LOG_TRACE, four at OSTX_LOG_ERROR.
    if (iExpectThreshold >= OSTX_LOG_TRACE)
        expect.push_back("TRACE, Tester: a trace line");
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}, (.*))");
    for (size_t i = 0; i < expect.size(); ++i) {
        std::smatch m;
        if (i >= lines.size() || !std::regex_match(lines[i], m, stamp))
            return "line " + std::to_string(i) + " missing or unstamped";
        std::string text = m[1];
        if (text != expect[i])
            return "line " + std::to_string(i) + ": " + text;
    }
    // Closing the file puts blank lines before its closing text, so the line after the last
    // message must be empty. One message too many would show up here. The size is tested first to
    // keep the index in range.
    if (lines.size() < expect.size() + 1 || lines[expect.size()] != "")
        return "unexpected line after the expected ones";
    return "";
}

// Ends the child with _Exit, which runs no static destructors or exit handlers and need not flush
// streams, hence the explicit fflush.
int RunChild(const wchar_t* pSub, bool bEnable, OSTXLOGLEVEL eLevel, int32_t iExpectThreshold)
{
    const std::string failure = FirstUse(pSub, bEnable, eLevel, iExpectThreshold);
    if (!failure.empty())
        fprintf(stderr, "%s\n", failure.c_str());
    fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
}

}  // namespace

TEST(FirstLogUse, BannerThenTaggedLinesInTheChosenDirectory)
{
    // A file left by an earlier run would break the check for exactly one file.
    fs::remove_all(fs::current_path() / "KROLogs" / "banner6");
    EXPECT_EXIT(RunChild(L"/banner6", true, OSTX_LOG_TRACE, OSTX_LOG_TRACE), ::testing::ExitedWithCode(0), "");
}

TEST(FirstLogUse, BannerIsWrittenEvenForALowerLevel)
{
    fs::remove_all(fs::current_path() / "KROLogs" / "banner1");
    EXPECT_EXIT(RunChild(L"/banner1", true, OSTX_LOG_ERROR, OSTX_LOG_ERROR), ::testing::ExitedWithCode(0), "");
}
