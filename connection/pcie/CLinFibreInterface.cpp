#include "connection/pcie/CLinFibreInterface.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/CInterfaceLog.h"
#include "common/CLog.h"
#include "common/util.h"
#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"

namespace {
const char kNodePrefix[] = "/dev/kropcie_cam";
constexpr uint64_t kStreamReceiveMs = 1999;
constexpr uint32_t kStreamReadTimeoutMs = 2000;
}  // namespace

int32_t CLinFibreInterface::GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount)
{
    return DoGetAvailableDeviceList(pList, puiCount);
}

// The adapters' nodes by index from 0; the first missing index ends the list.
int32_t CLinFibreInterface::DoGetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount)
{
    if (!pList || !puiCount)
        return -1;
    const uint32_t uiCapacity = *puiCount;
    if (uiCapacity == 0)
        return 0;
    std::memset(pList, 0, uiCapacity * sizeof(device_info_t));
    *puiCount = 0;
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: ENTERED\n", __func__);
    const size_t uiPathChars = sizeof(pList->szDevicePath) / sizeof(wchar_t);
    for (uint32_t uiIndex = 0; uiIndex < kMaxAdapters && *puiCount < uiCapacity; ++uiIndex) {
        std::snprintf(m_acDevicePath, sizeof(m_acDevicePath), "%s%d", kNodePrefix, uiIndex);
        struct stat status {};
        if (::stat(m_acDevicePath, &status) != 0) {
            CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING (%d)\n", __func__, -1);
            return static_cast<int32_t>(*puiCount);
        }
        device_info_t& record = pList[(*puiCount)++];
        record.eConnType = OSTX_CONNECTION_FIBRE;
        std::swprintf(record.szDevicePath, uiPathChars, L"%s", m_acDevicePath);
    }
    CInterfaceLog::Write(OSTX_LOG_TRACE, L"%s: LEAVING (%d)\n", __func__, 0);
    return static_cast<int32_t>(*puiCount);
}

bool CLinFibreInterface::OpenHostDriver(uint32_t)
{
    device_info_t record{};
    uint32_t uiCount = 1;
    if (DoGetAvailableDeviceList(&record, &uiCount) <= 0)
        return false;
    return DoOpenDevice(record.szDevicePath, false);
}

// The driver takes the data pointer of every pool buffer and the frame size
// (not the aligned size), and fills them by stream reads.
int32_t CLinFibreInterface::StreamerInit(CStreamBufferPool& rPool)
{
    if (!m_pDriver)
        return -1;
    const uint32_t uiCount = rPool.GetNumBuffers();
    std::vector<uint8_t*> vecBuffers;
    try {
        vecBuffers.resize(uiCount);
    } catch (...) {
        return -1;
    }
    for (uint32_t i = 0; i < uiCount; ++i)
        vecBuffers[i] = rPool.getRawBufferPointer(i);
    return m_pDriver->streamerInit(vecBuffers.data(), uiCount, rPool.GetFrameSize());
}

int32_t CLinFibreInterface::StreamerDeinit()
{
    if (m_pDriver)
        m_pDriver->streamerDeinit();
    return 0;
}

// On the streamer thread: one frame into the pool buffer, for at most 2 s. A
// short or empty frame is reported by its length, never padded out.
int32_t CLinFibreInterface::StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength)
{
    if (!m_pDriver || !pBuffer || !puiLength)
        return -1;
    m_pLog->log(CLOG_TRACE, "%s: ENTERED\n", __func__);
    if (!pBuffer->m_pData) {
        m_pLog->log(CLOG_TRACE, "%s: LEAVING\n", __func__);
        return -1;
    }
    uint8_t* pPosition = pBuffer->m_pData;
    uint32_t uiRemaining = pBuffer->m_uiSize;
    uint32_t uiReceived = 0;
    int32_t iResult = 0;
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    while (uiRemaining > 0 && utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) <= kStreamReceiveMs) {
        uint32_t uiGot = 0;
        const int32_t iRead = m_pDriver->streamRead(pPosition, uiRemaining, &uiGot, kStreamReadTimeoutMs);
        if (iRead < 0) {
            iResult = iRead;
            m_pLog->log(CLOG_ERROR, "%s: dma read failed: %d\n", __func__, iRead);
            break;
        }
        iResult = iRead;
        if (uiGot > uiRemaining) {  // the driver overran what was asked for: count only what fits
            uiReceived += uiRemaining;
            break;
        }
        uiReceived += uiGot;
        pPosition += uiGot;
        uiRemaining -= uiGot;
    }
    if (uiReceived != pBuffer->m_uiSize)
        m_pLog->log(CLOG_ERROR, "%s: Incorrect number of bytes, got %d , wanted %d\n", __func__, uiReceived,
                    pBuffer->m_uiSize);
    *puiLength = uiReceived;
    m_pLog->log(CLOG_TRACE, "%s: LEAVING\n", __func__);
    return iResult;
}
