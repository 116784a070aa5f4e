// CDriveWriter: stores the frames of a stream as numbered files in a fresh
// run directory below the root path, through four disk writers that take the
// frames in turn, and gathers their statistics.
//
// Every run (each startWriting after the first one too) gets a directory of
// its own, created exclusively: two set-ups never share one, and a later run
// never overwrites the files of an earlier one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CDiskDrive;
class CLog;
class CStreamBuffer;
class CStreamBufferPool;

// The drive writer's counters, as the device reports them.
struct stream_stats_t {
    uint32_t uiFramesEnqueued = 0;
    uint64_t uiBytesEnqueued = 0;
    uint32_t uiFilesWritten = 0;
    double dblPeakRateSum = 0;
    double dblAverageRateSum = 0;
    int32_t iStatus = 0;  // -2 while a disk is full, else a writer's latched error, else 0
};

class CDriveWriter {
public:
    static constexpr uint32_t kMaxDrives = 4;
    static constexpr int32_t kErrorTooManyDrives = -6;
    static constexpr int32_t kErrorNoDirectory = -11;
    static constexpr int32_t kErrorNoWriterStarted = -101;
    static constexpr int32_t kErrorNotValid = -112;
    static constexpr int32_t kErrorNotValidAfterAdd = -113;
    static constexpr int32_t kErrorEmptyPath = -115;
    static constexpr int32_t kDiskFullStatus = -2;

    CDriveWriter();
    virtual ~CDriveWriter();
    CDriveWriter(const CDriveWriter&) = delete;
    CDriveWriter& operator=(const CDriveWriter&) = delete;

    int32_t Initialize(const std::wstring& sRoot, const std::wstring& sPrefix, const std::wstring& sExtension,
                       CStreamBufferPool* pReturnPool);
    bool startNewDirectory(const std::wstring& sRoot);
    int32_t addDiskDrive(const std::wstring& sPath, const std::wstring& sPrefix, const std::wstring& sExtension,
                         CStreamBufferPool* pReturnPool);
    bool isValid(bool bCheckWriters) const;
    int32_t startWriting();
    // Every writer writes what it was given, then stops; -1 when one of them
    // did not stop (the drive writer must then not be destroyed).
    int32_t stopWriting();
    // Called on the streamer thread.
    int32_t enqueue(CStreamBuffer* pBuffer);
    int32_t resetStreamStats();
    int32_t getStreamStats(stream_stats_t& rStats) const;

    const std::wstring& GetRunDirectory() const { return m_sRunDirectory; }
    uint32_t GetDriveCount() const { return m_uiDriveCount; }
    bool IsStuck() const;

private:
    CLog* m_pLog = nullptr;
    std::wstring m_sRootPath = L".\\";
    std::wstring m_sRunDirectory;
    std::wstring m_sPrefix;
    std::wstring m_sExtension;
    uint32_t m_uiNextDisk = 0;
    uint32_t m_uiDriveCount = 0;
    std::unique_ptr<CDiskDrive> m_pDrives[kMaxDrives];
    CStreamBufferPool* m_pReturnPool = nullptr;
    bool m_bWriting = false;
    uint32_t m_uiRuns = 0;  // startWriting calls that started writers
    std::atomic<uint32_t> m_uiFramesEnqueued{0};
    std::atomic<uint64_t> m_uiBytesEnqueued{0};
};
