#include "streaming/CLinDiskStreamer.h"

#include <sched.h>

#include <chrono>
#include <climits>
#include <thread>

#include "common/CLog.h"
#include "common/util.h"
#include "streaming/CDriveWriter.h"
#include "streaming/IStreamFrameSource.h"
#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"

namespace {

using CSteady = std::chrono::steady_clock;

// The run directory name "/YYYYMMDD_hh.mm.ss.mmm" and the widest frame number.
constexpr size_t kRunDirectoryChars = 22;
constexpr size_t kFrameNumberChars = 10;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(CSteady::now().time_since_epoch()).count();
}

// Bytes of the text in the current multibyte encoding; -1 when it has none.
int64_t MultibyteLength(const std::wstring& sText)
{
    char szOut[PATH_MAX];
    return utilWideToMbsBounded(sText.c_str(), szOut, sizeof szOut, false);
}

}  // namespace

CLinDiskStreamer::CLinDiskStreamer() : m_pPool(std::make_unique<CStreamBufferPool>()), m_pLog(CLog::getInstance()) {}

CLinDiskStreamer::~CLinDiskStreamer()
{
    // The owner stops a streamer before destroying it (Deinitialize); this
    // is the last chance for one that was not.
    if (KillThread())
        ReleaseDriveWriter();
    else
        m_pPool.release();
}

bool CLinDiskStreamer::IsUsableFileName(const std::wstring& sRoot, const std::wstring& sPrefix,
                                        const std::wstring& sExtension)
{
    if (sRoot.empty() || sPrefix.empty() || sPrefix == L"." || sPrefix == L".." ||
        sPrefix.find_first_of(std::wstring(L"/\0", 2)) != std::wstring::npos || sRoot.find(L'\0') != std::wstring::npos)
        return false;
    const std::wstring sWidestName = sPrefix + L"_" + std::wstring(kFrameNumberChars, L'0') + L"." + sExtension;
    const int64_t iNameBytes = MultibyteLength(sWidestName);
    const int64_t iPathBytes = MultibyteLength(sRoot + std::wstring(kRunDirectoryChars, L'0') + L"/" + sWidestName);
    return iNameBytes >= 0 && iNameBytes <= NAME_MAX && iPathBytes >= 0 && iPathBytes < PATH_MAX;
}

int32_t CLinDiskStreamer::Initialize(IStreamFrameSource* pSource, uint32_t uiFrameSizeBytes, std::wstring sRootPath,
                                     std::wstring sFilePrefix, std::wstring sFileExtension)
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED: uiFrameSizeBytes= %d\n", __func__, uiFrameSizeBytes);
    if (!pSource)
        return -1;
    if (!IsUsableFileName(sRootPath, sFilePrefix, sFileExtension)) {
        m_pLog->log(CLOG_ERROR, L"%s: root path or file prefix not usable for stream files\n", __func__);
        return -1;
    }
    if (!KillThread() || !ReleaseDriveWriter())
        return -1;
    // The source is kept only by a set-up that succeeded: a streamer whose
    // set-up failed cannot be started.
    m_pSource = nullptr;
    m_sRootPath = sRootPath;
    m_sFilePrefix = sFilePrefix;
    m_uiFrameSize = uiFrameSizeBytes;
    int32_t iResult = m_pPool->allocate(uiFrameSizeBytes, kNumBuffers);
    if (iResult != 0)
        return iResult;
    iResult = pSource->StreamerInit(*m_pPool);
    if (iResult != 0)
        return iResult;
    m_pDriveWriter = std::make_unique<CDriveWriter>();
    iResult = m_pDriveWriter->Initialize(sRootPath, sFilePrefix, sFileExtension, m_pPool.get());
    if (iResult == 0)
        m_pSource = pSource;
    else
        pSource->StreamerDeinit();
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING.\n", __func__);
    return iResult;
}

int32_t CLinDiskStreamer::StartStream(uint32_t uiNumFrames, uint64_t uiIntervalMs)
{
    if (!KillThread())
        return -1;
    m_bStopRequested = false;
    if (!m_pSource)
        return -1;
    m_uiFramesWanted = uiNumFrames;
    m_uiInterval = uiIntervalMs;
    if (m_pDriveWriter) {
        m_pDriveWriter->resetStreamStats();
        const int32_t iResult = m_pDriveWriter->startWriting();
        if (iResult != 0)
            return iResult;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Asked for, but the creating thread's scheduling is inherited.
    if (pthread_attr_setschedpolicy(&attr, SCHED_FIFO) != 0)
        m_pLog->log(CLOG_WARNING, L"%s: Unable to set scheduling policy of streamer thread", __func__);
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_attr_setschedparam(&attr, &param) != 0)
        m_pLog->log(CLOG_WARNING, L"%s: Unable to set priority of streamer thread %d", __func__, param.sched_priority);
    m_bThreadStarted = false;
    m_bThreadDone = false;
    m_bThreadCreated = pthread_create(&m_thread, &attr, &CLinDiskStreamer::StreamerThreadEntry, this) == 0;
    pthread_attr_destroy(&attr);
    if (!m_bThreadCreated) {
        m_bThreadDone = true;
        m_pLog->log(CLOG_ERROR, L"%s: Thread FAILED to Start\n", __func__);
        return -1;
    }
    const auto tEnd = CSteady::now() + std::chrono::milliseconds(kStartLimitMs);
    while (!m_bThreadStarted && CSteady::now() < tEnd) {
        m_pLog->log(CLOG_TRACE, L"%s: Waiting for streamer thread to start....sleeping!", __func__);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_bThreadStarted) {
        const int32_t iStatus = m_iRunStatus;
        if (iStatus == 0)
            m_pLog->log(CLOG_ERROR, L"%s: Thread FAILED to Start\n", __func__);
        else
            m_pLog->log(CLOG_ERROR, L"%s: Thread Stopped with error %d\n", __func__, iStatus);
        return -1;
    }
    m_pLog->log(CLOG_TRACE, L"%s: Thread Started Sucessfully.\n", __func__);
    return 0;
}

void* CLinDiskStreamer::StreamerThreadEntry(void* pStreamer)
{
    if (pStreamer)
        static_cast<CLinDiskStreamer*>(pStreamer)->StreamerTask();
    return nullptr;
}

void CLinDiskStreamer::SleepUnlessStopped(uint64_t uiMs)
{
    const auto tEnd = CSteady::now() + std::chrono::milliseconds(uiMs);
    while (!m_bStopRequested && CSteady::now() < tEnd)
        std::this_thread::sleep_for(std::min<CSteady::duration>(tEnd - CSteady::now(), std::chrono::milliseconds(10)));
}

void CLinDiskStreamer::StreamerTask()
{
    m_iRunStatus = 1;
    m_uiFramesReceived = 0;
    m_iStartNs = NowNs();
    m_bThreadStarted = true;
    const uint64_t uiSleepMs = m_uiInterval > kFrameTimeAllowanceMs ? m_uiInterval - kIntervalShareMs : 0;
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED. Num Frames= %d, Sleeptime %lld msecs.\n", __func__, m_uiFramesWanted,
                static_cast<long long>(uiSleepMs));
    try {
        while (!m_bStopRequested) {
            if (uiSleepMs > 0)
                SleepUnlessStopped(uiSleepMs);
            if (m_bStopRequested || !ReceiveRound())
                break;
        }
    } catch (const std::exception& e) {
        m_pLog->log(CLOG_ERROR, L"%s: exception: %s\n", __func__, e.what());
        m_iRunStatus = -1;
    } catch (...) {
        m_pLog->log(CLOG_ERROR, L"%s: unknown exception\n", __func__);
        m_iRunStatus = -1;
    }
    m_iStopNs = NowNs();
    int32_t iExpected = 1;
    m_iRunStatus.compare_exchange_strong(iExpected, 0);
    m_pLog->log(CLOG_TRACE, L"%s: Stopping. Received %d of %d frames. Status= %d\n", __func__,
                m_uiFramesReceived.load(), m_uiFramesWanted, m_iRunStatus.load());
    m_bThreadDone = true;
}

bool CLinDiskStreamer::ReceiveRound()
{
    IStreamFrameSource* pSource = m_pSource;
    if (!pSource) {
        m_pLog->log(CLOG_ERROR,
                    L"%s: Stopping because Driver Interface disappeared! Was the program terminated? Received %d of "
                    L"%d frames.\n",
                    "StreamerTask", m_uiFramesReceived.load(), m_uiFramesWanted);
        m_iRunStatus = -1;
        return false;
    }
    CStreamBuffer* pBuffer = m_pPool->getBuffer();
    if (!pBuffer) {
        std::this_thread::sleep_for(std::chrono::microseconds(kNoBufferPauseUs));
        return true;
    }
    uint32_t uiLength = m_uiFrameSize;
    const int32_t iResult = pSource->StreamerRecvImageData(pBuffer, &uiLength);
    const uint32_t uiFrame = m_uiFramesReceived;
    if (iResult < 0) {
        m_pLog->log(CLOG_ERROR, L"%s: Error receiving frame %d.\n", "StreamerTask", uiFrame + 1);
        m_pPool->putBuffer(pBuffer, true);
        m_iRunStatus = iResult;
        return false;
    }
    if (uiLength == 0) {
        m_pLog->log(CLOG_DEBUG, L"%s: No data received for frame %d- must be timeout.\n", "StreamerTask", uiFrame + 1);
        m_pPool->putBuffer(pBuffer, true);
        return true;
    }
    m_pLog->log(CLOG_DEBUG, L"%s: Received %d bytes for frame %d.\n", "StreamerTask", uiLength, uiFrame);
    pBuffer->m_uiFrameNumber = uiFrame;
    m_uiFramesReceived = uiFrame + 1;
    if (uiLength < m_uiFrameSize) {
        // A short frame keeps its number but is never written as a frame; a
        // fibre frame comes padded to 16 bytes, so longer is whole.
        m_pLog->log(CLOG_ERROR, L"%s: Incorrect number of bytes, got %d , wanted %d\n", "StreamerTask", uiLength,
                    m_uiFrameSize);
        m_pPool->putBuffer(pBuffer, false);
    } else if (!m_pDriveWriter || m_pDriveWriter->enqueue(pBuffer) != 0) {
        m_pPool->putBuffer(pBuffer, true);
        m_pLog->log(CLOG_ERROR, L"%s: Enqueue failed for frame %d. Dropping frame.\n", "StreamerTask", uiFrame + 1);
    }
    return m_uiFramesWanted == 0 || uiFrame + 1 < m_uiFramesWanted;
}

bool CLinDiskStreamer::KillThread()
{
    if (!m_bThreadCreated)
        return !m_bStuck;
    m_bStopRequested = true;
    const auto tEnd = CSteady::now() + std::chrono::milliseconds(kStopLimitMs);
    while (!m_bThreadDone && CSteady::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (!m_bThreadDone) {
        m_pLog->log(CLOG_ERROR, L"%s: Thread FAILED to stop (status %d)\n", __func__, m_iRunStatus.load());
        m_bStuck = true;
        return false;
    }
    // A thread that once did not stop in time and has ended since is joined
    // now, and the streamer can be used again.
    pthread_join(m_thread, nullptr);
    m_bThreadCreated = false;
    m_bStuck = false;
    m_pLog->log(CLOG_TRACE, L"%s: Thread Stopped (status %d).\n", __func__, m_iRunStatus.load());
    return true;
}

bool CLinDiskStreamer::ReleaseDriveWriter()
{
    if (!m_pDriveWriter)
        return true;
    if (m_pDriveWriter->stopWriting() != 0 || m_pDriveWriter->IsStuck()) {
        // A writer still running keeps its drive writer and the pool.
        m_pDriveWriter.release();
        m_pPool.release();
        m_pPool = std::make_unique<CStreamBufferPool>();
        m_bStuck = true;
        return false;
    }
    m_pDriveWriter.reset();
    return true;
}

int32_t CLinDiskStreamer::StopStream()
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED.\n", __func__);
    // The receiver stops first, so that every frame it handed on is written.
    const bool bStopped = KillThread();
    int32_t iResult = bStopped ? 0 : -1;
    if (m_pDriveWriter && m_pDriveWriter->stopWriting() != 0)
        iResult = -1;
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING.\n", __func__);
    return iResult;
}

int32_t CLinDiskStreamer::Deinitialize()
{
    if (IStreamFrameSource* pSource = m_pSource.exchange(nullptr))
        pSource->StreamerDeinit();
    if (!KillThread()) {
        m_pDriveWriter.release();
        m_pPool.release();
        return -1;
    }
    if (!ReleaseDriveWriter())
        return -1;
    m_pPool->free();
    return 0;
}

int32_t CLinDiskStreamer::GetPreviewImage(uint8_t* pBuffer, uint32_t* puiLength, uint32_t* puiFrameNumber,
                                          uint32_t uiTimeoutMs)
{
    if (!m_pPool)
        return -1;
    return m_pPool->getPreviewBuffer(pBuffer, puiLength, puiFrameNumber, uiTimeoutMs);
}

uint64_t CLinDiskStreamer::GetElapsedUs() const
{
    const int64_t iStart = m_iStartNs;
    const int64_t iEnd = m_iRunStatus != 0 ? NowNs() : m_iStopNs.load();
    return iEnd > iStart ? static_cast<uint64_t>(iEnd - iStart) / 1000 : 0;
}
