// The ostx and ostx-synth programs, run as a user runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CScratchDir.h"
#include "tests/support/TestFiles.h"

namespace {
namespace fs = std::filesystem;

struct SRun {
    int iExit = -1;
    std::string strOut;
    std::string strErr;
};

class OstxTool : public ::testing::Test {
protected:
    SRun Run(const std::string& strProgram, const std::string& strArgs)
    {
        const fs::path out = m_dir / "stdout.txt", err = m_dir / "stderr.txt";
        // The tool must not depend on the caller's environment for its cameras.
        const std::string strCommand =
            "env -u OSTXEMU_CAMERAS " + strProgram + " " + strArgs + " >" + out.string() + " 2>" + err.string();
        const int iStatus = std::system(strCommand.c_str());
        SRun run;
        run.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        run.strOut = ostxtest::ReadFile(out);
        run.strErr = ostxtest::ReadFile(err);
        return run;
    }
    SRun Ostx(const std::string& strArgs) { return Run(OSTX_TOOL_PATH, strArgs); }
    SRun Synth(const std::string& strArgs) { return Run(OSTX_SYNTH_PATH, strArgs); }

    std::vector<std::string> Lines(const std::string& strText)
    {
        std::vector<std::string> lines;
        std::istringstream in(strText);
        for (std::string strLine; std::getline(in, strLine);)
            lines.push_back(strLine);
        return lines;
    }

    const ostxtest::CScratchDir m_scratch;
    const fs::path& m_dir = m_scratch.Path();
};
}  // namespace

TEST_F(OstxTool, HelpAndUsageErrors)
{
    const SRun help = Ostx("--help");
    EXPECT_EQ(help.iExit, 0);
    EXPECT_NE(help.strOut.find("Usage: ostx"), std::string::npos);
    for (const std::string strArgs : {"", "frobnicate", "info --camera x", "info --camera", "list extra", "convert",
                                      "convert a.raw --format png", "report", "--emulate", "--bogus list"}) {
        SCOPED_TRACE(strArgs);
        const SRun run = Ostx(strArgs);
        EXPECT_EQ(run.iExit, 2);
        EXPECT_EQ(run.strErr.rfind("ostx: ", 0), 0u) << run.strErr;
    }
}

TEST_F(OstxTool, ListsAndDescribesEmulatedCameras)
{
    const SRun list = Ostx("--emulate gsense4040,imx183,mirex23042 list");
    ASSERT_EQ(list.iExit, 0) << list.strErr;
    const std::vector<std::string> lines = Lines(list.strOut);
    ASSERT_EQ(lines.size(), 4u) << list.strOut;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(std::to_string(i - 1), 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("USB"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("high"), std::string::npos) << lines[i];
    }

    const SRun info = Ostx("--emulate gsense4040,imx183 info --camera 1");
    ASSERT_EQ(info.iExit, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("0x04000183 (IMX183)"), std::string::npos) << info.strOut;
    EXPECT_NE(info.strOut.find("Firmware version:"), std::string::npos);
    EXPECT_NE(info.strOut.find("Sensor size:"), std::string::npos);
    const SRun first = Ostx("--emulate gsense4040,imx183 info");
    ASSERT_EQ(first.iExit, 0) << first.strErr;
    EXPECT_NE(first.strOut.find("0x01004040 (GSENSE4040)"), std::string::npos) << first.strOut;
}

TEST_F(OstxTool, FailuresAreReportedOnStandardError)
{
    struct SCase {
        std::string strArgs;
        std::string strMessage;
    };
    const SCase cases[] = {
        {"--emulate gsense4040 info --camera 3", "no camera with index 3"},
        {"--emulate mirex23042 info", "cannot open camera 0"},
        {"--emulate nosuchcamera list", "unknown camera profile 'nosuchcamera'"},
        {"report /nonexistent/frame.raw", "cannot read raw file"},
        {"convert /nonexistent/frame.raw --format fits", "cannot read raw file"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.strArgs);
        const SRun run = Ostx(c.strArgs);
        EXPECT_EQ(run.iExit, 1);
        EXPECT_NE(run.strErr.find(c.strMessage), std::string::npos) << run.strErr;
        EXPECT_EQ(run.strOut.find("ostx:"), std::string::npos);
    }
}

// The machine's own bus: no camera, or a table of the cameras attached to it.
TEST_F(OstxTool, SystemUsbListsWhatIsAttached)
{
    const SRun run = Ostx("list");
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    if (run.strOut == "No cameras found.\n")
        return;
    const std::vector<std::string> lines = Lines(run.strOut);
    ASSERT_GE(lines.size(), 2u) << run.strOut;
    EXPECT_EQ(lines[0].rfind("Index", 0), 0u) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + " ", 0), 0u) << lines[i];
}

TEST_F(OstxTool, ConvertsAndReportsASynthesisedFrame)
{
    const fs::path raw = m_dir / "frame.raw";
    const SRun synth = Synth("gsense2020 " + raw.string() + " --hdr --width 64 --height 32");
    ASSERT_EQ(synth.iExit, 0) << synth.strErr;
    ASSERT_GT(fs::file_size(raw), 64u * 32u);

    struct SCase {
        const char* pszFormat;
        const char* pszExtension;
        std::string strMagic;
    };
    for (const SCase& c : {SCase{"fits", ".fit", "SIMPLE  ="}, SCase{"tiff", ".tiff", std::string("II*\0", 4)}}) {
        SCOPED_TRACE(c.pszFormat);
        const fs::path outDir = m_dir / c.pszFormat;
        fs::create_directories(outDir);
        const SRun run = Ostx("convert " + raw.string() + " --format " + c.pszFormat + " --output " + outDir.string());
        ASSERT_EQ(run.iExit, 0) << run.strErr;
        std::vector<std::string> expected;
        for (const char* pszSuffix : {"_LOW", "_HIGH", "_MERGED"})
            expected.push_back((outDir / (std::string("frame") + pszSuffix + c.pszExtension)).string());
        EXPECT_EQ(Lines(run.strOut), expected);
        for (const std::string& strFile : expected)
            EXPECT_EQ(ostxtest::ReadFile(strFile).substr(0, c.strMagic.size()), c.strMagic) << strFile;
    }

    const SRun report = Ostx("report " + raw.string());
    ASSERT_EQ(report.iExit, 0) << report.strErr;
    for (const char* pszLine : {"CameraModel             = GSENSE2020 Camera", "Horizontal Pixels       = 64",
                                "Vertical Pixels         = 32", "MetadataVersion         = 3"})
        EXPECT_NE(report.strOut.find(pszLine), std::string::npos) << pszLine << "\n" << report.strOut;
}

TEST_F(OstxTool, SynthesisedFramesOfEverySensorConvert)
{
    struct SCase {
        std::string strArgs;
        std::string strModel;
        std::vector<std::string> suffixes;  // of the FITS files written
    };
    const std::vector<std::string> dual = {"_LOW", "_HIGH", "_MERGED"};
    const SCase cases[] = {
        {"gsense400", "GSENSE400 Camera", dual},
        {"gsense2020bsi --single", "GSENSE2020 BSI Camera", {""}},
        {"gsense4040 --bits 12", "GSENSE4040 Camera", dual},
        {"gsense6060 --single", "GSENSE6060 Camera", {""}},
        {"imx183", "IMX183 Camera", {""}},
        {"mirex23084", "MIREX CCD230-84 Camera", {""}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.strArgs);
        const fs::path raw = m_dir / "frame.raw";
        const std::string strProfile = c.strArgs.substr(0, c.strArgs.find(' '));
        const std::string strOptions = c.strArgs.size() > strProfile.size() ? c.strArgs.substr(strProfile.size()) : "";
        const SRun synth = Synth(strProfile + " " + raw.string() + strOptions + " --width 48 --height 16");
        ASSERT_EQ(synth.iExit, 0) << synth.strErr;
        const SRun report = Ostx("report " + raw.string());
        ASSERT_EQ(report.iExit, 0) << report.strErr;
        EXPECT_NE(report.strOut.find("CameraModel             = " + c.strModel), std::string::npos) << report.strOut;
        EXPECT_NE(report.strOut.find("Horizontal Pixels       = 48"), std::string::npos) << report.strOut;

        const fs::path outDir = m_dir / strProfile;
        fs::create_directories(outDir);
        const SRun convert = Ostx("convert " + raw.string() + " --format fits --output " + outDir.string());
        ASSERT_EQ(convert.iExit, 0) << convert.strErr;
        std::vector<std::string> expected;
        for (const std::string& strSuffix : c.suffixes)
            expected.push_back((outDir / ("frame" + strSuffix + ".fit")).string());
        EXPECT_EQ(Lines(convert.strOut), expected);
    }
}

TEST_F(OstxTool, SynthUsageErrors)
{
    const std::string strOut = (m_dir / "x.raw").string();
    for (const std::string& strArgs :
         {std::string("nosuch ") + strOut, "imx183 " + strOut + " --hdr", "gsense2020 " + strOut + " --hdr --single",
          "gsense2020 " + strOut + " --width 0", "gsense2020 " + strOut + " --bits 10", std::string("gsense2020"),
          "gsense6060 " + strOut + " --hdr --bits 16"}) {
        SCOPED_TRACE(strArgs);
        const SRun run = Synth(strArgs);
        EXPECT_EQ(run.iExit, 2);
        EXPECT_EQ(run.strErr.rfind("ostx-synth: ", 0), 0u) << run.strErr;
        EXPECT_FALSE(fs::exists(strOut));
    }
    EXPECT_EQ(Synth("gsense2020 /nonexistent/dir/x.raw").iExit, 1);
}
