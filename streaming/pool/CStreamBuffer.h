// CStreamBuffer: one frame buffer of a stream buffer pool. The bytes belong to
// the pool's memory block; the buffer only says where its part of it is.
#pragma once

#include <cstdint>

class CStreamBuffer {
public:
    CStreamBuffer() = default;
    CStreamBuffer(uint8_t* pData, uint32_t uiSize) : m_pData(pData), m_uiSize(uiSize) {}
    virtual ~CStreamBuffer();
    CStreamBuffer(const CStreamBuffer&) = delete;
    CStreamBuffer& operator=(const CStreamBuffer&) = delete;

    uint8_t* m_pData = nullptr;    // inside the pool's block, not owned
    uint32_t m_uiSize = 0;         // capacity: the pool's aligned frame size
    uint32_t m_uiFrameNumber = 0;  // 0-based number of the frame it holds
};
