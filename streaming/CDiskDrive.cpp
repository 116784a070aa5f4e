#include "streaming/CDiskDrive.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/CLog.h"
#include "common/util.h"
#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"

namespace {

using CLock = std::lock_guard<std::mutex>;
using CSteady = std::chrono::steady_clock;

constexpr double kBytesPerMB = 1048576.0;
constexpr auto kPoll = std::chrono::microseconds(100);

// Polls until the flag has the value, at most uiLimitMs; whether it has.
bool AwaitFlag(const std::atomic<bool>& rbFlag, bool bValue, uint32_t uiLimitMs)
{
    const auto tEnd = CSteady::now() + std::chrono::milliseconds(uiLimitMs);
    while (rbFlag != bValue && CSteady::now() < tEnd)
        std::this_thread::sleep_for(kPoll);
    return rbFlag == bValue;
}

}  // namespace

bool CDiskDrive::SRing::Put(uintptr_t item)
{
    if (Full())
        return false;
    items[uiWrite] = item;
    uiWrite = (uiWrite + 1) % kQueueCapacity;
    return true;
}

uintptr_t CDiskDrive::SRing::Take()
{
    const uintptr_t item = items[uiRead];
    uiRead = (uiRead + 1) % kQueueCapacity;
    return item;
}

CDiskDrive::CDiskDrive() : m_pLog(CLog::getInstance()) {}

CDiskDrive::~CDiskDrive()
{
    stop();
}

int32_t CDiskDrive::configure(uint32_t uiIndex, const std::wstring& sPath, const std::wstring& sPrefix,
                              const std::wstring& sExtension, CStreamBufferPool* pPool)
{
    if (sPath.empty()) {
        m_pLog->log(CLOG_ERROR, L"%s: %u, null or empty path", __func__, uiIndex);
        return kErrorEmptyPath;
    }
    if (!pPool) {
        m_pLog->log(CLOG_ERROR, L"%s: %u, null return queue", __func__, uiIndex);
        return kErrorNoPool;
    }
    m_uiIndex = uiIndex;
    m_sPath = sPath;
    m_sPrefix = sPrefix;
    m_sExtension = sExtension;
    m_pReturnPool = pPool;
    uint64_t uiAvailable = 0;
    const int32_t iResult = utilOSGetDiskAvailableSpace(sPath, uiAvailable, m_uiDiskSize);
    if (iResult != 0)
        return iResult;
    m_uiAvailableBytes = uiAvailable;
    m_pLog->log(CLOG_INFO, L"%s: %u, '%s', disk size=%llu MB, available=%llu MB", __func__, uiIndex,
                utilWideToMbsStatic(sPath.c_str()), static_cast<unsigned long long>(m_uiDiskSize / 1048576),
                static_cast<unsigned long long>(uiAvailable / 1048576));
    return 0;
}

int32_t CDiskDrive::start()
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED: disk %u", __func__, m_uiIndex);
    if (!isValid()) {
        m_pLog->log(CLOG_ERROR, L"%s: configuration not valid", __func__);
        return kErrorNotValid;
    }
    if (m_bThreadCreated) {
        m_pLog->log(CLOG_INFO, L"%s: disk %u, thread already running", __func__, m_uiIndex);
        return 0;
    }
    m_pLog->log(CLOG_TRACE, L"%s: disk %u, starting thread", __func__, m_uiIndex);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Asked for, but the creating thread's scheduling is inherited.
    if (pthread_attr_setschedpolicy(&attr, SCHED_FIFO) != 0)
        m_pLog->log(CLOG_WARNING, L"%s: UNable to set scheduling policy of disk thread %d", __func__, m_uiIndex);
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_attr_setschedparam(&attr, &param) != 0)
        m_pLog->log(CLOG_WARNING, L"%s: UNable to set priority of disk thread %d", __func__, m_uiIndex);
    m_bStopRequested = false;
    m_bThreadCreated = pthread_create(&m_thread, &attr, &CDiskDrive::DiskTaskThreadEntry, this) == 0;
    pthread_attr_destroy(&attr);
    const bool bStarted = m_bThreadCreated && AwaitFlag(m_bRunning, true, kStartLimitMs);
    m_pLog->log(CLOG_TRACE, bStarted ? L"%s: disk %u, thread started" : L"%s: disk %u, thread Failed to start!",
                __func__, m_uiIndex);
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: disk %u", __func__, m_uiIndex);
    return 0;
}

void CDiskDrive::Wake()
{
    {
        CLock lock(m_mtxWake);
        ++m_uiWakeCount;
    }
    m_cvWake.notify_one();
}

int32_t CDiskDrive::enqueue(CStreamBuffer* pBuffer)
{
    CLock lock(m_mtxQueue);
    if (!m_bRunning || m_bStopRequested) {
        m_pLog->log(CLOG_ERROR, L"DiskDrive %u::enqueue: Disk writer thread is not running", m_uiIndex);
        return kErrorNotRunning;
    }
    // A buffer the rings cannot take is refused, never dropped from the pool.
    if (m_buffers.Full() || m_commands.Full())
        return kErrorNotRunning;
    m_buffers.Put(reinterpret_cast<uintptr_t>(pBuffer));
    m_commands.Put(kCommandWrite);
    Wake();
    return 0;
}

int32_t CDiskDrive::stop()
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED: disk %u", __func__, m_uiIndex);
    if (!m_bThreadCreated) {
        m_pLog->log(CLOG_INFO, L"%s: disk %u, already stopped", __func__, m_uiIndex);
        return m_bStuck ? -1 : 0;
    }
    // The stop command goes behind the writes already queued; it waits for
    // room rather than being lost.
    const auto tEnd = CSteady::now() + std::chrono::milliseconds(kStopLimitMs);
    bool bQueued = false;
    while (!bQueued && CSteady::now() < tEnd) {
        {
            CLock lock(m_mtxQueue);
            bQueued = m_commands.Put(kCommandStop);
            if (bQueued)
                m_bStopRequested = true;
        }
        if (!bQueued)
            std::this_thread::sleep_for(kPoll);
    }
    m_pLog->log(CLOG_TRACE,
                bQueued ? L"%s: disk %u, Thread stop requested" : L"%s: disk %u, ERROR requesting thread to stop",
                __func__, m_uiIndex);
    Wake();
    const auto uiLeftMs = static_cast<uint32_t>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - CSteady::now()).count()));
    if (!AwaitFlag(m_bRunning, false, uiLeftMs)) {
        m_pLog->log(CLOG_ERROR, L"%s: disk %u thread Failed to stop!", __func__, m_uiIndex);
        m_bStuck = true;
        return -1;
    }
    pthread_join(m_thread, nullptr);
    m_bThreadCreated = false;
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: disk %u", __func__, m_uiIndex);
    return 0;
}

void CDiskDrive::resetStatistics()
{
    m_uiBytesWritten = 0;
    m_uiFilesWritten = 0;
    m_dblTotalWriteTimeUs = 0;
    m_dblPeakRate = 0;
    m_dblAverageRate = 0;
}

void CDiskDrive::UpdateDiskAvailableBytes()
{
    uint64_t uiAvailable = 0;
    uint64_t uiTotal = 0;
    if (utilOSGetDiskAvailableSpace(m_sPath, uiAvailable, uiTotal) == 0)
        m_uiAvailableBytes = uiAvailable;
}

void* CDiskDrive::DiskTaskThreadEntry(void* pWriter)
{
    if (pWriter)
        static_cast<CDiskDrive*>(pWriter)->TaskDiskWriter();
    return nullptr;
}

void CDiskDrive::TaskDiskWriter()
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED: %u: starting", __func__, m_uiIndex);
    m_sCurrentDirectory = m_sPath;
    resetStatistics();
    m_bDiskFull = false;
    m_iWriteStatus = 0;
    m_bRunning = true;
    bool bGoOn = true;
    while (bGoOn) {
        {
            std::unique_lock<std::mutex> lock(m_mtxWake);
            m_cvWake.wait(lock, [this] { return m_uiWakeCount > 0; });
            --m_uiWakeCount;
        }
        try {
            bGoOn = ProcessRound();
        } catch (const std::runtime_error& e) {
            m_pLog->log(CLOG_ERROR, L"%s: disk %u: runtime error: %s", __func__, m_uiIndex, e.what());
        } catch (const std::exception& e) {
            m_pLog->log(CLOG_ERROR, L"%s: disk %u: exception: %s", __func__, m_uiIndex, e.what());
        } catch (...) {
            m_pLog->log(CLOG_ERROR, L"%s: disk %u: unknown exception", __func__, m_uiIndex);
        }
    }
    ReturnLatentBuffers();
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: disk %u stopped", __func__, m_uiIndex);
    m_bRunning = false;
}

bool CDiskDrive::ProcessRound()
{
    CStreamBuffer* pBuffer = nullptr;
    {
        CLock lock(m_mtxQueue);
        if (!m_commands.Empty()) {
            const auto uiCommand = static_cast<uint32_t>(m_commands.Take());
            m_pLog->log(CLOG_DEBUG, L"%s: disk %u, Got command %d", "TaskDiskWriter", m_uiIndex, uiCommand);
            if (uiCommand == kCommandStop)
                return false;
        }
        if (!m_buffers.Empty())
            pBuffer = reinterpret_cast<CStreamBuffer*>(m_buffers.Take());
    }
    if (pBuffer)
        WriteOrDiscard(pBuffer);
    return true;
}

void CDiskDrive::WriteOrDiscard(CStreamBuffer* pBuffer)
{
    if (m_uiAvailableBytes >= pBuffer->m_uiSize) {
        m_bDiskFull = false;
        m_pLog->log(CLOG_DEBUG, L"%s: disk %u, Total starting write", "TaskDiskWriter", m_uiIndex);
        writeBuffer(pBuffer);
        m_pLog->log(CLOG_DEBUG, L"%s: disk %u, Total write completed returning buffer %p to pool %p", "TaskDiskWriter",
                    m_uiIndex, static_cast<void*>(pBuffer), static_cast<void*>(m_pReturnPool));
    } else if (!m_bDiskFull) {
        m_pLog->log(CLOG_ERROR, L"%s: disk %u: Disk full", "TaskDiskWriter", m_uiIndex);
        m_bDiskFull = true;
    }
    UpdateDiskAvailableBytes();
    m_pReturnPool->putBuffer(pBuffer, true);
}

void CDiskDrive::ReturnLatentBuffers()
{
    CLock lock(m_mtxQueue);
    while (!m_buffers.Empty()) {
        auto* pBuffer = reinterpret_cast<CStreamBuffer*>(m_buffers.Take());
        m_pLog->log(CLOG_TRACE, L"%s: Returning latent buffer %p", "TaskDiskWriter", static_cast<void*>(pBuffer));
        m_pReturnPool->putBuffer(pBuffer, true);
    }
    while (!m_commands.Empty())
        m_commands.Take();
}

int32_t CDiskDrive::writeBuffer(CStreamBuffer* pBuffer)
{
    wchar_t szNumber[16];
    std::swprintf(szNumber, sizeof szNumber / sizeof szNumber[0], L"%07u", pBuffer->m_uiFrameNumber);
    m_sFileName = m_sCurrentDirectory + L"/" + m_sPrefix + L"_" + szNumber + L"." + m_sExtension;
    char szPath[PATH_MAX];
    int iFile = -1;
    if (utilWideToMbsBounded(m_sFileName.c_str(), szPath, sizeof szPath, false) >= 0)
        iFile = ::open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    else
        errno = ENAMETOOLONG;
    if (iFile < 0) {
        m_pLog->log(CLOG_ERROR, L"%s: Unable to open file %s, err %d\n", __func__,
                    utilWideToMbsStatic(m_sFileName.c_str()), errno);
        m_iWriteStatus = kErrorOpenFailed;
        return kErrorOpenFailed;
    }
    m_pLog->log(CLOG_DEBUG, L"%s: disk %u, starting _write", __func__, m_uiIndex);
    const auto tStart = CSteady::now();
    size_t uiDone = 0;
    int iError = 0;
    while (uiDone < pBuffer->m_uiSize) {
        const ssize_t iWritten = ::write(iFile, pBuffer->m_pData + uiDone, pBuffer->m_uiSize - uiDone);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0) {
            iError = iWritten < 0 ? errno : ENOSPC;
            break;
        }
        uiDone += static_cast<size_t>(iWritten);
    }
    const double dblUs =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(CSteady::now() - tStart).count());
    m_pLog->log(CLOG_DEBUG, L"%s: disk %u, _write completed", __func__, m_uiIndex);
    if (::close(iFile) != 0 && iError == 0 && uiDone == pBuffer->m_uiSize)
        iError = errno;
    if (iError != 0) {
        m_pLog->log(CLOG_ERROR, L"%s: Error writing file %s, size %d, disk available= %d\n", __func__, szPath,
                    static_cast<int>(uiDone), static_cast<int>(m_uiAvailableBytes.load()));
        // A cut file must not pass for a frame.
        ::unlink(szPath);
        if (iError == ENOSPC) {
            if (!m_bDiskFull)
                m_pLog->log(CLOG_ERROR, L"%s: disk %u: Disk full", "TaskDiskWriter", m_uiIndex);
            m_bDiskFull = true;
        } else {
            m_iWriteStatus = kErrorWriteFailed;
        }
        return kErrorWriteFailed;
    }
    m_pLog->log(CLOG_TRACE, L"%s: Wrote file %s, size %d, disk available= %d\n", __func__, szPath,
                static_cast<int>(uiDone), static_cast<int>(m_uiAvailableBytes.load()));
    m_uiBytesWritten += uiDone;
    ++m_uiFilesWritten;
    m_dblTotalWriteTimeUs += dblUs;
    if (m_dblTotalWriteTimeUs > 0)
        m_dblAverageRate = static_cast<double>(m_uiBytesWritten) / kBytesPerMB / m_dblTotalWriteTimeUs * 1000000.0;
    if (dblUs > 0) {
        const double dblRate = static_cast<double>(uiDone) / kBytesPerMB / dblUs * 1000000.0;
        if (dblRate > m_dblPeakRate)
            m_dblPeakRate = dblRate;
    }
    return 0;
}
