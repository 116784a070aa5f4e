// CDiskDrive: one disk writer. Its thread takes the frames queued for it in
// order and writes each as a file of its own, straight from the stream
// buffer, then gives the buffer back to the pool as the newest preview.
//
// A stop is a command in the same queue as the writes, so every frame queued
// before it is written first; the thread is joined before the writer is
// destroyed. A full disk discards frames until space is free again; a file
// that cannot be opened or written whole is removed, not counted, and latches
// the writer's status.
//
// Locks: the queue lock (the two rings) before the wake lock (the wake count).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CLog;
class CStreamBuffer;
class CStreamBufferPool;

class CDiskDrive {
public:
    static constexpr uint32_t kQueueCapacity = 9;  // holds 8
    static constexpr uint32_t kCommandStop = 0;
    static constexpr uint32_t kCommandWrite = 1;
    static constexpr int32_t kErrorEmptyPath = -12;
    static constexpr int32_t kErrorNoPool = -13;
    static constexpr int32_t kErrorNotValid = -112;
    static constexpr int32_t kErrorNotRunning = -114;
    static constexpr int32_t kErrorWriteFailed = -114;
    static constexpr int32_t kErrorOpenFailed = -115;
    // How long start waits for the thread, and stop for the queue to drain.
    static constexpr uint32_t kStartLimitMs = 1000;
    static constexpr uint32_t kStopLimitMs = 30000;

    CDiskDrive();
    virtual ~CDiskDrive();
    CDiskDrive(const CDiskDrive&) = delete;
    CDiskDrive& operator=(const CDiskDrive&) = delete;

    int32_t configure(uint32_t uiIndex, const std::wstring& sPath, const std::wstring& sPrefix,
                      const std::wstring& sExtension, CStreamBufferPool* pPool);
    int32_t start();
    // Writes what is queued, then ends and joins the thread; -1 when it did
    // not end in time (it is then left running and must not be destroyed).
    int32_t stop();
    int32_t enqueue(CStreamBuffer* pBuffer);
    bool isValid() const { return m_pReturnPool != nullptr; }
    void resetStatistics();
    int32_t writeBuffer(CStreamBuffer* pBuffer);
    void UpdateDiskAvailableBytes();
    bool IsStuck() const { return m_bStuck; }

    void TaskDiskWriter();
    static void* DiskTaskThreadEntry(void* pWriter);

    // Statistics, read by other threads while the writer updates them.
    uint64_t GetBytesWritten() const { return m_uiBytesWritten; }
    uint32_t GetFilesWritten() const { return m_uiFilesWritten; }
    double GetPeakRate() const { return m_dblPeakRate; }
    double GetAverageRate() const { return m_dblAverageRate; }
    bool IsDiskFull() const { return m_bDiskFull; }
    // 0, or the latched error of the last file that failed.
    int32_t GetWriteStatus() const { return m_iWriteStatus; }
    uint64_t GetAvailableBytes() const { return m_uiAvailableBytes; }

private:
    struct SRing {
        uintptr_t items[kQueueCapacity] = {};
        uint32_t uiRead = 0;
        uint32_t uiWrite = 0;
        bool Empty() const { return uiRead == uiWrite; }
        bool Full() const { return (uiWrite + 1) % kQueueCapacity == uiRead; }
        bool Put(uintptr_t item);
        uintptr_t Take();
    };

    void Wake();
    // One command and one buffer; false once the stop command came.
    bool ProcessRound();
    void WriteOrDiscard(CStreamBuffer* pBuffer);
    void ReturnLatentBuffers();

    CLog* m_pLog = nullptr;
    std::wstring m_sPath;
    std::wstring m_sPrefix;
    std::wstring m_sExtension;
    std::wstring m_sCurrentDirectory;
    std::wstring m_sFileName;
    uint32_t m_uiIndex = 0;
    uint64_t m_uiDiskSize = 0;
    std::atomic<uint64_t> m_uiAvailableBytes{0};
    std::atomic<bool> m_bDiskFull{false};
    std::atomic<uint64_t> m_uiBytesWritten{0};
    std::atomic<uint32_t> m_uiFilesWritten{0};
    std::atomic<double> m_dblPeakRate{0};
    std::atomic<double> m_dblAverageRate{0};
    std::atomic<int32_t> m_iWriteStatus{0};
    double m_dblTotalWriteTimeUs = 0;  // the writer thread's own

    std::mutex m_mtxQueue;
    SRing m_buffers;
    SRing m_commands;
    std::mutex m_mtxWake;
    std::condition_variable m_cvWake;
    uint32_t m_uiWakeCount = 0;

    CStreamBufferPool* m_pReturnPool = nullptr;
    pthread_t m_thread{};
    bool m_bThreadCreated = false;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopRequested{false};
    bool m_bStuck = false;
};
