// The ostx and ostx-synth programs, run as a user runs them.
#include "algo/CDeviceGainTablesFactory.h"
#include "algo/IDeviceGainTables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CScratchDir.h"
#include "tests/support/TestFiles.h"

namespace {
namespace fs = std::filesystem;

// The exit code keeps -1 if the command did not end normally. A missing program still gives a
// normal exit, with the shell's code 127.
struct SRun {
    int iExit = -1;
    std::string strOut;
    std::string strErr;
};

// Each test gets a scratch folder of its own, and each run overwrites the two output files in it.
// Run reads them back at once, so an earlier result stays valid after a later run.
class OstxTool : public ::testing::Test {
protected:
    SRun Run(const std::string& strProgram, const std::string& strArgs)
    {
        const fs::path out = m_dir / "stdout.txt", err = m_dir / "stderr.txt";
        // The tool must not depend on the caller's environment for its cameras.
        const std::string strCommand =
            "env -u OSTXEMU_CAMERAS " + strProgram + " " + strArgs + " >" + out.string() + " 2>" + err.string();
        // The shell splits the argument string at blanks, so the paths placed in it must not
        // contain any. The call returns when the program has ended.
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

    // The value of a report line "NAME   = value".
    std::string ReportValue(const std::string& strReport, const std::string& strName)
    {
        // The blank after the name keeps a longer name with the same beginning from matching.
        // "CameraModel    = VT2020 Camera" gives "VT2020 Camera". A missing line gives a text that
        // shows its name in the failed comparison.
        for (const std::string& strLine : Lines(strReport))
            if (strLine.rfind(strName + " ", 0) == 0 && strLine.find("= ") != std::string::npos)
                return strLine.substr(strLine.find("= ") + 2);
        return "<no " + strName + " line>";
    }

    // The value text of a FITS header card, without its comment.
    std::string FitsCard(const std::string& strFits, const std::string& strKey)
    {
        // A FITS keyword fills eight columns and is followed by "= ", so GAIN is searched as "GAIN
        // = ", ten characters in all.
        const std::string strStart = (strKey + "        ").substr(0, 8) + "= ";
        // Header cards are 80 bytes long and FITS blocks 2880, so 5760 limits the search to the
        // first two blocks, or 72 cards, and keeps it from running on through a large image.
        for (size_t i = 0; i + 80 <= strFits.size() && i < 5760; i += 80) {
            if (strFits.compare(i, 10, strStart) != 0)
                continue;
            const std::string strValue = strFits.substr(i + 10, 70);
            const size_t uiFirst = strValue.find_first_not_of(' ');
            // A blank and a slash start the card's comment. With 18 blanks, "64" and " / width",
            // the value starts at 18 and the comment at 20, so two characters are taken: "64".
            // Without a comment the rest of the card is returned, trailing blanks included.
            const size_t uiEnd = strValue.find(" /");
            return strValue.substr(uiFirst, uiEnd == std::string::npos ? std::string::npos : uiEnd - uiFirst);
        }
        return "<no " + strKey + " card>";
    }

    // Must stay declared before m_dir, which is a reference to the path this object hands out.
    const ostxtest::CScratchDir m_scratch;
    const fs::path& m_dir = m_scratch.Path();
};
}  // namespace

TEST_F(OstxTool, HelpAndUsageErrors)
{
    const SRun help = Ostx("--help");
    EXPECT_EQ(help.iExit, 0);
    EXPECT_NE(help.strOut.find("Usage: ostx"), std::string::npos);
    // Covers a missing command, an unknown one, missing values, surplus arguments and unknown
    // options. A wrong command line gives exit code 2 and a message that starts with the program's
    // name.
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
    // One heading and a line for each of the three cameras.
    ASSERT_EQ(lines.size(), 4u) << list.strOut;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(std::to_string(i - 1), 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("USB"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("high"), std::string::npos) << lines[i];
    }

    // Each emulated Mirex name reaches its own sensor.
    struct SMirex {
        const char* pszProfile;
        const char* pszModel;
    };
    // "mirex" and "mirex23084" name the same model; the other two have to lead to different ones.
    for (const SMirex& m : {SMirex{"mirex", "MIREX CCD230-84 Camera"}, SMirex{"mirex23084", "MIREX CCD230-84 Camera"},
                            SMirex{"mirex23042", "MIREX CCD230-42 Camera"}, SMirex{"mirex4320", "MIREX 4320 Camera"}}) {
        const SRun mirex = Ostx(std::string("--emulate ") + m.pszProfile + " list");
        ASSERT_EQ(mirex.iExit, 0) << mirex.strErr;
        const std::vector<std::string> mirexLines = Lines(mirex.strOut);
        ASSERT_EQ(mirexLines.size(), 2u) << mirex.strOut;
        EXPECT_NE(mirexLines[1].find(m.pszModel), std::string::npos) << m.pszProfile << ": " << mirexLines[1];
    }

    // Indexes count from 0, so --camera 1 is the second name in the list, the IMX183. Without
    // --camera the run further down describes the first one.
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
    // No --emulate here, so the outcome depends on the machine. Both an empty bus and a table of
    // cameras pass; only the form of the answer is checked.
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
    // A loose lower bound: more than one byte for each of the 64 x 32 pixels, or 2048 bytes.
    ASSERT_GT(fs::file_size(raw), 64u * 32u);

    struct SCase {
        const char* pszFormat;
        const char* pszExtension;
        std::string strMagic;
    };
    // The TIFF mark contains a zero byte. The length 4 keeps it in the string; without it the text
    // would end after "II*" and the check would compare only three bytes.
    for (const SCase& c : {SCase{"fits", ".fit", "SIMPLE  ="}, SCase{"tiff", ".tiff", std::string("II*\0", 4)}}) {
        SCOPED_TRACE(c.pszFormat);
        // A folder for each format keeps the outputs of the two rounds apart.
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
    // Compared with their exact spacing, so a change to the report's column width fails here.
    for (const char* pszLine : {"CameraModel             = VT2020 Camera", "Horizontal Pixels       = 64",
                                "Vertical Pixels         = 32", "MetadataVersion         = 3"})
        EXPECT_NE(report.strOut.find(pszLine), std::string::npos) << pszLine << "\n" << report.strOut;
}

// Frames of every profile in the read-outs and records its cameras send: the
// report names the camera's model, and the conversion unpacks the frame with
// that sensor's layout and gives it that sensor's gain values.
TEST_F(OstxTool, SynthesisedFramesOfEverySensorConvert)
{
    // The gain numbers are indexes into the sensor's gain tables, not gain values. The high one is
    // 0 in the cases with just one read-out, apart from the CMS case, which sets both.
    struct SCase {
        std::string strArgs;
        std::string strModel;
        uint32_t uiDeviceType;
        bool bBackSideIlluminated;
        uint32_t uiLowGain, uiHighGain;
        std::string strVersion;
        std::vector<std::string> suffixes;  // of the FITS files written
    };
    const std::vector<std::string> dual = {"_LOW", "_HIGH", "_MERGED"};
    // The expected record version is 3 wherever --record is not given. Dual-gain frames are
    // expected as three files, the others as a single one.
    const SCase cases[] = {
        {"gsense400 --record 1", "VT400 Camera", OSTXDEV_GSENSE400, false, 4, 6, "1", dual},
        {"gsense400 --single --ref-rows 2,3", "VT400 Camera", OSTXDEV_GSENSE400, false, 1, 0, "3", {""}},
        {"gsense2020 --cms --ref-rows 2,2 --ref-pixels 4,6",
         "VT2020 Camera",
         OSTXDEV_GSENSE2020,
         false,
         49,
         62,
         "3",
         {""}},
        {"gsense2020bsi --single --bits 16 --binning 2",
         "VT2020 BSI Camera",
         OSTXDEV_GSENSE2020,
         true,
         3,
         0,
         "3",
         {""}},
        {"gsense4040 --record 2 --binning 2 --ref-pixels 0,16", "VT4040 Camera", OSTXDEV_GSENSE4040, false, 7, 7, "2",
         dual},
        {"gsense6060 --single --binning 3x2", "VT6060 Camera", OSTXDEV_GSENSE6060, false, 21, 0, "3", {""}},
        {"gsense6060 --record 1", "VT6060 Camera", OSTXDEV_GSENSE6060, false, 33, 3, "1", dual},
        {"imx183 --binning 3", "IMX183 Camera", OSTXDEV_IMX183, false, 0, 0, "3", {""}},
        {"mirex23084 --ref-pixels 50,50", "MIREX CCD230-84 Camera", OSTXDEV_MIREX_23084, false, 0, 0, "3", {""}},
        {"mirex23042 --quadrant lr --ref-pixels 8,0",
         "MIREX CCD230-42 Camera",
         OSTXDEV_MIREX_23042,
         false,
         0,
         0,
         "3",
         {""}},
        {"mirex4320 --quadrant ur", "MIREX 4320 Camera", OSTXDEV_MIREX_4320, false, 0, 0, "3", {""}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.strArgs);
        const fs::path raw = m_dir / "frame.raw";
        // The output path has to stand between the profile and its options, so the text is split
        // at the first blank: "gsense400 --record 1" becomes "gsense400" and " --record 1". The
        // second part keeps its leading blank, so it can be appended directly.
        const std::string strProfile = c.strArgs.substr(0, c.strArgs.find(' '));
        const std::string strOptions = c.strArgs.size() > strProfile.size() ? c.strArgs.substr(strProfile.size()) : "";
        const SRun synth = Synth(strProfile + " " + raw.string() + strOptions + " --width 48 --height 16 --gain " +
                                 std::to_string(c.uiLowGain) + "," + std::to_string(c.uiHighGain));
        ASSERT_EQ(synth.iExit, 0) << synth.strErr;
        // The size comes from the line ostx-synth prints instead of being taken as the 48 x 16
        // asked for. The search for the first ", " relies on the path holding none.
        unsigned uiWidth = 0, uiHeight = 0;
        // "FILE: PROFILE, W x H, ..."
        ASSERT_EQ(std::sscanf(synth.strOut.c_str() + synth.strOut.find(", ") + 2, "%u x %u", &uiWidth, &uiHeight), 2)
            << synth.strOut;

        const SRun report = Ostx("report " + raw.string());
        ASSERT_EQ(report.iExit, 0) << report.strErr;
        EXPECT_EQ(ReportValue(report.strOut, "CameraModel"), c.strModel) << report.strOut;
        EXPECT_EQ(ReportValue(report.strOut, "MetadataVersion"), c.strVersion) << report.strOut;

        const fs::path outDir = m_dir / strProfile;
        // gsense400 and gsense6060 occur twice in the table and share a folder, so what the
        // earlier case wrote is removed first.
        fs::remove_all(outDir);
        fs::create_directories(outDir);
        const SRun convert = Ostx("convert " + raw.string() + " --format fits --output " + outDir.string());
        ASSERT_EQ(convert.iExit, 0) << convert.strErr;
        std::vector<std::string> expected;
        for (const std::string& strSuffix : c.suffixes)
            expected.push_back((outDir / ("frame" + strSuffix + ".fit")).string());
        // An ASSERT, since the loop below opens each of these files by name.
        ASSERT_EQ(Lines(convert.strOut), expected);

        // The planes have the frame's size and the gain values of the sensor's tables.
        std::unique_ptr<IDeviceGainTables> pTables(CDeviceGainTablesFactory::IDeviceGainTables_Create(
            gain_type_info_t{c.uiDeviceType, c.bBackSideIlluminated}, nullptr));
        // The expected gains are read from the library's own tables for this sensor type and
        // illumination, so the test carries no copies of the numbers. A frame unpacked as another
        // sensor would show another gain.
        ASSERT_NE(pTables, nullptr);
        const double dblLow = pTables->GetDNETableValue(OSTX_GAIN_TABLE_LOW_CHANNEL, c.uiLowGain);
        const double dblHigh = pTables->GetDNETableValue(OSTX_GAIN_TABLE_HIGH_CHANNEL, c.uiHighGain);
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::string strFits = ostxtest::ReadFile(expected[i]);
            EXPECT_EQ(FitsCard(strFits, "NAXIS1"), std::to_string(uiWidth)) << expected[i];
            EXPECT_EQ(FitsCard(strFits, "NAXIS2"), std::to_string(uiHeight)) << expected[i];
            const double dblGain = std::strtod(FitsCard(strFits, "GAIN").c_str(), nullptr);
            // Just the _HIGH plane carries the gain of the high channel; the low, the merged and
            // the single planes carry the low one. The tolerance allows for the rounding of the
            // number as text in the header.
            EXPECT_NEAR(dblGain, c.suffixes[i] == "_HIGH" ? dblHigh : dblLow, 1e-5) << expected[i];
        }
    }
}

TEST_F(OstxTool, SynthRefusesWhatNoCameraSends)
{
    const std::string strOut = (m_dir / "x.raw").string();
    struct SCase {
        std::string strArgs;
        std::string strMessage;
    };
    // Each case breaks one rule on an otherwise acceptable command, and the text must name that
    // rule. Some limits depend on several options together: "gsense2020 --cms --record 2" fails
    // only because version 2 records cannot flag that read-out.
    const SCase cases[] = {
        {"nosuch", "unknown profile 'nosuch'"},
        {"imx183 --hdr", "IMX183 cameras have no dual-gain read-out"},
        {"gsense2020 --hdr --single", "--hdr and --single exclude each other"},
        {"gsense2020 --single --cms", "--single and --cms exclude each other"},
        {"gsense2020 --width 0", "--width needs a number from 1 to 16384"},
        {"gsense2020 --bits 10", "--bits needs 12 or 16"},
        {"imx183 --bits 13", "13-bit frames come from the CMS read-out"},
        {"imx183 --bits 12", "IMX183 single-gain read-outs have no 12-bit pixels"},
        {"gsense4040 --single --bits 16", "GSENSE4040 single-gain read-outs have no 16-bit pixels"},
        {"gsense6060 --hdr --bits 16", "GSENSE6060 dual-gain read-outs have no 16-bit pixels"},
        {"gsense6060 --single --bits 12", "GSENSE6060 single-gain read-outs have no 12-bit pixels"},
        {"gsense4040 --cms", "the CMS read-out is a single-gain GSENSE2020 read-out of 13 bits"},
        {"gsense2020 --cms --record 2", "only version 3 records flag a CMS read-out"},
        {"gsense2020bsi --record 1", "version 1 records cannot flag a back-side illuminated sensor"},
        {"gsense2020 --record 4", "--record needs 1, 2 or 3"},
        {"gsense400 --binning 2", "GSENSE400 cameras do not bin 2 x 2"},
        {"gsense2020 --binning 2x4", "GSENSE2020 cameras do not bin 2 x 4"},
        {"mirex23084 --binning 2", "CCD230-84 cameras do not bin 2 x 2"},
        {"imx183 --ref-rows 1,0", "IMX183 frames have no reference rows or pixels"},
        {"gsense400 --single --ref-pixels 0,4", "a single GSENSE400 read-out has no reference pixels"},
        {"gsense4040 --ref-pixels 8,8", "GSENSE4040 dual-gain lines have no reference pixels before the image"},
        {"gsense2020 --single --record 2 --ref-pixels 8,8",
         "GSENSE2020 version 1 and 2 records describe no reference pixels before the image"},
        {"gsense6060 --record 2 --ref-pixels 0,0", "32 reference pixels before and 24 after each row"},
        {"gsense2020 --ref-rows 5", "--ref-rows needs PRE,POST, each from 0 to 4095"},
        {"mirex4320 --record 2", "only version 3 records describe the read-out quadrants of a CCD"},
        {"mirex23042 --ref-pixels 8,0", "as many reference pixels after each row as before it"},
        {"mirex23042 --width 47", "a four-quadrant read-out has an even width and height"},
        {"mirex23042 --quadrant ul --ref-pixels 0,8", "a one-quadrant read-out has no reference pixels after the row"},
        {"gsense2020 --quadrant ul", "gsense2020 is no CCD"},
        {"mirex23042 --quadrant middle", "--quadrant needs ul, ur, ll or lr"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.strArgs);
        // Split at the first blank, as the output path goes between profile and options. A case
        // with no options, such as "nosuch", is used whole as the profile.
        const std::string strProfile = c.strArgs.substr(0, c.strArgs.find(' '));
        const SRun run = Synth(strProfile + " " + strOut + c.strArgs.substr(strProfile.size()));
        EXPECT_EQ(run.iExit, 2);
        EXPECT_EQ(run.strErr.rfind("ostx-synth: ", 0), 0u) << run.strErr;
        EXPECT_NE(run.strErr.find(c.strMessage), std::string::npos) << run.strErr;
        // The cases share one output path, so this also shows that no earlier case left a file:
        // refusals have to come before the file is created.
        EXPECT_FALSE(fs::exists(strOut));
    }
    // A missing output path is a usage error with code 2; a path that cannot be written is a
    // failure at run time with code 1.
    EXPECT_EQ(Synth("gsense2020").iExit, 2);
    EXPECT_EQ(Synth("gsense2020 /nonexistent/dir/x.raw").iExit, 1);
}

TEST_F(OstxTool, GetPrintsEverySettingAsAlignedLines)
{
    const SRun get = Ostx("--emulate gsense4040 get");
    ASSERT_EQ(get.iExit, 0) << get.strErr;
    const std::vector<std::string> lines = Lines(get.strOut);
    ASSERT_GE(lines.size(), 20u) << get.strOut;
    // The value column starts at one place on every line.
    const size_t uiValueColumn = lines[0].find_first_not_of(' ', lines[0].find(' '));
    // The first blank ends the name and the next other character starts the value. In "heater  0
    // %" the blank is at 6 and the value at 8. Each line must give the same column as the first.
    for (const std::string& strLine : lines) {
        EXPECT_EQ(strLine.find_first_not_of(' ', strLine.find(' ')), uiValueColumn) << strLine;
        // Lines without a unit must not be padded at the end.
        EXPECT_EQ(strLine.back() == ' ', false) << "'" << strLine << "'";
    }
    // The camera's power-on state; what a GSENSE4040 over USB does not have says so.
    auto line = [&](const std::string& strName) {
        // Cuts at the common value column found above, so what comes back is the value with its
        // unit and any note, not the name.
        for (const std::string& strLine : lines)
            if (strLine.rfind(strName + " ", 0) == 0)
                return strLine.substr(uiValueColumn);
        return "<no " + strName + " line>";
    };
    EXPECT_EQ(line("fan"), "on");
    EXPECT_EQ(line("burst"), "on");
    EXPECT_EQ(line("shutter"), "closed");
    // Only the number is compared, because the unit follows it on the same line.
    EXPECT_EQ(line("set-point").substr(0, 6), "-10.00");
    EXPECT_EQ(line("cooler-duty").substr(0, 2), "40");
    EXPECT_EQ(line("trigger"), "off");
    // In a listing of everything, a setting the camera lacks is shown with its error and the run
    // still succeeds. Asking for it by name, as at the end of this test, fails with code 1.
    EXPECT_NE(line("black-pixels").find("(not available: error -1)"), std::string::npos);

    // Named settings only, in the order named; one the camera lacks fails the run.
    const SRun named = Ostx("--emulate gsense4040 get heater fan");
    EXPECT_EQ(named.iExit, 0) << named.strErr;
    // Columns are as wide as the lines shown need: the value starts two blanks after "heater", and
    // the unit two blanks after the width of "on". The output follows the order of the request.
    EXPECT_EQ(named.strOut, "heater  0   %\nfan     on\n");
    EXPECT_EQ(Ostx("--emulate gsense4040 get black-pixels").iExit, 1);
}

TEST_F(OstxTool, SetChangesSettingsAndPrintsThemAsTheCameraHasThem)
{
    const SRun set = Ostx("--emulate gsense2020,gsense6060 set --camera 1 exposure=12.5 interval=50 fan=off heater=40 "
                          "set-point=-20.5 shutter=open black-pixels=on trigger=1,per-trigger burst=off "
                          "image-area=8,16,64,32 exposure=20");
    ASSERT_EQ(set.iExit, 0) << set.strErr;
    // The exposure is given twice, first 12.5 and last 20. It is shown once, in its first place,
    // with the last value. The text shows the value in the tool's own form, so -20.5 comes back as
    // -20.50.
    EXPECT_EQ(set.strOut, "exposure      20             ms\n"
                          "interval      50             ms\n"
                          "fan           off\n"
                          "heater        40             %\n"
                          "set-point     -20.50         °C\n"
                          "shutter       open\n"
                          "black-pixels  on             (electrically black)\n"
                          "trigger       1,per-trigger\n"
                          "burst         off\n"
                          "image-area    8,16,64,32     px (x,y,width,height)\n");
    const SRun sensor = Ostx("--emulate gsense2020 set binning=2 mode=1 aux-2=out,high high-gain-only=on");
    ASSERT_EQ(sensor.iExit, 0) << sensor.strErr;
    // The short form binning=2 is shown as the pair it stands for, 2x2.
    EXPECT_EQ(sensor.strOut, "binning         2x2\n"
                             "mode            1         index\n"
                             "aux-2           out,high\n"
                             "high-gain-only  on\n");
    // Refused by the camera: what came before stays set and is shown.
    const SRun refused = Ostx("--emulate gsense2020 set fan=off interval=0.5");
    // Settings are applied one after another and not undone: fan=off has taken effect when the
    // interval of 0.5 ms is refused for being shorter than the exposure of 1.25 ms. The exit code
    // is 1, since the command line itself was valid.
    EXPECT_EQ(refused.iExit, 1);
    EXPECT_EQ(refused.strOut, "fan  off\n");
    EXPECT_EQ(refused.strErr, "ostx: interval=0.5 refused: shorter than the exposure of 1.25 ms\n");
    const SRun bypass = Ostx("--emulate gsense2020 set buffer-bypass=on,off");
    EXPECT_EQ(bypass.iExit, 1);
    // A value of the right form that the camera turns down is reported with the error code of the
    // call, unlike the interval above, for which the tool can give the reason.
    EXPECT_EQ(bypass.strErr, "ostx: buffer-bypass=on,off refused by the camera (error -1)\n");
}

TEST_F(OstxTool, AFibreCameraIsListedBesideUsbAndServesInfoCaptureAndSettings)
{
    const std::string strEmulate = "--emulate gsense400,adapter:gsense4040 ";
    const SRun list = Ostx(strEmulate + "list");
    ASSERT_EQ(list.iExit, 0) << list.strErr;
    const std::vector<std::string> lines = Lines(list.strOut);
    ASSERT_EQ(lines.size(), 3u) << list.strOut;
    EXPECT_NE(lines[1].find("USB"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Fibre"), std::string::npos) << lines[2];

    const SRun info = Ostx(strEmulate + "info --camera 1");
    ASSERT_EQ(info.iExit, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("Host hardware:      0x02010005:0x00020001"), std::string::npos) << info.strOut;
    EXPECT_NE(info.strOut.find("Host serials:       KPA0-0, KPA0-1"), std::string::npos) << info.strOut;

    const ostxtest::CScratchDir dir;
    const SRun capture = Ostx(strEmulate + "capture --camera 1 --frames 2 --output " + dir.Path().string());
    ASSERT_EQ(capture.iExit, 0) << capture.strErr;
    EXPECT_EQ(Lines(capture.strOut).size(), 2u) << capture.strOut;

    const SRun get = Ostx(strEmulate + "get --camera 1 adapter-temp-1 adapter-temp-2 illumination-delay");
    ASSERT_EQ(get.iExit, 0) << get.strErr;
    EXPECT_EQ(get.strOut, "adapter-temp-1      41.00  °C\n"
                          "adapter-temp-2      40.00  °C\n"
                          "illumination-delay  0,0    (on,off; camera units)\n");
    const SRun set = Ostx(strEmulate + "set --camera 1 illumination-delay=12,65535");
    ASSERT_EQ(set.iExit, 0) << set.strErr;
    EXPECT_EQ(set.strOut, "illumination-delay  12,65535  (on,off; camera units)\n");
    EXPECT_EQ(Ostx(strEmulate + "set --camera 1 illumination-delay=12,65536").iExit, 2);
    // A USB camera has no adapter to read.
    EXPECT_EQ(Ostx(strEmulate + "get adapter-temp-1").iExit, 1);
    const SRun sensor = Ostx(strEmulate + "get --camera 1 sensor-temp");
    EXPECT_EQ(sensor.iExit, 0) << sensor.strErr;
}

TEST_F(OstxTool, WrongNamesAndValuesChangeNothing)
{
    const struct {
        const char* pszArgs;
        const char* pszError;
    } cases[] = {
        {"set fan=on heater=150", "ostx: heater: '150' is not a valid value (0 to 100)\n"},
        {"set fan=maybe", "ostx: fan: 'maybe' is not a valid value (on|off)\n"},
        {"set shutter=on", "ostx: shutter: 'on' is not a valid value (open|closed)\n"},
        {"set set-point=128", "ostx: set-point: '128' is not a valid value (-128 to 127.99)\n"},
        {"set set-point=nan", "ostx: set-point: 'nan' is not a valid value (-128 to 127.99)\n"},
        {"set exposure=-1", "ostx: exposure: '-1' is not a valid value (a number, fractions allowed)\n"},
        {"set image-area=0,0,0,16", "ostx: image-area: '0,0,0,16' is not a valid value (X,Y,W,H)\n"},
        {"set trigger=4", "ostx: trigger: '4' is not a valid value (off|TYPE[,per-trigger], TYPE 0 to 3)\n"},
        {"set buffer-bypass=on", "ostx: buffer-bypass: 'on' is not a valid value (CAMERA,HOST: on|off each)\n"},
        {"set binning=0x2", "ostx: binning: '0x2' is not a valid value (HxV, or N for NxN)\n"},
        {"set aux-1=out,on", "ostx: aux-1: 'out,on' is not a valid value (in|out[,low|high])\n"},
        {"set readout=16", "ostx: readout: '16' is not a valid value (1 to 15, one bit per quadrant)\n"},
        {"set fan=off gain-high=64", "ostx: gain-high=64: beyond the gain table's 64 entries (0 to 63)\n"},
        {"set gps=1", "ostx: gps is read only\n"},
        {"set hdr=on", "ostx: hdr is read only\n"},
        {"set fan", "ostx: 'fan' is no NAME=VALUE\n"},
        {"set =on", "ostx: '=on' is no NAME=VALUE\n"},
        {"set fans=on", "ostx: unknown setting 'fans'; known settings: exposure interval "},
        {"get fan fans", "ostx: unknown setting 'fans'; known settings: exposure interval "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszArgs);
        const SRun run = Ostx(std::string("--emulate gsense2020 ") + c.pszArgs);
        EXPECT_EQ(run.iExit, 2);
        EXPECT_EQ(run.strErr.substr(0, std::strlen(c.pszError)), c.pszError);
        EXPECT_EQ(run.strOut, "") << "nothing set, nothing read";
    }
    const SRun empty = Ostx("--emulate gsense2020 set");
    EXPECT_EQ(empty.iExit, 2);
    EXPECT_EQ(empty.strErr.rfind("ostx: set needs at least one NAME=VALUE\n", 0), 0u);
    const SRun noCamera = Ostx("--emulate gsense2020 get --camera 1 fan");
    EXPECT_EQ(noCamera.iExit, 1);
    EXPECT_EQ(noCamera.strErr, "ostx: no camera with index 1 (1 found)\n");
}
