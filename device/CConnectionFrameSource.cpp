#include "device/CConnectionFrameSource.h"

#include "connection/ICamDriverInterface.h"

int32_t CConnectionFrameSource::StreamerInit(CStreamBufferPool& rPool)
{
    return m_rConnection.StreamerInit(rPool);
}

int32_t CConnectionFrameSource::StreamerDeinit()
{
    return m_rConnection.StreamerDeinit();
}

int32_t CConnectionFrameSource::StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength)
{
    return m_rConnection.StreamerRecvImageData(pBuffer, puiLength);
}
