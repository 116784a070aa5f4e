#include "streaming/CDriveWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include "common/CLog.h"
#include "common/util.h"
#include "streaming/CDiskDrive.h"
#include "streaming/pool/CStreamBuffer.h"

namespace {

// How often a run directory name that exists already is taken again, a
// millisecond later.
constexpr uint32_t kDirectoryAttempts = 2000;

}  // namespace

CDriveWriter::CDriveWriter() : m_pLog(CLog::getInstance())
{
    m_pLog->log(CLOG_TRACE, L"%s:  Constructing...", "CDriveWriter");
}

CDriveWriter::~CDriveWriter()
{
    for (std::unique_ptr<CDiskDrive>& pDrive : m_pDrives)
        pDrive.reset();
}

int32_t CDriveWriter::Initialize(const std::wstring& sRoot, const std::wstring& sPrefix, const std::wstring& sExtension,
                                 CStreamBufferPool* pReturnPool)
{
    m_sRootPath = sRoot;
    m_sPrefix = sPrefix;
    m_sExtension = sExtension;
    if (!startNewDirectory(sRoot))
        return kErrorNoDirectory;
    int32_t iResult = 0;
    for (uint32_t i = 0; i < kMaxDrives && iResult == 0; ++i)
        iResult = addDiskDrive(m_sRunDirectory, sPrefix, sExtension, pReturnPool);
    return iResult;
}

bool CDriveWriter::startNewDirectory(const std::wstring& sRoot)
{
    char szPath[PATH_MAX];
    if (utilOSMakeDirectory(sRoot.c_str()) == 0) {
        for (uint32_t uiAttempt = 0; uiAttempt < kDirectoryAttempts; ++uiAttempt) {
            uint32_t uiYear = 0, uiMonth = 0, uiDay = 0, uiHour = 0, uiMinute = 0, uiSecond = 0, uiMs = 0;
            utilOSGetLocalTime(&uiYear, &uiMonth, &uiDay, &uiHour, &uiMinute, &uiSecond, &uiMs);
            wchar_t szName[64];
            std::swprintf(szName, sizeof szName / sizeof szName[0], L"/%04d%02d%02d_%02d.%02d.%02d.%03d", uiYear,
                          uiMonth, uiDay, uiHour, uiMinute, uiSecond, uiMs);
            const std::wstring sDirectory = sRoot + szName;
            if (utilWideToMbsBounded(sDirectory.c_str(), szPath, sizeof szPath, false) < 0)
                break;
            // Created exclusively: a name another set-up took this
            // millisecond is taken again a millisecond later.
            if (::mkdir(szPath, 0775) == 0) {
                m_sRunDirectory = sDirectory;
                return true;
            }
            if (errno != EEXIST)
                break;
            utilSleep(1);
        }
    }
    m_pLog->log(CLOG_ERROR, L"%s: Error creating directory %s\n", __func__, utilWideToMbsStatic(sRoot.c_str()));
    return false;
}

int32_t CDriveWriter::addDiskDrive(const std::wstring& sPath, const std::wstring& sPrefix,
                                   const std::wstring& sExtension, CStreamBufferPool* pReturnPool)
{
    if (!pReturnPool) {
        m_pLog->log(CLOG_ERROR, L"%s: pReturnPool is NULL", __func__);
        return kErrorNotValid;
    }
    if (sPath.empty()) {
        m_pLog->log(CLOG_ERROR, L"%s: null or empty path", __func__);
        return kErrorEmptyPath;
    }
    m_pLog->log(CLOG_TRACE, L"%s:, disk number %u, %s", __func__, m_uiDriveCount, utilWideToMbsStatic(sPath.c_str()));
    if (m_uiDriveCount > kMaxDrives - 1) {
        m_pLog->log(CLOG_ERROR, L"%s: already at max drive count of %u", __func__, m_uiDriveCount);
        return kErrorTooManyDrives;
    }
    m_pReturnPool = pReturnPool;
    m_pDrives[m_uiDriveCount] = std::make_unique<CDiskDrive>();
    const int32_t iResult =
        m_pDrives[m_uiDriveCount]->configure(m_uiDriveCount, sPath, sPrefix, sExtension, pReturnPool);
    if (iResult != 0) {
        m_pLog->log(CLOG_ERROR, L"%s: unable to configure drive %s: %d", __func__, utilWideToMbsStatic(sPath.c_str()),
                    iResult);
        return iResult;
    }
    ++m_uiDriveCount;
    if (isValid(true)) {
        m_pLog->log(CLOG_TRACE, L"%s: LEAVING parameters are STILL valid!, drivecount= %d, return pool= %p", __func__,
                    m_uiDriveCount, static_cast<void*>(m_pReturnPool));
        return 0;
    }
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING parameters are NOT valid!, drivecount= %d, return pool= %p", __func__,
                m_uiDriveCount, static_cast<void*>(m_pReturnPool));
    return kErrorNotValidAfterAdd;
}

bool CDriveWriter::isValid(bool bCheckWriters) const
{
    const bool bBase = m_pReturnPool != nullptr && m_uiDriveCount > 0;
    if (!bCheckWriters || !bBase)
        return bBase;
    for (uint32_t i = 0; i < m_uiDriveCount; ++i)
        if (!m_pDrives[i] || !m_pDrives[i]->isValid())
            return false;
    return true;
}

int32_t CDriveWriter::startWriting()
{
    if (!isValid(true)) {
        m_pLog->log(CLOG_ERROR, L"%s: parameters are not valid, drive count= %d, return pool= %p", __func__,
                    m_uiDriveCount, static_cast<void*>(m_pReturnPool));
        return kErrorNotValid;
    }
    // A later run goes into a directory of its own, numbered from 0 again.
    if (m_uiRuns > 0) {
        if (!startNewDirectory(m_sRootPath))
            return kErrorNoDirectory;
        for (uint32_t i = 0; i < m_uiDriveCount; ++i) {
            const int32_t iResult = m_pDrives[i]->configure(i, m_sRunDirectory, m_sPrefix, m_sExtension, m_pReturnPool);
            if (iResult != 0)
                return iResult;
        }
    }
    resetStreamStats();
    m_uiNextDisk = 0;
    uint32_t uiStarted = 0;
    for (uint32_t i = 0; i < m_uiDriveCount; ++i) {
        if (m_pDrives[i]->start() != 0)
            m_pLog->log(CLOG_ERROR, L"%s: DiskDrive %u failed to start", __func__, i);
        else
            ++uiStarted;
    }
    m_bWriting = uiStarted > 0;
    if (!m_bWriting)
        return kErrorNoWriterStarted;
    ++m_uiRuns;
    return 0;
}

int32_t CDriveWriter::stopWriting()
{
    int32_t iResult = 0;
    for (uint32_t i = 0; i < m_uiDriveCount; ++i) {
        if (m_pDrives[i] && m_pDrives[i]->stop() != 0) {
            m_pLog->log(CLOG_ERROR, L"%s: DiskDrive %u failed to stop", __func__, i);
            iResult = -1;
        }
    }
    return iResult;
}

bool CDriveWriter::IsStuck() const
{
    for (const std::unique_ptr<CDiskDrive>& pDrive : m_pDrives)
        if (pDrive && pDrive->IsStuck())
            return true;
    return false;
}

int32_t CDriveWriter::enqueue(CStreamBuffer* pBuffer)
{
    if (!m_bWriting) {
        m_pLog->log(CLOG_ERROR, L"DriveWriter::enqueue, not running");
        return kErrorNotValid;
    }
    if (CDiskDrive* pDrive = m_pDrives[m_uiNextDisk].get()) {
        const int32_t iResult = pDrive->enqueue(pBuffer);
        if (iResult != 0) {
            m_pLog->log(CLOG_ERROR, L"%s: DiskDrive %u enqueue failed, %d", __func__, m_uiNextDisk, iResult);
            return iResult;
        }
        ++m_uiFramesEnqueued;
        m_uiBytesEnqueued += pBuffer->m_uiSize;
    } else {
        m_pLog->log(CLOG_ERROR, L"%s: DiskDrive %u does not exists! m_DriveCount= %d", __func__, m_uiNextDisk,
                    m_uiDriveCount);
    }
    m_uiNextDisk = m_uiNextDisk + 1 >= m_uiDriveCount ? 0 : m_uiNextDisk + 1;
    return 0;
}

int32_t CDriveWriter::resetStreamStats()
{
    for (uint32_t i = 0; i < m_uiDriveCount; ++i)
        m_pDrives[i]->resetStatistics();
    m_uiFramesEnqueued = 0;
    m_uiBytesEnqueued = 0;
    return 0;
}

int32_t CDriveWriter::getStreamStats(stream_stats_t& rStats) const
{
    rStats = stream_stats_t{};
    int32_t iWriteStatus = 0;
    for (uint32_t i = 0; i < m_uiDriveCount; ++i) {
        const CDiskDrive& drive = *m_pDrives[i];
        rStats.uiFilesWritten += drive.GetFilesWritten();
        rStats.dblPeakRateSum += drive.GetPeakRate();
        rStats.dblAverageRateSum += drive.GetAverageRate();
        if (drive.IsDiskFull())
            rStats.iStatus = kDiskFullStatus;
        if (drive.GetWriteStatus() < 0)
            iWriteStatus = drive.GetWriteStatus();
    }
    if (rStats.iStatus == 0)
        rStats.iStatus = iWriteStatus;
    rStats.uiFramesEnqueued = m_uiFramesEnqueued;
    rStats.uiBytesEnqueued = m_uiBytesEnqueued;
    return 0;
}
