// CConnectionFrameSource: a camera connection as the frame source of the
// streamer thread.
#pragma once

#include "streaming/IStreamFrameSource.h"

class ICamDriverInterface;

class CConnectionFrameSource : public IStreamFrameSource {
public:
    explicit CConnectionFrameSource(ICamDriverInterface& rConnection) : m_rConnection(rConnection) {}

    int32_t StreamerInit(CStreamBufferPool& rPool) override;
    int32_t StreamerDeinit() override;
    int32_t StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength) override;

private:
    ICamDriverInterface& m_rConnection;
};
