// Real disk faults: a disk that runs full and a write that fails in the middle
// of a file, for the conversions (raw copy, TIFF, FITS) and the log files.
// A conversion that could not write its file whole leaves no file behind; the
// logger loses lines while the disk is full but never a caller's call, and
// writes whole lines again once there is room.
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/CLog.h"
#include "emu/frames/CRawFrameSynth.h"
#include "ostrix.h"
#include "tests/disk/CSmallDisk.h"
#include "tests/support/CLogFixture.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/TestFiles.h"

using namespace ostxtest;
namespace fs = std::filesystem;

namespace {

// A raw HDR frame of 128 x 64 pixels: each plane 16 KiB, more than the room left.
std::vector<uint8_t> RawFrame()
{
    SSynthFrameDesc desc;
    desc.uiImageWidth = 128;
    desc.uiImageHeight = 64;
    desc.bHDR = true;
    CRawFrameSynth synth(desc);
    std::vector<uint16_t> low, high;
    synth.FillScene(low, high);
    return synth.Build(low.data(), high.data());
}

// The files of a folder that are the test's own (the disk's filler is not).
std::vector<fs::path> Written(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const fs::path& file : ListFiles(dir))
        if (file.filename().string()[0] != '.')
            files.push_back(file);
    return files;
}

constexpr uint32_t kRoomLeft = 8192;  // bytes: every file below needs more

const struct {
    const char* pszName;
    OSTX_IMAGE_FORMAT eFormat;
} s_aConversions[] = {
    {"raw copy", OSTX_IMAGE_FORMAT_RAW}, {"TIFF", OSTX_IMAGE_FORMAT_TIFF}, {"FITS", OSTX_IMAGE_FORMAT_FITS}};

class DiskFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<uint8_t> frame = RawFrame();
        std::ofstream(m_source.File("frame.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }

    int32_t Convert(OSTX_IMAGE_FORMAT eFormat, const fs::path& dir)
    {
        std::wstring sIn = m_source.WFile("frame.raw");
        std::wstring sOut = (dir / "out.raw").wstring();
        conv_info_t info{eFormat, nullptr, nullptr};
        return OSTXFrame_ConvertFile(sIn.c_str(), &info, sOut.c_str());
    }

    // Fails to write into dir, then writes when there is room.
    void ExpectWholeOrNothing(const fs::path& dir, const std::function<void()>& makeRoom)
    {
        for (const auto& c : s_aConversions) {
            SCOPED_TRACE(c.pszName);
            EXPECT_LT(Convert(c.eFormat, dir), 0);
            EXPECT_TRUE(Written(dir).empty()) << "a part-written " << c.pszName << " file was left";
        }
        makeRoom();
        for (const auto& c : s_aConversions) {
            SCOPED_TRACE(c.pszName);
            EXPECT_GE(Convert(c.eFormat, dir), 0);
            EXPECT_FALSE(Written(dir).empty());
            for (const fs::path& file : Written(dir))
                fs::remove(file);
        }
    }

    CScratchDir m_source;
};

}  // namespace

TEST_F(DiskFaults, AConversionOntoAFullDiskLeavesNoFile)
{
    CScratchDir scratch;
    CSmallDisk disk(scratch.Path() / "disk", 256);
    if (!disk.IsMounted())
        GTEST_SKIP() << disk.Why();
    ASSERT_TRUE(disk.LeaveFree(kRoomLeft));
    ExpectWholeOrNothing(disk.Path(), [&] { disk.RemoveFiller(); });
}

TEST_F(DiskFaults, AConversionWhoseWriteFailsMidFileLeavesNoFile)
{
    CScratchDir out;
    std::optional<CFileSizeLimit> limit(std::in_place, kRoomLeft);
    ExpectWholeOrNothing(out.Path(), [&] { limit.reset(); });
}

class LogDiskFaults : public CLogFixture {
protected:
    // Logs a first line, then many while refuse() has the disk refuse writes,
    // then one after allow(): the file holds whole lines only, first and last.
    void ExpectWholeLines(const std::function<void()>& refuse, const std::function<void()>& allow)
    {
        m_pLog->m_eLogLevel = CLOG_INFO;
        m_pLog->log(CLOG_INFO, L"first line\n");
        m_pLog->flush();
        refuse();
        for (int i = 0; i < 2000; ++i)
            m_pLog->log(CLOG_INFO, L"line %d while the disk refuses writes\n", i);
        m_pLog->flush();
        allow();
        m_pLog->log(CLOG_INFO, L"after the disk took writes again\n");
        const std::vector<LogLine> lines = CloseAndReadLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, "first line");
        EXPECT_EQ(lines.back().text, "after the disk took writes again");
        for (const LogLine& line : lines) {
            EXPECT_EQ(line.tag, "INFO ") << "a cut line: " << line.text;
            const bool bKnown = line.text == "first line" || line.text == "after the disk took writes again" ||
                                line.text.find("while the disk refuses writes") != std::string::npos;
            EXPECT_TRUE(bKnown) << "a cut line: " << line.text;
        }
    }
};

TEST_F(LogDiskFaults, AFullDiskCostsLinesNotCallsAndLoggingResumes)
{
    CSmallDisk disk(m_dir, 64);
    if (!disk.IsMounted())
        GTEST_SKIP() << disk.Why();
    ExpectWholeLines([&] { ASSERT_TRUE(disk.LeaveFree(0)); }, [&] { disk.RemoveFiller(); });
}

TEST_F(LogDiskFaults, AWriteFailingMidFileLeavesWholeLines)
{
    std::optional<CFileSizeLimit> limit;
    // the limit falls in the middle of a line a few lines on
    ExpectWholeLines([&] { limit.emplace(1000); }, [&] { limit.reset(); });
}
