/*
 * Drives the exported log functions and checks the results in the shared log file and in the
 * logger's own threshold. A test sets the level, writes messages that carry a marker built from
 * its own name, then reads the current file back and looks for these markers or rules them out. As
 * the logger and its file are shared, each test sets the level it needs and does not rely on what
 * an earlier one left. The last test calls the logger code inside the algorithm library and shows
 * that it works on the same instance.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "ostrix.h"
#include "tests/api/ApiLog.h"

namespace {

// A marker no other test writes, so that lines can be found in the shared file.
std::string Marker(const char* pWhat, int i)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example "OnlyTheInterfaceLevelsAreWritten-w-3": test name, kind of message, number.
    return std::string(info->name()) + "-" + pWhat + "-" + std::to_string(i);
}

bool Logged(const std::string& text, const std::string& tagAndMessage)
{
    // The leading ", " ties the match to the end of the time stamp, and the newline makes sure
    // that nothing follows the message.
    return text.find(", " + tagAndMessage + "\n") != std::string::npos;
}

}  // namespace

TEST(DebugWrite, OnlyTheInterfaceLevelsAreWritten)
{
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_FIBRE), 0);
    for (int level = 0; level <= 8; ++level)
        OSTXDebug_Write(static_cast<OSTXLOGLEVEL>(level), L"%s", Marker("w", level).c_str());
    const std::string text = ostxtest::CurrentLogText();
    // Indexed by level; a null entry means that no line may appear. Level 4 is missing although 6
    // passes, so it is refused for itself and not by the threshold.
    const char* tags[] = {nullptr, "ERROR", "WARN ", "INFO ", nullptr, "DEBUG", "TRACE", nullptr, nullptr};
    for (int level = 0; level <= 8; ++level) {
        // Searched without a tag, so a line written under a wrong tag is found as well.
        const bool bFound = text.find(Marker("w", level) + "\n") != std::string::npos;
        EXPECT_EQ(bFound, tags[level] != nullptr) << "level " << level;
        if (tags[level] != nullptr) {
            EXPECT_TRUE(Logged(text, std::string(tags[level]) + ", " + Marker("w", level)));
        }
    }
}

TEST(DebugWrite, AboveTheInterfaceThresholdNothingIsWritten)
{
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_WARNING), 0);
    OSTXDebug_Write(OSTX_LOG_INFO, L"%s", Marker("above", 3).c_str());
    OSTXDebug_Write(OSTX_LOG_WARNING, L"%s", Marker("at", 2).c_str());
    const std::string text = ostxtest::CurrentLogText();
    EXPECT_EQ(text.find(Marker("above", 3)), std::string::npos);
    EXPECT_TRUE(Logged(text, "WARN , " + Marker("at", 2)));
}

TEST(DebugEnable, DisablingSwitchesEverythingOffWhateverTheLevel)
{
    for (int level : {0, 1, 3, 6, 7}) {
        ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE), 0);
        EXPECT_EQ(OSTXDebug_EnableLevel(false, static_cast<OSTXLOGLEVEL>(level)), 0);
        OSTXDebug_Write(OSTX_LOG_ERROR, L"%s", Marker("off", level).c_str());
        // Calls the logger directly, to show that its own threshold is off and not just the
        // interface's check.
        CLog::getInstance()->log(CLOG_ERROR, "%s", Marker("logoff", level).c_str());
        EXPECT_EQ(CLog::getInstance()->m_eLogLevel.load(), 0);
    }
    const std::string text = ostxtest::CurrentLogText();
    // Cutting the last digit turns "...-off-0" into "...-off-", so one search covers all five
    // levels. This works because the number is a single digit.
    EXPECT_EQ(text.find(Marker("off", 0).substr(0, Marker("off", 0).size() - 1)), std::string::npos);
    EXPECT_EQ(text.find(Marker("logoff", 0).substr(0, Marker("logoff", 0).size() - 1)), std::string::npos);
}

TEST(DebugEnable, ChangingTheLevelIsAnnounced)
{
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_INFO), 0);
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_DEBUG), 0);
    EXPECT_EQ(CLog::getInstance()->m_eLogLevel.load(), OSTX_LOG_DEBUG);
    const std::string text = ostxtest::CurrentLogText();
    EXPECT_TRUE(Logged(text, "INFO , OSTXDebug_EnableLevel: Level 5, Enabled: YES"));
}

TEST(DebugPath, RefusedPathIsReportedAndLoggingGoesOn)
{
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_INFO), 0);
    wchar_t before[CLog::kPathSize];
    CLog::getInstance()->getLogPath(before, CLog::kPathSize);
    ::testing::internal::CaptureStderr();
    // kPathSize characters leave no room for the terminating null in a buffer of kPathSize.
    EXPECT_EQ(OSTXDebug_SetLogPath(std::wstring(CLog::kPathSize, L'p').c_str()), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("too long"), std::string::npos);
    EXPECT_EQ(OSTXDebug_SetLogPath(nullptr), -1);
    wchar_t after[CLog::kPathSize];
    CLog::getInstance()->getLogPath(after, CLog::kPathSize);
    EXPECT_STREQ(before, after);
    OSTXDebug_Write(OSTX_LOG_INFO, L"%s", Marker("after", 0).c_str());
    EXPECT_TRUE(Logged(ostxtest::CurrentLogText(), "INFO , " + Marker("after", 0)));
}

// libkroalgo carries its own copy of the logger; its code must still reach
// the process's one logger. Calling the algorithm library's own copy of
// CLog::getInstance and CLog::logInfo (found through its handle, so not the
// interface library's) shows that its references resolve to one instance.
TEST(OneLogger, AlgorithmLibraryLinesLandInTheSameFile)
{
    ASSERT_EQ(OSTXDebug_SetLogPath(L""), 0);
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE), 0);
    OSTXDebug_Write(OSTX_LOG_INFO, L"%s", Marker("interface", 0).c_str());

    // Loaded after libostrix (as a host that loads both would), or found
    // already loaded as libostrix's dependency.
    void* pAlgo = dlopen("libkroalgo.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(pAlgo, nullptr) << dlerror();
    using GetInstanceFn = CLog* (*)();
    using LogInfoFn = void (*)(CLog*, const wchar_t*, ...);
    auto pGetInstance = reinterpret_cast<GetInstanceFn>(dlsym(pAlgo, "_ZN4CLog11getInstanceEv"));
    // The member function is called through a plain function pointer with the object as first
    // argument, which is how the platform's C++ ABI passes it. The mangled names must follow any
    // change to the signatures in CLog.
    auto pLogInfo = reinterpret_cast<LogInfoFn>(dlsym(pAlgo, "_ZN4CLog7logInfoEPKwz"));
    ASSERT_NE(pGetInstance, nullptr);
    ASSERT_NE(pLogInfo, nullptr);
    Dl_info where{};
    // A lookup through a handle also searches the library's dependencies, so the address is traced
    // back to its file. Otherwise the comparison below could compare the interface library's
    // function with itself.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(pGetInstance), &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libkroalgo"), std::string::npos)
        << "the algorithm library's own code is called";

    CLog* pAlgoLog = pGetInstance();
    EXPECT_EQ(pAlgoLog, CLog::getInstance());
    pLogInfo(pAlgoLog, L"%s", Marker("algorithm", 0).c_str());
    const std::string text = ostxtest::CurrentLogText();
    EXPECT_TRUE(Logged(text, "INFO , " + Marker("interface", 0)));
    EXPECT_TRUE(Logged(text, "INFO , " + Marker("algorithm", 0)));
    dlclose(pAlgo);
}
