// Streaming to disk through the Stream entry points against emulated cameras:
// the files of a run compared with what the camera sent, statistics and
// previews, stops that lose nothing, run directories that never collide, a
// disk that fills up, write errors, refused set-ups and calls out of order,
// and a camera closed while it streams. Every case runs over both
// connections: a USB camera, and the same camera behind a fibre host adapter.
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "algo/CFrameMetaData.h"
#include "tests/support/CEmuCameraTest.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/UnpackWithLibrary.h"

using namespace ostxtest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t s_uiAlignment = 16;

uint32_t Aligned(uint32_t uiSize)
{
    return (uiSize + s_uiAlignment - 1) / s_uiAlignment * s_uiAlignment;
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The run directories below a root, oldest first, each with its files by name.
std::vector<fs::path> RunDirectories(const fs::path& root)
{
    std::vector<fs::path> vecDirs;
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        if (entry.is_directory())
            vecDirs.push_back(entry.path());
    std::sort(vecDirs.begin(), vecDirs.end());
    return vecDirs;
}

std::vector<std::string> FileNames(const fs::path& dir)
{
    std::vector<std::string> vecNames;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        vecNames.push_back(entry.path().filename().string());
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

std::string StreamFileName(uint32_t uiFrame)
{
    char szName[32];
    std::snprintf(szName, sizeof szName, "img_%07u.rcd", uiFrame);
    return szName;
}

class Stream : public CEmuCameraTest, public CBothConnections {
protected:
    void OpenCamera(const ostxemu::EmuCameraConfig& config, uint32_t uiWidth = 0, uint32_t uiHeight = 0)
    {
        m_iId = AddCamera(Connection(), config);
        m_iHandle = Open(Serial(m_iId));
        ASSERT_GE(m_iHandle, 0);
        if (uiWidth != 0) {
            ASSERT_EQ(OSTXFrame_SetImageArea(m_iHandle, 0, 0, uiWidth, uiHeight), 0);
        }
        const int32_t iFrameSize = OSTXFrame_ComputeFrameSize(m_iHandle);
        ASSERT_GT(iFrameSize, 0);
        m_uiFrameSize = static_cast<uint32_t>(iFrameSize);
    }
    void OpenCamera(const std::string& strProfile = "GSENSE2020")
    {
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        OpenCamera(config);
    }
    int32_t Initialize(const fs::path& root, const wchar_t* pPrefix = L"img", int32_t iHandle = -1)
    {
        return OSTXFrame_StreamInitialize(iHandle < 0 ? m_iHandle : iHandle, m_uiFrameSize, root.wstring().c_str(),
                                          pPrefix);
    }
    ostx_stream_stats_t Statistics(int32_t iHandle = -1)
    {
        ostx_stream_stats_t stats{};
        EXPECT_EQ(OSTXFrame_StreamGetStatistics(iHandle < 0 ? m_iHandle : iHandle, &stats), 0);
        return stats;
    }
    // Waits until the receiver took uiFrames frames, or ended its run with
    // an error of its own (a writer's status, -2, -114 or -115, leaves the
    // receiver running).
    ostx_stream_stats_t AwaitRunEnd(uint32_t uiFrames, int32_t iHandle = -1)
    {
        const auto bRunning = [](const ostx_stream_stats_t& stats) {
            return stats.iStatus == 1 || stats.iStatus == -2 || stats.iStatus == -114 || stats.iStatus == -115;
        };
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        ostx_stream_stats_t stats = Statistics(iHandle);
        while (stats.uiFramesEnqueued < uiFrames && bRunning(stats) && std::chrono::steady_clock::now() < tEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stats = Statistics(iHandle);
        }
        EXPECT_TRUE(stats.uiFramesEnqueued >= uiFrames || !bRunning(stats)) << "the run did not end";
        return stats;
    }
    // A run of uiFrames frames from start to stop; the statistics after the stop.
    ostx_stream_stats_t Run(uint32_t uiFrames)
    {
        EXPECT_EQ(OSTXFrame_StreamStart(m_iHandle, uiFrames, 0), 0);
        AwaitRunEnd(uiFrames);
        EXPECT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
        return Statistics();
    }
    // Every file of the directory is a whole frame as the camera sent it:
    // the aligned size, a record whose number follows the first file's, and
    // the pixels of the camera's scene. Returns the camera's frame numbers.
    std::vector<uint32_t> ExpectWholeFrames(const fs::path& dir)
    {
        const ostxemu::EmuFrameTruth truth = ostxemu::GetFrames(m_iId, 1).at(0);
        std::vector<uint32_t> vecNumbers;
        std::vector<uint8_t> vecPixels;
        for (const std::string& strName : FileNames(dir)) {
            SCOPED_TRACE(strName);
            std::vector<uint8_t> vecFile = ReadFile(dir / strName);
            EXPECT_EQ(vecFile.size(), Aligned(m_uiFrameSize));
            if (vecFile.size() < m_uiFrameSize)
                continue;
            CFrameMetaData meta;
            EXPECT_EQ(meta.Parse(vecFile.data(), m_uiFrameSize), 0);
            vecNumbers.push_back(meta.m_uiFrameNumber);
            const size_t uiRecord = truth.vecMetadata.size();
            const std::vector<uint8_t> vecThese(vecFile.begin() + uiRecord, vecFile.begin() + m_uiFrameSize);
            if (vecPixels.empty()) {
                // The first file unpacks to the camera's planes; the others
                // carry the same pixel bytes.
                const SUnpackedFrame unpacked = UnpackWithLibrary(vecFile);
                EXPECT_EQ(unpacked.iResult, 0);
                EXPECT_TRUE(unpacked.vecLow == truth.vecLow || unpacked.vecHigh == truth.vecLow);
                vecPixels = vecThese;
            } else {
                EXPECT_TRUE(vecThese == vecPixels) << "pixels differ from the first file's";
            }
        }
        return vecNumbers;
    }
    // The files are 0..n-1 in order, holding frames the camera sent in order.
    void ExpectNumberedRun(const fs::path& dir, uint32_t uiFrames)
    {
        const std::vector<std::string> vecNames = FileNames(dir);
        ASSERT_EQ(vecNames.size(), uiFrames);
        for (uint32_t i = 0; i < uiFrames; ++i)
            ASSERT_EQ(vecNames[i], StreamFileName(i));
        const std::vector<uint32_t> vecNumbers = ExpectWholeFrames(dir);
        for (size_t i = 1; i < vecNumbers.size(); ++i)
            EXPECT_EQ(vecNumbers[i], vecNumbers[i - 1] + 1) << "file " << i;
    }

    // Closes the camera and empties the bus for the next case of a table.
    void CloseCamera()
    {
        EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
        m_vecOpenedHandles.clear();
        ostxemu::RemoveAllAdapters();
        ostxemu::RemoveAllCameras();
    }

    int m_iId = -1;
    int32_t m_iHandle = -1;
    uint32_t m_uiFrameSize = 0;
};

class UsbStream : public Stream {
protected:
    OSTXCONNECTION Connection() const override { return OSTX_CONNECTION_USB; }
};

}  // namespace

OSTX_TEST_BOTH_CONNECTIONS(Stream);

TEST_P(Stream, ARunOfNFramesGivesNWholeFilesNumberedInOrder)
{
    struct {
        const char* pszProfile;
        bool bMini;
        uint32_t uiWidth, uiHeight, uiFrames;
    } cases[] = {
        {"GSENSE2020", true, 0, 0, 12},
        {"IMX183", true, 0, 0, 9},
        {"GSENSE4040", false, 512, 512, 1000},
        {"GSENSE4040", false, 0, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszProfile) + " " + std::to_string(c.uiFrames));
        ostxemu::EmuCameraConfig config;
        config.strProfile = c.pszProfile;
        config.bMini = c.bMini;
        OpenCamera(config, c.uiWidth, c.uiHeight);
        CScratchDir root;
        ASSERT_EQ(Initialize(root.Path()), 0);
        const ostx_stream_stats_t stats = Run(c.uiFrames);
        EXPECT_EQ(stats.iStatus, 0);
        EXPECT_EQ(stats.uiFramesEnqueued, c.uiFrames);
        EXPECT_EQ(stats.uiFilesWritten, c.uiFrames);
        EXPECT_EQ(stats.uiBytesEnqueued, uint64_t{c.uiFrames} * Aligned(m_uiFrameSize));
        EXPECT_GT(stats.dblFramesPerSecond, 0);
        EXPECT_GT(stats.dblMBytesPerSecond, 0);
        EXPECT_GT(stats.dblAverageRate, 0);
        EXPECT_GE(stats.dblPeakRate * 4, stats.dblAverageRate / 4);
        EXPECT_EQ(OSTXFrame_StreamDeinitialize(m_iHandle), 0);
        const std::vector<fs::path> vecDirs = RunDirectories(root.Path());
        ASSERT_EQ(vecDirs.size(), 1u);
        EXPECT_EQ(vecDirs[0].filename().string().size(), 21u) << "YYYYMMDD_hh.mm.ss.mmm";
        ExpectNumberedRun(vecDirs[0], c.uiFrames);
        if (OnFibre()) {
            EXPECT_EQ(ostxemu::GetAdapterInfo(m_iId)->strFramingMismatch, "") << "framed as the host computed it";
        }
        CloseCamera();
    }
}

TEST_P(Stream, PreviewsAreRecentFramesWhileStreaming)
{
    OpenCamera();
    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    std::vector<uint8_t> vecPreview(Aligned(m_uiFrameSize) + 64);
    uint32_t uiSize = static_cast<uint32_t>(vecPreview.size());
    EXPECT_EQ(OSTXFrame_StreamGetPreviewImage(m_iHandle, vecPreview.data(), &uiSize, 0), -1) << "nothing written yet";
    ASSERT_EQ(OSTXFrame_StreamStart(m_iHandle, 0, 0), 0);
    std::map<uint32_t, std::vector<uint8_t>> previews;
    for (int i = 0; i < 5; ++i) {
        uiSize = static_cast<uint32_t>(vecPreview.size());
        ostx_stream_preview_info_t info{};
        const int32_t iCopied = OSTXFrame_StreamGetPreviewImageEx(m_iHandle, vecPreview.data(), &uiSize, &info, 2000);
        ASSERT_EQ(iCopied, static_cast<int32_t>(Aligned(m_uiFrameSize)));
        EXPECT_EQ(uiSize, static_cast<uint32_t>(iCopied));
        EXPECT_EQ(info.streamStats.iStatus, 1) << "running";
        EXPECT_GE(info.streamStats.uiFramesEnqueued, info.uiFrameNumber + 1);
        previews[info.uiFrameNumber].assign(vecPreview.begin(), vecPreview.begin() + m_uiFrameSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
    const fs::path dir = RunDirectories(root.Path()).at(0);
    for (const auto& [uiFrame, vecBytes] : previews) {
        const std::vector<uint8_t> vecFile = ReadFile(dir / StreamFileName(uiFrame));
        ASSERT_GE(vecFile.size(), m_uiFrameSize);
        EXPECT_TRUE(std::equal(vecBytes.begin(), vecBytes.end(), vecFile.begin())) << "preview of frame " << uiFrame;
    }
    uiSize = 10;
    EXPECT_EQ(OSTXFrame_StreamGetPreviewImage(m_iHandle, vecPreview.data(), &uiSize, 0), 10) << "kept after the stop";
}

TEST_P(Stream, AStopWhileFramesAreQueuedLosesNone)
{
    OpenCamera();
    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    for (int iStop = 0; iStop < 3; ++iStop) {
        SCOPED_TRACE(iStop);
        ASSERT_EQ(OSTXFrame_StreamStart(m_iHandle, 0, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * iStop));
        ASSERT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
        const ostx_stream_stats_t stats = Statistics();
        EXPECT_GT(stats.uiFramesEnqueued, 0u);
        EXPECT_EQ(stats.uiFilesWritten, stats.uiFramesEnqueued) << "every accepted frame is written";
        const fs::path dir = RunDirectories(root.Path()).back();
        EXPECT_EQ(FileNames(dir).size(), stats.uiFilesWritten);
        ExpectNumberedRun(dir, stats.uiFilesWritten);
    }
    EXPECT_EQ(RunDirectories(root.Path()).size(), 3u);
}

TEST_P(Stream, EveryStartOfOneSetUpWritesARunDirectoryOfItsOwn)
{
    OpenCamera();
    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    EXPECT_EQ(Run(5).uiFilesWritten, 5u);
    EXPECT_EQ(Run(3).uiFilesWritten, 3u);
    const std::vector<fs::path> vecDirs = RunDirectories(root.Path());
    ASSERT_EQ(vecDirs.size(), 2u);
    ExpectNumberedRun(vecDirs[0], 5);
    ExpectNumberedRun(vecDirs[1], 3);
}

// The host driver serves one adapter at a time, so two cameras stream at once
// only on USB.
TEST_F(UsbStream, TwoCamerasStreamingIntoOneRootNeverShareADirectory)
{
    OpenCamera();
    const int iFirst = m_iId;
    const int32_t iSecond = Open(Serial(AddCamera(Connection(), "GSENSE2020")));
    ASSERT_GE(iSecond, 0);
    CScratchDir root;
    for (int iRound = 0; iRound < 3; ++iRound) {
        ASSERT_EQ(Initialize(root.Path()), 0);
        ASSERT_EQ(Initialize(root.Path(), L"img", iSecond), 0);
    }
    ASSERT_EQ(OSTXFrame_StreamStart(m_iHandle, 6, 0), 0);
    ASSERT_EQ(OSTXFrame_StreamStart(iSecond, 6, 0), 0);
    AwaitRunEnd(6);
    AwaitRunEnd(6, iSecond);
    ASSERT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
    ASSERT_EQ(OSTXFrame_StreamStop(iSecond), 0);
    const std::vector<fs::path> vecDirs = RunDirectories(root.Path());
    ASSERT_EQ(vecDirs.size(), 6u) << "every set-up made its own directory";
    size_t uiWithFiles = 0;
    m_iId = iFirst;
    for (const fs::path& dir : vecDirs) {
        const size_t uiFiles = FileNames(dir).size();
        EXPECT_TRUE(uiFiles == 0 || uiFiles == 6) << dir;
        if (uiFiles == 6) {
            ++uiWithFiles;
            ExpectNumberedRun(dir, 6);
        }
    }
    EXPECT_EQ(uiWithFiles, 2u);
}

TEST_P(Stream, SetUpsThatCannotWorkAreRefusedAndCreateNothing)
{
    OpenCamera();
    CScratchDir root;
    const std::wstring sLong(300, L'p');
    const std::wstring sLongRoot = root.Path().wstring() + L"/" + std::wstring(4100, L'r');
    struct {
        std::wstring sRoot, sPrefix;
        uint32_t uiFrameSize;
    } cases[] = {
        {root.Path().wstring(), L"../x", m_uiFrameSize},
        {root.Path().wstring(), L"a/../../y", m_uiFrameSize},
        {root.Path().wstring(), L"", m_uiFrameSize},
        {root.Path().wstring(), L".", m_uiFrameSize},
        {root.Path().wstring(), L"..", m_uiFrameSize},
        {root.Path().wstring(), sLong, m_uiFrameSize},
        {sLongRoot, L"img", m_uiFrameSize},
        {L"", L"img", m_uiFrameSize},
        {root.Path().wstring(), L"img", 0xFFFFFFF8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sPrefix.begin(), c.sPrefix.begin() + std::min<size_t>(c.sPrefix.size(), 20)));
        EXPECT_EQ(OSTXFrame_StreamInitialize(m_iHandle, c.uiFrameSize, c.sRoot.c_str(), c.sPrefix.c_str()), -1);
        EXPECT_TRUE(fs::is_empty(root.Path()));
        EXPECT_EQ(OSTXFrame_StreamStart(m_iHandle, 1, 0), -1) << "no usable streamer";
    }
}

TEST_P(Stream, CallsOutOfOrderGiveTheirResultsWithoutHarm)
{
    OpenCamera();
    ostx_stream_stats_t stats{};
    std::vector<uint8_t> vecBuffer(64);
    uint32_t uiSize = 64;
    EXPECT_EQ(OSTXFrame_StreamStart(m_iHandle, 1, 0), -1) << "before any set-up";
    EXPECT_EQ(OSTXFrame_StreamGetStatistics(m_iHandle, &stats), -1);
    EXPECT_EQ(OSTXFrame_StreamGetPreviewImage(m_iHandle, vecBuffer.data(), &uiSize, 0), -1);
    EXPECT_EQ(OSTXFrame_StreamStop(m_iHandle), 0) << "resets the camera's data path";
    EXPECT_EQ(OSTXFrame_StreamDeinitialize(m_iHandle), 0);

    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    stats = Statistics();
    EXPECT_EQ(stats.uiFramesEnqueued, 0u);
    EXPECT_EQ(stats.iStatus, 0);
    EXPECT_EQ(stats.dblFramesPerSecond, 0);
    EXPECT_EQ(OSTXFrame_StreamStop(m_iHandle), 0) << "never started";
    EXPECT_EQ(OSTXFrame_StreamStop(m_iHandle), 0) << "twice";
    EXPECT_EQ(OSTXFrame_StreamDeinitialize(m_iHandle), 0);
    EXPECT_EQ(OSTXFrame_StreamGetStatistics(m_iHandle, &stats), -1) << "after the tear-down";
    EXPECT_EQ(OSTXFrame_StreamStart(m_iHandle, 1, 0), -1);
    EXPECT_EQ(OSTXFrame_StreamDeinitialize(m_iHandle), 0);
}

TEST_P(Stream, ARunDirectoryThatVanishedGivesTheWriterStatus)
{
    OpenCamera();
    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    fs::remove_all(RunDirectories(root.Path()).at(0));
    const ostx_stream_stats_t stats = Run(4);
    EXPECT_EQ(stats.iStatus, -115) << "files could not be opened";
    EXPECT_EQ(stats.uiFramesEnqueued, 4u);
    EXPECT_EQ(stats.uiFilesWritten, 0u);
}

// Files may not grow past half a frame here: every write stops short. The
// writers report it, count no file and leave no cut file behind.
TEST_P(Stream, WritesThatStopShortGiveTheWriterStatusAndLeaveNoFile)
{
    OpenCamera();
    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = m_uiFrameSize / 2;
    struct SRestore {
        rlimit saved;
        sighandler_t pPrevious;
        ~SRestore()
        {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, pPrevious);
        }
    } restore{saved, signal(SIGXFSZ, SIG_IGN)};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(OSTXFrame_StreamStart(m_iHandle, 4, 0), 0);
    ostx_stream_stats_t running = AwaitRunEnd(4);
    // The receiver may be done with its count before a writer has failed;
    // the writer's status shows while the stream still runs.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running.iStatus != -114 && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        running = Statistics();
    }
    EXPECT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(running.iStatus, -114);
    const ostx_stream_stats_t stats = Statistics();
    EXPECT_EQ(stats.iStatus, -114);
    EXPECT_EQ(stats.uiFramesEnqueued, 4u);
    EXPECT_EQ(stats.uiFilesWritten, 0u);
    EXPECT_TRUE(FileNames(RunDirectories(root.Path()).at(0)).empty());
}

TEST_P(Stream, AFullDiskGivesTheDiskFullStatusAndLeavesOnlyWholeFiles)
{
    OpenCamera();
    CScratchDir root;
    const uint64_t uiFileBytes = Aligned(m_uiFrameSize);
    const std::string strOptions = "size=" + std::to_string(uiFileBytes * 10 + 64 * 1024);
    if (::mount("tmpfs", root.Path().c_str(), "tmpfs", 0, strOptions.c_str()) != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    struct SUnmount {
        const fs::path& path;
        ~SUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{root.Path()};
    ASSERT_EQ(Initialize(root.Path()), 0);
    const ostx_stream_stats_t stats = Run(40);
    EXPECT_EQ(stats.iStatus, -2);
    EXPECT_EQ(stats.uiFramesEnqueued, 40u);
    EXPECT_GT(stats.uiFilesWritten, 0u);
    EXPECT_LT(stats.uiFilesWritten, 40u);
    const fs::path dir = RunDirectories(root.Path()).at(0);
    EXPECT_EQ(FileNames(dir).size(), stats.uiFilesWritten) << "every frame not in a file is counted as lost";
    ExpectWholeFrames(dir);
}

// A frame that comes short, never leaves the camera or cannot be read leaves
// a gap in the numbers of the files or ends the run, but never a file that is
// not a whole frame. A frame comes short only on USB: the adapter frames what
// the camera sends to the frame size it was given.
TEST_P(Stream, FramesTheCameraSpoilsNeverCorruptAFile)
{
    enum EOn { BOTH, USB_ONLY, FIBRE_ONLY };
    struct {
        ostxemu::EEmuFault eKind;
        uint32_t uiSize;
        uint32_t uiFramesComing;  // of the 10 the camera takes
        EOn eOn;
        const char* pszName;
    } cases[] = {
        {ostxemu::EEmuFault::ShortFrame, 100, 10, USB_ONLY, "short frame"},
        {ostxemu::EEmuFault::ShortFrame, 4096, 10, USB_ONLY, "frame short by a packet"},
        {ostxemu::EEmuFault::DropFrame, 0, 9, BOTH, "frame lost in the camera"},
        {ostxemu::EEmuFault::StreamError, 0, 3, FIBRE_ONLY, "stream read failing"},
    };
    for (const auto& c : cases) {
        if (c.eOn != BOTH && (c.eOn == FIBRE_ONLY) != OnFibre())
            continue;
        SCOPED_TRACE(c.pszName);
        OpenCamera();
        ostxemu::EmuFault fault;
        fault.eKind = c.eKind;
        fault.iCamera = m_iId;
        fault.uSize = c.uiSize;
        fault.uSkip = 3;
        ostxemu::AddFault(fault);
        CScratchDir root;
        ASSERT_EQ(Initialize(root.Path()), 0);
        ASSERT_EQ(OSTXFrame_StreamStart(m_iHandle, 10, 0), 0);
        AwaitRunEnd(c.uiFramesComing);
        ASSERT_EQ(OSTXFrame_StreamStop(m_iHandle), 0);
        const ostx_stream_stats_t stats = Statistics();
        const fs::path dir = RunDirectories(root.Path()).at(0);
        EXPECT_EQ(FileNames(dir).size(), stats.uiFilesWritten);
        const std::vector<uint32_t> vecNumbers = ExpectWholeFrames(dir);
        ASSERT_GE(vecNumbers.size(), 3u);
        EXPECT_EQ(vecNumbers[2], vecNumbers[0] + 2) << "the frames before the fault";
        if (c.eKind == ostxemu::EEmuFault::DropFrame) {
            EXPECT_EQ(vecNumbers.size(), 9u);
            EXPECT_EQ(vecNumbers[3], vecNumbers[0] + 4) << "the camera's numbers show the lost frame";
        } else if (c.eKind == ostxemu::EEmuFault::StreamError) {
            EXPECT_LT(stats.iStatus, 0) << "the failed read ends the run";
            EXPECT_EQ(vecNumbers.size(), 3u);
        } else {
            EXPECT_TRUE(stats.iStatus < 0 || vecNumbers.size() < 10u) << "the short frame is not a file";
        }
        CloseCamera();
    }
}

TEST_P(Stream, ClosingTheCameraWhileItStreamsStopsEverything)
{
    OpenCamera();
    CScratchDir root;
    ASSERT_EQ(Initialize(root.Path()), 0);
    ASSERT_EQ(OSTXFrame_StreamStart(m_iHandle, 0, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    m_vecOpenedHandles.clear();
    ostx_stream_stats_t stats{};
    EXPECT_EQ(OSTXFrame_StreamGetStatistics(m_iHandle, &stats), -1);
    const fs::path dir = RunDirectories(root.Path()).at(0);
    EXPECT_FALSE(FileNames(dir).empty());
    ExpectWholeFrames(dir);
}
