// CLinDiskStreamer: streams frames to disk. Its streamer thread takes a free
// buffer of its pool, has the frame source fill it with one frame and hands
// it to the drive writer, which writes it as a file and gives it back.
//
// Stopping ends the receiving thread first and then lets the writers write
// every frame they accepted. Every thread is joined before what it uses is
// released; a thread that cannot be stopped keeps the objects it uses (they
// are leaked rather than freed under it) and the call reports -1.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "streaming/IDiskStreamer.h"

class CLog;
class CStreamBufferPool;

class CLinDiskStreamer : public IDiskStreamer {
public:
    static constexpr uint32_t kNumBuffers = 8;
    static constexpr uint64_t kFrameTimeAllowanceMs = 1000;
    static constexpr uint64_t kIntervalShareMs = 500;
    static constexpr uint32_t kStartLimitMs = 1000;
    static constexpr uint32_t kStopLimitMs = 5000;
    // Pause of a round that found no free buffer: the writers get the CPU.
    static constexpr uint32_t kNoBufferPauseUs = 200;

    CLinDiskStreamer();
    ~CLinDiskStreamer() override;
    CLinDiskStreamer(const CLinDiskStreamer&) = delete;
    CLinDiskStreamer& operator=(const CLinDiskStreamer&) = delete;

    int32_t StartStream(uint32_t uiNumFrames, uint64_t uiIntervalMs) override;
    int32_t StopStream() override;
    int32_t Initialize(IStreamFrameSource* pSource, uint32_t uiFrameSizeBytes, std::wstring sRootPath,
                       std::wstring sFilePrefix, std::wstring sFileExtension) override;
    int32_t Deinitialize() override;
    int32_t GetPreviewImage(uint8_t* pBuffer, uint32_t* puiLength, uint32_t* puiFrameNumber,
                            uint32_t uiTimeoutMs) override;

    const CDriveWriter* GetDriveWriter() const override { return m_pDriveWriter.get(); }
    int32_t GetRunStatus() const override { return m_iRunStatus; }
    uint32_t GetFramesReceived() const override { return m_uiFramesReceived; }
    uint32_t GetFrameSize() const override { return m_uiFrameSize; }
    uint64_t GetElapsedUs() const override;

    // Whether root, prefix and extension make file names that stay inside the
    // run directory and fit the system's limits.
    static bool IsUsableFileName(const std::wstring& sRoot, const std::wstring& sPrefix,
                                 const std::wstring& sExtension);

    void StreamerTask();
    static void* StreamerThreadEntry(void* pStreamer);
    // Stops and joins the thread; false when it did not stop in time.
    bool KillThread();

private:
    // Sleeps in short steps, ending early on a stop request.
    void SleepUnlessStopped(uint64_t uiMs);
    // One receive into a free buffer; false when the run is over.
    bool ReceiveRound();
    // Stops the writers and releases the drive writer, or leaks it when a
    // writer could not be stopped; whether it was released.
    bool ReleaseDriveWriter();

    std::atomic<IStreamFrameSource*> m_pSource{nullptr};
    std::unique_ptr<CDriveWriter> m_pDriveWriter;
    std::unique_ptr<CStreamBufferPool> m_pPool;
    uint32_t m_uiFrameSize = 0;
    uint64_t m_uiInterval = 0;
    std::atomic<uint32_t> m_uiFramesReceived{0};
    std::wstring m_sRootPath;
    std::wstring m_sFilePrefix;
    std::atomic<int32_t> m_iRunStatus{0};
    std::atomic<int64_t> m_iStartNs{0};
    std::atomic<int64_t> m_iStopNs{0};
    CLog* m_pLog = nullptr;
    pthread_t m_thread{};
    bool m_bThreadCreated = false;
    bool m_bStuck = false;
    std::atomic<bool> m_bThreadStarted{false};
    std::atomic<bool> m_bThreadDone{true};
    std::atomic<bool> m_bStopRequested{false};
    uint32_t m_uiFramesWanted = 0;
};
