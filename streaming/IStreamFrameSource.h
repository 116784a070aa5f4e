// IStreamFrameSource: where the streamer thread takes its frames from. The
// camera device hands its connection in through this interface, so that the
// streaming layer knows no connection.
#pragma once

#include <cstdint>

class CStreamBuffer;
class CStreamBufferPool;

class IStreamFrameSource {
public:
    virtual ~IStreamFrameSource() = default;
    // Hands the stream buffers to the receiving side, and takes them back.
    virtual int32_t StreamerInit(CStreamBufferPool& rPool) = 0;
    virtual int32_t StreamerDeinit() = 0;
    // One frame into the buffer: *puiLength in, the bytes wanted; out, the
    // bytes received (0 when none came in time). Negative on an error.
    virtual int32_t StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength) = 0;
};
