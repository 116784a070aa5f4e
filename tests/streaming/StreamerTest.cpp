// The streamer thread and the drive writer against a scripted frame source:
// what reaches the disk for full, short, missing and failed receives, the
// numbering of the files, and the drive writer's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "streaming/CDriveWriter.h"
#include "streaming/CLinDiskStreamer.h"
#include "streaming/IStreamFrameSource.h"
#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"
#include "tests/support/CScratchDir.h"

namespace fs = std::filesystem;
using ostxtest::CScratchDir;

namespace {

constexpr uint32_t s_uiFrameSize = 1000;  // files of 1008 bytes

// One receive: its result and the bytes it delivers, all of one value.
struct SReceive {
    int32_t iResult;
    uint32_t uiLength;
    uint8_t uiFill;
};

// Delivers the script, then nothing (time-outs).
class CScriptedSource : public IStreamFrameSource {
public:
    explicit CScriptedSource(std::vector<SReceive> vecScript) : m_vecScript(std::move(vecScript)) {}
    int32_t StreamerInit(CStreamBufferPool&) override { return 0; }
    int32_t StreamerDeinit() override { return 0; }
    int32_t StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_uiNext >= m_vecScript.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *puiLength = 0;
            return 0;
        }
        const SReceive& receive = m_vecScript[m_uiNext++];
        std::memset(pBuffer->m_pData, receive.uiFill, pBuffer->m_uiSize);
        *puiLength = receive.uiLength;
        return receive.iResult;
    }

private:
    std::mutex m_mtx;
    std::vector<SReceive> m_vecScript;
    size_t m_uiNext = 0;
};

// The files of the only run directory: name -> the one value of its bytes.
std::map<std::string, int> RunFiles(const fs::path& root)
{
    std::map<std::string, int> files;
    for (const fs::directory_entry& dir : fs::directory_iterator(root))
        for (const fs::directory_entry& file : fs::directory_iterator(dir.path())) {
            std::ifstream in(file.path(), std::ios::binary);
            const std::vector<uint8_t> vecBytes(std::istreambuf_iterator<char>(in), {});
            EXPECT_EQ(vecBytes.size(), 1008u) << file.path();
            const bool bUniform = !vecBytes.empty() && std::all_of(vecBytes.begin(), vecBytes.end(),
                                                                   [&](uint8_t b) { return b == vecBytes[0]; });
            files[file.path().filename().string()] = bUniform ? vecBytes[0] : -1;
        }
    return files;
}

// Runs the script through a streamer until it ends (at most a few seconds).
int32_t Stream(const fs::path& root, std::vector<SReceive> vecScript, uint32_t uiFrames)
{
    CScriptedSource source(std::move(vecScript));
    CLinDiskStreamer streamer;
    EXPECT_EQ(streamer.Initialize(&source, s_uiFrameSize, root.wstring(), L"f", L"rcd"), 0);
    EXPECT_EQ(streamer.StartStream(uiFrames, 0), 0);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (streamer.GetRunStatus() == 1 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(streamer.StopStream(), 0);
    stream_stats_t stats;
    streamer.GetDriveWriter()->getStreamStats(stats);
    EXPECT_EQ(stats.uiFilesWritten, RunFiles(root).size());
    const int32_t iStatus = streamer.GetRunStatus();
    EXPECT_EQ(streamer.Deinitialize(), 0);
    return iStatus;
}

}  // namespace

TEST(Streamer, OnlyWholeFramesAreWrittenAndEveryFrameKeepsItsNumber)
{
    CScratchDir root;
    const int32_t iStatus = Stream(root.Path(),
                                   {{0, s_uiFrameSize, 0xA0},
                                    {0, s_uiFrameSize - 16, 0xA1},  // short: dropped
                                    {0, 0, 0xEE},                   // a time-out: no frame
                                    {0, s_uiFrameSize, 0xA2},
                                    {0, 1, 0xA3},  // short
                                    {0, s_uiFrameSize, 0xA4}},
                                   5);
    EXPECT_EQ(iStatus, 0);
    const std::map<std::string, int> expected = {
        {"f_0000000.rcd", 0xA0}, {"f_0000002.rcd", 0xA2}, {"f_0000004.rcd", 0xA4}};
    EXPECT_EQ(RunFiles(root.Path()), expected);
}

TEST(Streamer, AReceiveErrorEndsTheRunWithItsCode)
{
    CScratchDir root;
    std::vector<SReceive> vecScript(5, SReceive{0, s_uiFrameSize, 0x11});
    vecScript.push_back({-7, 0, 0});
    vecScript.push_back({0, s_uiFrameSize, 0x22});
    EXPECT_EQ(Stream(root.Path(), vecScript, 0), -7);
    const std::map<std::string, int> files = RunFiles(root.Path());
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(files.count("f_0000004.rcd"), 1u);
}

// An interval above the allowance paces the receiver: it waits the interval
// less 500 ms before each frame, and a stop ends the wait at once.
TEST(Streamer, ALongIntervalPacesTheReceiverAndAStopEndsTheWait)
{
    CScratchDir root;
    CScriptedSource source(std::vector<SReceive>(4, SReceive{0, s_uiFrameSize, 0x33}));
    CLinDiskStreamer streamer;
    ASSERT_EQ(streamer.Initialize(&source, s_uiFrameSize, root.Path().wstring(), L"f", L"rcd"), 0);
    ASSERT_EQ(streamer.StartStream(0, 1300), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(streamer.GetFramesReceived(), 0u) << "still in the 800 ms before the first frame";
    const auto tStop = std::chrono::steady_clock::now();
    EXPECT_EQ(streamer.StopStream(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::milliseconds(300));
    EXPECT_EQ(streamer.Deinitialize(), 0);
}

// A receive that does not return in time: the stop reports it and frees
// nothing the thread uses; once the receive is back, the stop succeeds.
TEST(Streamer, AReceiverThatCannotBeStoppedIsReportedAndKeptUntilItEnds)
{
    class CStuckSource : public IStreamFrameSource {
    public:
        int32_t StreamerInit(CStreamBufferPool&) override { return 0; }
        int32_t StreamerDeinit() override { return 0; }
        int32_t StreamerRecvImageData(CStreamBuffer*, uint32_t* puiLength) override
        {
            std::unique_lock<std::mutex> lock(m_mtx);
            m_cv.wait(lock, [this] { return m_bReleased; });
            *puiLength = 0;
            return 0;
        }
        void Release()
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_bReleased = true;
            m_cv.notify_all();
        }

    private:
        std::mutex m_mtx;
        std::condition_variable m_cv;
        bool m_bReleased = false;
    } source;
    CScratchDir root;
    CLinDiskStreamer streamer;
    ASSERT_EQ(streamer.Initialize(&source, s_uiFrameSize, root.Path().wstring(), L"f", L"rcd"), 0);
    ASSERT_EQ(streamer.StartStream(0, 0), 0);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(streamer.StopStream(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(CLinDiskStreamer::kStopLimitMs));
    source.Release();
    EXPECT_EQ(streamer.StopStream(), 0);
    EXPECT_EQ(streamer.Deinitialize(), 0);
}

TEST(DriveWriter, RefusesWhatItCannotDo)
{
    CScratchDir root;
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(s_uiFrameSize, 8), 0);
    CDriveWriter unset;
    EXPECT_EQ(unset.startWriting(), CDriveWriter::kErrorNotValid) << "no Initialize";
    EXPECT_EQ(unset.enqueue(pool.getBuffer()), CDriveWriter::kErrorNotValid) << "not writing";

    CDriveWriter writer;
    ASSERT_EQ(writer.Initialize(root.Path().wstring(), L"f", L"rcd", &pool), 0);
    EXPECT_EQ(writer.GetDriveCount(), 4u);
    EXPECT_EQ(writer.addDiskDrive(writer.GetRunDirectory(), L"f", L"rcd", &pool), CDriveWriter::kErrorTooManyDrives);
    EXPECT_EQ(writer.addDiskDrive(L"", L"f", L"rcd", &pool), CDriveWriter::kErrorEmptyPath);
    EXPECT_EQ(writer.addDiskDrive(writer.GetRunDirectory(), L"f", L"rcd", nullptr), CDriveWriter::kErrorNotValid);

    ASSERT_EQ(writer.startWriting(), 0);
    ASSERT_EQ(writer.stopWriting(), 0);
    // A stopped writer refuses, and keeps its turn for the next frame.
    CStreamBuffer* pBuffer = pool.getBuffer();
    EXPECT_EQ(writer.enqueue(pBuffer), -114);
    EXPECT_EQ(writer.enqueue(pBuffer), -114);
    stream_stats_t stats;
    writer.getStreamStats(stats);
    EXPECT_EQ(stats.uiFramesEnqueued, 0u);
}
