// `ostx capture` and `ostx stream` run as a user runs them, Ctrl-C included.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CScratchDir.h"
#include "tests/support/TestFiles.h"

using namespace ostxtest;

namespace {
namespace fs = std::filesystem;

// The exit code stays -1 when the program did not end by itself, for instance when a signal killed
// it, so a crash cannot look like a real exit code.
struct SRun {
    int iExit = -1;
    std::string strOut;
    std::string strErr;
};

// A newline at the end of the text adds no empty last line, so the number of lines equals the
// number of lines printed.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> vecLines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        vecLines.push_back(strLine);
    return vecLines;
}

class OstxCapture : public ::testing::Test {
protected:
    // Starts ostx with the arguments, its output into files of the scratch
    // folder; strEnvironment goes in front (the emulator's own variables).
    pid_t Start(const std::vector<std::string>& vecArgs, const std::vector<std::string>& vecEnvironment = {})
    {
        // The child leaves this function only through execv or _exit. If it returned, a second
        // copy of the test program would go on running the tests.
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("OSTXEMU_CAMERAS");
            // putenv keeps the pointer instead of copying the text. That works here because the
            // strings live until execv, which builds the new program's environment from them.
            // OSTXEMU_CAMERAS is removed first, so a value from the caller's shell does not decide
            // which cameras exist.
            for (const std::string& strAssignment : vecEnvironment)
                putenv(const_cast<char*>(strAssignment.c_str()));
            // _exit, not exit: the child must not run the test program's exit handlers or flush
            // output buffers it inherited. 127 is also the shell's code for a command that cannot
            // be run.
            if (!freopen(m_dir.File("stdout.txt").c_str(), "w", stdout) ||
                !freopen(m_dir.File("stderr.txt").c_str(), "w", stderr))
                _exit(127);
            std::vector<char*> vecArgv = {const_cast<char*>(OSTX_TOOL_PATH)};
            for (const std::string& strArg : vecArgs)
                vecArgv.push_back(const_cast<char*>(strArg.c_str()));
            // execv finds the end of the arguments by this null pointer.
            vecArgv.push_back(nullptr);
            execv(OSTX_TOOL_PATH, vecArgv.data());
            _exit(127);
        }
        return pid;
    }
    // Waits for the end of the process before reading, so both files are complete. Each start
    // truncates the same two files, so a run has to be collected before the next one starts.
    SRun Wait(pid_t pid)
    {
        int iStatus = 0;
        SRun run;
        if (waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus))
            run.iExit = WEXITSTATUS(iStatus);
        run.strOut = ReadFile(m_dir.File("stdout.txt"));
        run.strErr = ReadFile(m_dir.File("stderr.txt"));
        return run;
    }
    SRun Ostx(const std::vector<std::string>& vecArgs, const std::vector<std::string>& vecEnvironment = {})
    {
        return Wait(Start(vecArgs, vecEnvironment));
    }
    // The files written into the output folder, by name.
    std::set<std::string> Written() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out))
            names.insert(entry.path().filename().string());
        return names;
    }

    CScratchDir m_dir;
    // The initialiser uses m_dir, so this member must stay declared after it; members are
    // constructed in the order of declaration.
    const fs::path m_out = [this] {
        fs::create_directory(m_dir.Path() / "out");
        return m_dir.Path() / "out";
    }();
};

}  // namespace

TEST_F(OstxCapture, FramesAreWrittenAsRawFilesNamedByTheirNumber)
{
    const SRun run = Ostx({"--emulate", "gsense2020:mini", "capture", "--frames", "3", "--exposure", "2", "--interval",
                           "5", "--output", m_out.string(), "--prefix", "dark"});
    ASSERT_EQ(run.iExit, 0) << run.strErr;
    std::vector<std::string> vecExpected;
    for (const char* pszName : {"dark_0000000.raw", "dark_0000001.raw", "dark_0000002.raw"})
        vecExpected.push_back((m_out / pszName).string());
    EXPECT_EQ(Lines(run.strOut), vecExpected);
    EXPECT_EQ(Written().size(), 3u);
    // The first file sets the size for the others, and the progress line checked below has to
    // report the same number of bytes.
    const uintmax_t uiSize = fs::file_size(vecExpected[0]);
    for (const std::string& strFile : vecExpected)
        EXPECT_EQ(fs::file_size(strFile), uiSize);
    // Without a terminal: one line per frame, then the summary.
    const std::vector<std::string> vecProgress = Lines(run.strErr);
    // Three frames and one summary make four lines. The checks with rfind at position 0 test how a
    // line begins; "frame 1: number 0" counts frames from one but numbers them from zero.
    ASSERT_EQ(vecProgress.size(), 4u) << run.strErr;
    EXPECT_EQ(vecProgress[0].rfind("frame 1: number 0, " + std::to_string(uiSize) + " bytes, 0 dropped", 0), 0u);
    EXPECT_EQ(vecProgress[3].rfind("3/3 frames, ", 0), 0u) << vecProgress[3];
    EXPECT_NE(vecProgress[3].find("0 dropped"), std::string::npos);

    // The raw files are frames the tool itself converts.
    const SRun convert = Ostx({"convert", vecExpected[1], "--format", "fits", "--output", m_dir.Path().string()});
    EXPECT_EQ(convert.iExit, 0) << convert.strErr;
}

TEST_F(OstxCapture, ConvertedFramesAreNamedAsConvertNamesThemAndVerify)
{
    for (const char* pszFormat : {"fits", "tiff"}) {
        SCOPED_TRACE(pszFormat);
        // Files from the format before would otherwise still be in the folder and spoil the exact
        // comparison of names.
        fs::remove_all(m_out);
        fs::create_directory(m_out);
        const SRun run = Ostx({"--emulate", "gsense4040:mini", "capture", "--frames", "2", "--format", pszFormat,
                               "--output", m_out.string()});
        ASSERT_EQ(run.iExit, 0) << run.strErr;
        const std::string strExtension = std::string(pszFormat) == "fits" ? ".fit" : ".tiff";
        // Two frames with three planes each give six files per format, such as
        // frame_0000001_HIGH.fit.
        std::set<std::string> expected;
        for (const char* pszFrame : {"frame_0000000", "frame_0000001"})
            for (const char* pszPlane : {"_LOW", "_HIGH", "_MERGED"})
                expected.insert(pszFrame + std::string(pszPlane) + strExtension);
        EXPECT_EQ(Written(), expected) << "no raw file is left behind";
        EXPECT_EQ(Lines(run.strOut).size(), expected.size());
        if (strExtension == ".fit")
            for (const std::string& strName : expected) {
                // Needs the fitsverify program on the PATH; without it the shell returns a
                // non-zero status and the check fails.
                const std::string strCommand = "fitsverify -q -e " + (m_out / strName).string() + " >/dev/null 2>&1";
                EXPECT_EQ(std::system(strCommand.c_str()), 0) << strName;
            }
    }
}

TEST_F(OstxCapture, CtrlCAbortsTheCaptureAndKeepsEveryFileWhole)
{
    // A continuous capture, stopped the way a user stops it.
    const pid_t pid = Start({"--emulate", "gsense2020:mini", "capture", "--exposure", "5", "--output", m_out.string()});
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Written().size() < 3 && std::chrono::steady_clock::now() < tGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const SRun run = Wait(pid);
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    EXPECT_NE(run.strErr.find(", interrupted"), std::string::npos) << run.strErr;
    const std::set<std::string> written = Written();
    ASSERT_GE(written.size(), 3u);
    const std::vector<std::string> vecListed = Lines(run.strOut);
    std::set<std::string> listed;
    for (const std::string& strPath : vecListed)
        listed.insert(fs::path(strPath).filename().string());
    EXPECT_EQ(listed, written) << "every file written is listed, and only those";
    const uintmax_t uiSize = fs::file_size(m_out / *written.begin());
    for (const std::string& strName : written) {
        EXPECT_EQ(fs::path(strName).extension(), ".raw") << "no scratch file is left";
        EXPECT_EQ(fs::file_size(m_out / strName), uiSize) << strName;
    }
}

TEST_F(OstxCapture, AFailedFrameIsReportedAndNeverWritten)
{
    // The camera goes from the bus in the middle of the second frame.
    const SRun run = Ostx({"--emulate", "gsense2020:mini", "capture", "--frames", "3", "--output", m_out.string()},
                          {"OSTXEMU_FAULTS=UnplugMidFrame:skip=1,size=4096"});
    // The fault skips one frame, so frame_0000000 is written in full. The message counts from zero
    // as the file names do: "frame 1" is the second frame.
    EXPECT_EQ(run.iExit, 1);
    EXPECT_NE(run.strErr.find("ostx: frame 1 failed"), std::string::npos) << run.strErr;
    EXPECT_EQ(Written(), std::set<std::string>{"frame_0000000.raw"});
}

TEST_F(OstxCapture, OptionsAreChecked)
{
    struct SCase {
        std::vector<std::string> vecArgs;
        std::string strMessage;
    };
    // Each entry is added to a command line that is valid by itself, so just the entry can cause
    // the refusal. In the first one an interval of 5 ms is too short for an exposure of 10 ms.
    const SCase cases[] = {
        {{"--exposure", "10", "--interval", "5"}, "shorter than the exposure"},
        {{"--exposure", "-1"}, "--exposure needs milliseconds"},
        {{"--frames", "many"}, "--frames needs a number"},
        {{"--format", "png"}, "unknown format 'png'"},
        {{"--trigger", "4"}, "--trigger needs a trigger type 0 to 3"},
        {{"--per-trigger"}, "--per-trigger needs --trigger"},
        {{"--prefix", "../up"}, "--prefix needs a file name prefix"},
    };
    for (const SCase& c : cases) {
        std::vector<std::string> vecArgs = {"--emulate", "gsense2020:mini", "capture", "--output", m_out.string()};
        vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
        SCOPED_TRACE(c.strMessage);
        const SRun run = Ostx(vecArgs);
        // Exit code 2 stands for a wrong command line, found before any capture; a failure at the
        // camera gives 1, as in the last run of this test.
        EXPECT_EQ(run.iExit, 2);
        EXPECT_NE(run.strErr.find(c.strMessage), std::string::npos) << run.strErr;
    }
    EXPECT_TRUE(Written().empty());
    // A camera that would need a longer interval than its register holds.
    const SRun refused = Ostx({"--emulate", "gsense2020:mini", "capture", "--frames", "1", "--exposure", "1",
                               "--interval", "86400000", "--output", m_out.string()});
    EXPECT_EQ(refused.iExit, 1);
    EXPECT_NE(refused.strErr.find("refused the exposure or interval"), std::string::npos) << refused.strErr;
}

// The run directory the stream wrote, as the tool printed it.
TEST_F(OstxCapture, StreamWritesEveryFrameIntoTheRunDirectoryItPrints)
{
    const SRun run = Ostx({"--emulate", "gsense2020:mini", "stream", "--root", m_out.string(), "--frames", "25",
                           "--exposure", "20", "--prefix", "run"});
    ASSERT_EQ(run.iExit, 0) << run.strErr;
    const std::vector<std::string> vecOut = Lines(run.strOut);
    ASSERT_EQ(vecOut.size(), 1u) << run.strOut;
    const fs::path dir = vecOut[0];
    EXPECT_EQ(dir.parent_path(), m_out);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(*names.begin(), "run_0000000.rcd");
    EXPECT_EQ(*names.rbegin(), "run_0000024.rcd");
    const std::vector<std::string> vecErr = Lines(run.strErr);
    ASSERT_GE(vecErr.size(), 2u) << run.strErr;
    EXPECT_EQ(vecErr[vecErr.size() - 2].rfind("25 received, 25 written, 0 dropped, ", 0), 0u) << run.strErr;
    EXPECT_NE(vecErr.back().find("25 frames written to " + dir.string()), std::string::npos) << run.strErr;
}

TEST_F(OstxCapture, CtrlCStopsTheStreamAndEveryAcceptedFrameIsWritten)
{
    const pid_t pid = Start({"--emulate", "gsense2020:mini", "stream", "--root", m_out.string(), "--exposure", "5"});
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto filesWritten = [&] {
        size_t uiFiles = 0;
        for (const auto& dir : fs::directory_iterator(m_out))
            uiFiles += static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
        return uiFiles;
    };
    while (filesWritten() < 3 && std::chrono::steady_clock::now() < tGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const SRun run = Wait(pid);
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    EXPECT_NE(run.strErr.find("(interrupted)"), std::string::npos) << run.strErr;
    EXPECT_EQ(run.strErr.find("not written"), std::string::npos) << run.strErr;
    const fs::path dir = Lines(run.strOut).at(0);
    uintmax_t uiSize = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        uiSize = uiSize != 0 ? uiSize : entry.file_size();
        EXPECT_EQ(entry.file_size(), uiSize) << entry.path();
    }
}

TEST_F(OstxCapture, StreamOptionsAreChecked)
{
    struct SCase {
        std::vector<std::string> vecArgs;
        std::string strMessage;
    };
    const SCase cases[] = {
        {{}, "stream needs --root DIR"},
        {{"--root", m_out.string(), "--frames", "3", "--seconds", "1"}, "exclude each other"},
        {{"--root", m_out.string(), "--seconds", "0"}, "--seconds needs a number of seconds"},
        {{"--root", m_out.string(), "--prefix", "a/b"}, "--prefix needs a file name prefix"},
    };
    for (const SCase& c : cases) {
        std::vector<std::string> vecArgs = {"--emulate", "gsense2020:mini", "stream"};
        vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
        SCOPED_TRACE(c.strMessage);
        const SRun run = Ostx(vecArgs);
        EXPECT_EQ(run.iExit, 2);
        EXPECT_NE(run.strErr.find(c.strMessage), std::string::npos) << run.strErr;
    }
    EXPECT_TRUE(fs::is_empty(m_out));
}
