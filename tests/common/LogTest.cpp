/*
 * Tests the logger class itself, through a fixture that provides the logger and a directory of its
 * own. A test sets the threshold, writes messages, closes the logger and only then examines the
 * files, either as raw text or split into lines with tag and text. The first group covers line
 * format, tags, filtering, cutting, header, closing line and rollover. The second covers paths
 * that are too long, can't be created or already hold files. Failures to open a file are looked
 * for on stderr, which is captured around the calls that cause them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <regex>

#include "tests/support/CLogFixture.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using ostxtest::CLogFixture;
using ostxtest::LogLine;

namespace {

// vlogTrace takes a va_list, which only a variadic function can produce, hence this small
// forwarder.
void CallVlogTrace(CLog* pLog, const wchar_t* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    pLog->vlogTrace(pFormat, args);
    va_end(args);
}

}  // namespace

using LogFormat = CLogFixture;

TEST_F(LogFormat, FileNamedByTimeInTheAppendedDirectory)
{
    m_pLog->m_eLogLevel = CLOG_INFO;
    m_pLog->log(CLOG_INFO, "x");
    const auto files = Close();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), m_dir);
    EXPECT_TRUE(
        std::regex_match(files[0].filename().string(), std::regex(R"(Log_\d{8}_\d{2}\.\d{2}\.\d{2}\.\d{3}\.txt)")))
        << files[0];
}

TEST_F(LogFormat, LinesEndWithExactlyOneNewline)
{
    m_pLog->m_eLogLevel = CLOG_TRACE;
    m_pLog->log(CLOG_INFO, "narrow %d", 5);
    // In a wide format %ls takes a wide string and %s a narrow one. The newline given here must
    // not lead to a second one.
    m_pLog->log(CLOG_INFO, L"wide %ls and %s\n", L"W", "N");
    m_pLog->log(CLOG_INFO, L"\n");
    m_pLog->log(CLOG_INFO, L"");  // nothing at all, not even a header
    const char* pEmpty = "";
    m_pLog->log(CLOG_INFO, pEmpty);
    m_pLog->logInfo(L"");
    // The cast picks the narrow overload; a bare nullptr would fit narrow and wide alike.
    m_pLog->log(CLOG_INFO, static_cast<const char*>(nullptr));
    m_pLog->logError(nullptr);
    m_pLog->log(CLOG_INFO, "two\nlines\n");
    const auto lines = CloseAndReadLines();
    // Nine calls give five lines. Empty and null messages leave nothing, a lone newline leaves a
    // header with no text, and the second half of "two\nlines" has no header and so no tag.
    const std::vector<std::pair<std::string, std::string>> expect = {
        {"INFO ", "narrow 5"}, {"INFO ", "wide W and N"}, {"INFO ", ""}, {"INFO ", "two"}, {"", "lines"}};
    ASSERT_EQ(lines.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(lines[i].tag, expect[i].first) << i;
        EXPECT_EQ(lines[i].text, expect[i].second) << i;
    }
}

TEST_F(LogFormat, TagPerLevel)
{
    m_pLog->m_eLogLevel = CLOG_ALGO_TRACE;
    for (int level = 0; level <= 9; ++level)
        m_pLog->log(static_cast<CLOGLEVEL>(level), L"wide %d", level);
    // The same level as in the loop but through the narrow overload, which tags it differently.
    m_pLog->log(CLOG_REGRW, "narrow regrw");
    m_pLog->logError(L"e");
    m_pLog->logWarning(L"w");
    m_pLog->logInfo(L"i");
    m_pLog->logTrace(L"t");
    m_pLog->logTraceFibre(L"f");
    std::vector<std::string> tags;
    for (const LogLine& line : CloseAndReadLines())
        tags.push_back(line.tag);
    // Level 9 is above the threshold of 8; a narrow level-4 line is UNKNO.
    const std::vector<std::string> expect = {"UNKNO", "ERROR", "WARN ", "INFO ", "REGRW", "DEBUG", "TRACE", "FIBRE",
                                             "UNKNO", "UNKNO", "ERROR", "WARN ", "INFO ", "TRACE", "FIBRE"};
    EXPECT_EQ(tags, expect);
}

TEST_F(LogFormat, ThresholdFiltersOnlyLog)
{
    m_pLog->m_eLogLevel = CLOG_INFO;
    m_pLog->log(CLOG_TRACE, L"filtered");
    m_pLog->log(CLOG_DEBUG, "filtered");
    // The methods with a fixed level write whatever the threshold is, here a trace at INFO and
    // below an error with logging off. A caller that wants filtering must use log() or test the
    // threshold itself.
    CallVlogTrace(m_pLog, L"fixed %d", 1);
    m_pLog->m_eLogLevel = CLOG_OFF;
    m_pLog->log(CLOG_ERROR, L"filtered: logging off");
    m_pLog->logError(L"fixed %d", 2);
    const auto lines = CloseAndReadLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "TRACE");
    EXPECT_EQ(lines[0].text, "fixed 1");
    EXPECT_EQ(lines[1].tag, "ERROR");
}

TEST_F(LogFormat, LongMessagesCutAt1022Characters)
{
    m_pLog->m_eLogLevel = CLOG_INFO;
    const std::string narrow(3000, 'n');
    const std::wstring wide(3000, L'w');
    m_pLog->log(CLOG_INFO, "%s", narrow.c_str());
    m_pLog->log(CLOG_INFO, L"%ls", wide.c_str());
    // 1021 characters and the newline make 1022, exactly the limit, so nothing is lost. The two
    // messages before are cut but still end their line.
    m_pLog->log(CLOG_INFO, L"%ls\n", std::wstring(1021, L'k').c_str());  // fits with its newline
    const auto lines = CloseAndReadLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, std::string(1022, 'n'));
    EXPECT_EQ(lines[1].text, std::string(1022, 'w'));
    EXPECT_EQ(lines[2].text, std::string(1021, 'k'));
}

TEST_F(LogFormat, NewFileHeaderAndClosingLine)
{
    m_pLog->setNewFileHeader(L"Camera log header");
    m_pLog->m_eLogLevel = CLOG_INFO;
    m_pLog->log(CLOG_INFO, "first");
    const auto files = Close();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ostxtest::ReadFile(files[0]);
    // With start position 0, rfind matches only at the very beginning, so the header must come
    // before everything else.
    EXPECT_EQ(text.rfind("Camera log header\n", 0), 0u) << text;
    // The first newline ends the message and the other two make the blank lines in front of the
    // closing text.
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(R"(first\n\n\nFile Closed \(Shutting Down\) at \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\n$)")))
        << text;
}

TEST_F(LogFormat, RollsOverPast64MiB)
{
    m_pLog->setNewFileHeader(L"HDR");
    m_pLog->m_eLogLevel = CLOG_INFO;
    const std::string chunk(1000, 'r');
    wchar_t firstName[CLog::kPathSize], now[CLog::kPathSize];
    // One message first, so that a file is open and its name can be compared in the loop.
    m_pLog->log(CLOG_INFO, "%s", chunk.c_str());
    m_pLog->getLogFileName(firstName, CLog::kPathSize);
    // About 1030 bytes a line: some 65000 lines pass 64 MiB.
    for (int i = 0; i < 70000; ++i) {
        // The loop stops as soon as the name changes. 70000 lines of about 1030 bytes are some 72
        // million, above the 67108864 bytes of 64 MiB, so the bound is enough.
        m_pLog->log(CLOG_INFO, "%s", chunk.c_str());
        m_pLog->getLogFileName(now, CLog::kPathSize);
        if (wcscmp(firstName, now) != 0)
            break;
    }
    m_pLog->log(CLOG_INFO, "after rollover");
    const auto files = Close();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].filename(), files[1].filename());
    const std::string first = ostxtest::ReadFile(files[0]);
    // The limit triggers the change but does not cap the size: the closed file ends up larger than
    // kMaxFileSize.
    EXPECT_GT(first.size(), static_cast<size_t>(CLog::kMaxFileSize));
    // Only the last 200 bytes are searched, as a regular expression over the whole 64 MiB would be
    // very slow.
    EXPECT_TRUE(std::regex_search(first.substr(first.size() - 200),
                                  std::regex(R"(r\n\n\nFile Closed \(File Too Large\) at [0-9/ :.]+\n$)")));
    const std::string second = ostxtest::ReadFile(files[1]);
    EXPECT_EQ(second.rfind("HDR\n", 0), 0u);
    EXPECT_NE(second.find(", INFO , after rollover\n"), std::string::npos);
    EXPECT_LT(second.size(), 4096u) << "the new file holds only the lines after the rollover";
}

using LogPath = CLogFixture;

TEST_F(LogPath, OverlongPathKeepsDirectoryAndReports)
{
    wchar_t before[CLog::kPathSize];
    m_pLog->getLogPath(before, CLog::kPathSize);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(m_pLog->setLogPath(std::wstring(CLog::kPathSize, L'p').c_str()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("too long"), std::string::npos) << err;

    wchar_t after[CLog::kPathSize];
    m_pLog->getLogPath(after, CLog::kPathSize);
    EXPECT_STREQ(before, after);
    m_pLog->m_eLogLevel = CLOG_INFO;
    m_pLog->log(CLOG_INFO, "still here");
    const auto lines = CloseAndReadLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "still here");
}

TEST_F(LogPath, DirectoryThatCannotBeCreatedIsReportedOnEveryAttempt)
{
    std::filesystem::create_directories(m_dir);
    // The name contains conversion specifications, so a report that used the path as a format
    // would garble it. The temporary stream closes the file at the end of the statement.
    std::ofstream(m_dir / "blocker%s%n") << "a file, not a directory";
    // Accepted, because only the length matters here; the directory is needed when a message is
    // written, and that is where the failure appears.
    ASSERT_TRUE(m_pLog->setLogPath(L"/blocker%s%n/logs"));
    m_pLog->m_eLogLevel = CLOG_INFO;
    ::testing::internal::CaptureStderr();
    m_pLog->log(CLOG_INFO, "dropped 1");
    m_pLog->log(CLOG_INFO, L"dropped 2");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string report =
        "An error occurred while trying to open the log file " + m_sLogPath + "/blocker%s%n/logs/Log_";
    size_t first = err.find(report);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find(report, first + 1), std::string::npos) << "the second message retries";
    EXPECT_NE(err.find(".\nExecution will continue without logging.: error "), std::string::npos) << err;
    EXPECT_EQ(Close().size(), 1u);  // only the blocking file
}

TEST_F(LogPath, FileNameTooLongForTheSystemIsNotOpenedCut)
{
    // The directory fits the logger's limit, but the file name built below
    // it exceeds what the system accepts: the open fails and is reported,
    // no shortened name is opened.
    wchar_t have[CLog::kPathSize];
    m_pLog->getLogPath(have, CLog::kPathSize);
    // Six below the limit, so the directory and its terminator fit, while the file name of 29
    // characters no longer does.
    const size_t target = CLog::kPathSize - 6;
    std::wstring extra;
    // Each round adds a slash and 100 characters, short enough for a single directory name. If 60
    // were there and the target were 1000, nine rounds would give 969 and the last part a slash
    // and 30 characters.
    while (wcslen(have) + extra.size() + 101 <= target)
        extra += L"/" + std::wstring(100, L'd');
    extra += L"/" + std::wstring(target - wcslen(have) - extra.size() - 1, L'e');
    ASSERT_TRUE(m_pLog->setLogPath(extra.c_str()));
    m_pLog->m_eLogLevel = CLOG_INFO;
    ::testing::internal::CaptureStderr();
    m_pLog->log(CLOG_INFO, "dropped");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("An error occurred while trying to open the log file"), std::string::npos);
    CLog::release();
    // With an error code the iterator becomes the end iterator if the directory does not exist,
    // instead of throwing.
    std::error_code ec;
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(m_dir, ec); it != fs::recursive_directory_iterator(); ++it)
        files += it->is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST_F(LogPath, ExistingFilesAreNeverTruncated)
{
    // Files for the coming 60 milliseconds exist already (another process
    // logging into the same directory): the logger takes a later name.
    std::filesystem::create_directories(m_dir);
    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> taken;
    // Names from 5 ms before now to 59 ms after it, so the logger's first choice is most likely
    // taken.
    for (int ms = -5; ms < 60; ++ms) {
        const auto t = now + std::chrono::milliseconds(ms);
        const time_t secs = std::chrono::system_clock::to_time_t(t);
        struct tm local {};
        localtime_r(&secs, &local);
        const int milli = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
        char name[64];
        // Must follow the logger's own name pattern and local time; otherwise no name would
        // collide and the test would show nothing.
        snprintf(name, sizeof name, "Log_%04d%02d%02d_%02d.%02d.%02d.%03d.txt", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milli);
        taken.push_back(m_dir / name);
        std::ofstream(taken.back()) << "keep";
    }
    m_pLog->m_eLogLevel = CLOG_INFO;
    m_pLog->log(CLOG_INFO, "mine");
    wchar_t mine[CLog::kPathSize];
    m_pLog->getLogFileName(mine, CLog::kPathSize);
    Close();
    for (const fs::path& p : taken) {
        // An exact comparison, so neither truncating the file nor appending to it goes unnoticed.
        EXPECT_EQ(ostxtest::ReadFile(p), "keep") << p;
        EXPECT_NE(p, fs::path(mine));
    }
    EXPECT_NE(ostxtest::ReadFile(fs::path(mine)).find(", INFO , mine\n"), std::string::npos);
}
