// The device around its streamer: set-up and replacement, the extension of
// the recorded files, starting and stopping the camera together with the
// streamer, tear-down, and the public statistics and preview records.
#include <mutex>

#include "common/CLog.h"
#include "device/CConnectionFrameSource.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"
#include "streaming/CDiskStreamerFactory.h"
#include "streaming/CDriveWriter.h"
#include "streaming/IDiskStreamer.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;

constexpr double kBytesPerMB = 1048576.0;

}  // namespace

bool CKROCamDevice::DoStreamerDeInitialize()
{
    if (!m_pStreamer)
        return true;
    if (m_pStreamer->Deinitialize() != 0) {
        // Its threads still run: it keeps itself and the frame source.
        m_pLog->log(CLOG_ERROR, L"%s: streamer threads did not stop; left to them\n", __func__);
        m_pStreamer.release();
        m_pStreamSource.release();
        return false;
    }
    m_pStreamer.reset();
    m_pStreamSource.reset();
    return true;
}

int32_t CKROCamDevice::StreamerInitialize(uint32_t uiFrameSize, const wchar_t* pRoot, const wchar_t* pPrefix)
{
    if (!pRoot || !pPrefix)
        return -1;
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    if (!DoStreamerDeInitialize())
        return -1;
    m_pStreamer.reset(CDiskStreamerFactory::Create());
    if (!m_pStreamer)
        return -1;
    m_pStreamSource = std::make_unique<CConnectionFrameSource>(*m_pConnection);
    std::wstring sExtension;
    DoStreamerGetFileExtension(sExtension);
    return m_pStreamer->Initialize(m_pStreamSource.get(), uiFrameSize, pRoot, pPrefix, sExtension);
}

int32_t CKROCamDevice::DoStreamerGetFileExtension(std::wstring& rsExtension)
{
    rsExtension = L"rcd";
    if (!m_pConnection || m_pConnection->GetConnectionType() != OSTX_CONNECTION_FIBRE ||
        DoGetHostGeneration() < AdapterReg::kNewGeneration)
        return 0;
    uint32_t uiControl = 0;
    if (m_pConnection->PCIEReadRegister(AdapterReg::kMergeControl, &uiControl) < 0)
        return 0;
    // Merge on (anything but bit 0 alone, HDR aside) in the merged output format.
    const bool bMergeOn = (uiControl & ~AdapterReg::kMergeHdr.Mask()) != AdapterReg::kMergeOff.Mask();
    if (bMergeOn && AdapterReg::kMergeFormat.IsSet(uiControl))
        rsExtension = L"tiff";
    return 0;
}

int32_t CKROCamDevice::StreamerCaptureStart(uint32_t uiFrameCount, uint64_t uiIntervalMs)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection || !m_pStreamer)
        return -1;
    if (!m_bHostOnly) {
        m_pLog->log(CLOG_TRACE, L"%s: Triggering Camera Images....\n", __func__);
        const int32_t iResult = DoImageCaptureStart(uiFrameCount);
        m_pLog->log(CLOG_TRACE, L"%s: Done Triggering Camera Images.\n", __func__);
        if (iResult < 0)
            return iResult;
    }
    const int32_t iResult = m_pStreamer->StartStream(uiFrameCount, uiIntervalMs);
    if (iResult < 0) {
        m_pStreamer->StopStream();
        if (!m_bHostOnly)
            DoResetImageDataPath(m_pConnection.get(), true);
    }
    return iResult;
}

int32_t CKROCamDevice::StreamerCaptureStop()
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    if (m_bHostOnly)
        return m_pStreamer ? m_pStreamer->StopStream() : 0;
    // The camera stops first, so that the last receive ends with no more
    // data instead of half a frame; the channel is reset once the streamer
    // thread has gone.
    int32_t iResult = DoResetImageDataPath(m_pConnection.get(), false);
    if (m_pStreamer && m_pStreamer->StopStream() != 0)
        iResult = -1;
    m_pConnection->ResetImageChannelHardware();
    return iResult;
}

int32_t CKROCamDevice::StreamerDeInitialize()
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return 0;
    return DoStreamerDeInitialize() ? 0 : -1;
}

int32_t CKROCamDevice::StreamerGetStatistics(ostx_stream_stats_t* pStats)
{
    if (!pStats)
        return -1;
    CLock lock(m_mtxCommand);
    if (!m_pConnection || !m_pStreamer)
        return -1;
    return DoStreamerGetStatistics(pStats);
}

int32_t CKROCamDevice::DoStreamerGetStatistics(ostx_stream_stats_t* pStats)
{
    stream_stats_t writerStats;
    if (const CDriveWriter* pWriter = m_pStreamer->GetDriveWriter())
        pWriter->getStreamStats(writerStats);
    const int32_t iRunStatus = m_pStreamer->GetRunStatus();
    const bool bHasWriter = m_pStreamer->GetDriveWriter() != nullptr;
    const int32_t iStatus = !bHasWriter || writerStats.iStatus >= 0 ? iRunStatus : writerStats.iStatus;
    m_pLog->log(CLOG_TRACE, L"%s: streamStats.iStatus= %d, m_iRunStatus= %d.\n", "GetStatistics", iStatus, iRunStatus);
    const uint64_t uiElapsedUs = m_pStreamer->GetElapsedUs();
    const double dblFrames = m_pStreamer->GetFramesReceived();
    pStats->dblFramesPerSecond = 0;
    pStats->dblMBytesPerSecond = 0;
    if (uiElapsedUs > 0) {
        pStats->dblFramesPerSecond = dblFrames * 1000000.0 / static_cast<double>(uiElapsedUs);
        pStats->dblMBytesPerSecond =
            m_pStreamer->GetFrameSize() / kBytesPerMB * dblFrames * 1000000.0 / static_cast<double>(uiElapsedUs);
    }
    pStats->uiFramesEnqueued = writerStats.uiFramesEnqueued;
    pStats->uiBytesEnqueued = writerStats.uiBytesEnqueued;
    pStats->uiFilesWritten = writerStats.uiFilesWritten;
    pStats->dblAverageRate = writerStats.dblAverageRateSum;
    pStats->dblPeakRate = writerStats.dblPeakRateSum;
    pStats->iStatus = iStatus;
    return 0;
}

int32_t CKROCamDevice::StreamerGetPreviewImage(uint8_t* pBuffer, uint32_t* puiLength, ostx_stream_preview_info_t* pInfo,
                                               uint32_t uiTimeoutMs)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection || !m_pStreamer)
        return -1;
    uint32_t uiFrameNumber = 0;
    const int32_t iResult = m_pStreamer->GetPreviewImage(pBuffer, puiLength, &uiFrameNumber, uiTimeoutMs);
    if (iResult >= 0 && pInfo) {
        pInfo->uiFrameNumber = uiFrameNumber;
        DoStreamerGetStatistics(&pInfo->streamStats);
    }
    return iResult;
}
