#include "connection/pcie/CLinFibreInterface.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/CInterfaceLog.h"
#include "common/CLog.h"

namespace {
const char kNodePrefix[] = "/dev/kropcie_cam";
}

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

// The stream buffer pool is not part of this build yet: streaming over
// fibre is refused rather than delivering buffers nothing filled.
int32_t CLinFibreInterface::StreamerInit(CStreamBufferPool&)
{
    m_pLog->log(CLOG_ERROR, "%s: streaming is not available on this connection\n", __func__);
    return -1;
}

int32_t CLinFibreInterface::StreamerDeinit()
{
    if (m_pDriver)
        m_pDriver->streamerDeinit();
    return 0;
}

int32_t CLinFibreInterface::StreamerRecvImageData(CStreamBuffer*, uint32_t* puiLength)
{
    if (puiLength)
        *puiLength = 0;
    return -1;
}
