// CStreamBufferPool: a fixed set of equally sized frame buffers carved out of
// one memory block, handed round between the streamer thread, the disk
// writers and the application without allocating while frames flow.
//
// Every buffer is always in exactly one place: the free queue, the preview
// slot, or the hands of one thread. The buffer given back last with
// "use as preview" is held back as the preview until the next one replaces
// it, so that the application can copy a recent frame.
//
// Locks: the preview lock before the queue lock. putBuffer only ever tries
// the preview lock, so a slow preview copy never stalls a writer; a buffer
// given back during a copy goes to the free queue instead.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CLog;
class CStreamBuffer;

class CStreamBufferPool {
public:
    static constexpr uint32_t kAlignment = 16;
    static constexpr uint32_t kMinQueueCapacity = 8;
    static constexpr uint32_t kPreviewPollMs = 50;

    CStreamBufferPool();
    virtual ~CStreamBufferPool();
    CStreamBufferPool(const CStreamBufferPool&) = delete;
    CStreamBufferPool& operator=(const CStreamBufferPool&) = delete;

    // uiNumBuffers buffers of uiFrameSize bytes rounded up to 16 (0 buffers
    // count as 1); an earlier allocation is released first. A frame size of 0
    // does nothing. -1 when the sizes overflow, the block exceeds the
    // machine's memory or cannot be allocated; the pool is then unallocated.
    virtual int32_t allocate(uint32_t uiFrameSize, uint32_t uiNumBuffers);
    // Releases everything; the owner has stopped every thread holding a buffer.
    virtual int32_t free();

    // A free buffer, or null (none free, nothing allocated). Never blocks.
    CStreamBuffer* getBuffer();
    // Gives a buffer back, as the new preview when bUseAsPreview and no
    // preview is being copied; -1 for a null buffer or an unallocated pool.
    int32_t putBuffer(CStreamBuffer* pBuffer, bool bUseAsPreview);
    // Data of buffer uiIndex; null past the last buffer.
    uint8_t* getRawBufferPointer(uint32_t uiIndex);
    // Whether a preview is held, waiting up to uiTimeoutMs for one.
    bool WaitForPreview(uint32_t uiTimeoutMs);
    // Copies up to *puiLength bytes of the preview (the whole buffer, padding
    // included) and its frame number; the bytes copied, or -1 without a
    // preview (then *puiLength is 0 when none came within the time-out).
    int32_t getPreviewBuffer(uint8_t* pDestination, uint32_t* puiLength, uint32_t* puiFrameNumber,
                             uint32_t uiTimeoutMs);

    uint32_t GetNumBuffers() const { return m_uiNumBuffers; }
    uint32_t GetFrameSize() const { return m_uiFrameSize; }
    uint32_t GetAlignedSize() const { return m_uiAlignedSize; }
    // Buffers in the free queue now.
    uint32_t GetFreeCount();
    uint32_t GetQueueCapacity();

private:
    // Ring of buffer pointers; full when one more put would meet the reader.
    struct SRing {
        explicit SRing(uint32_t uiCapacity) : vecSlots(uiCapacity, nullptr) {}
        bool Empty() const { return uiRead == uiWrite; }
        bool Full() const { return (uiWrite + 1) % vecSlots.size() == uiRead; }
        uint32_t Count() const;
        CStreamBuffer* Take();
        void Put(CStreamBuffer* pBuffer);
        std::vector<CStreamBuffer*> vecSlots;
        uint32_t uiRead = 0;
        uint32_t uiWrite = 0;
    };

    void DoFree();
    bool HasPreview();

    std::mutex m_mtxQueue;
    std::mutex m_mtxPreview;
    CLog* m_pLog = nullptr;
    std::unique_ptr<SRing> m_pFreeQueue;
    CStreamBuffer* m_pPreview = nullptr;
    std::vector<std::unique_ptr<CStreamBuffer>> m_vecBuffers;
    std::unique_ptr<uint8_t[]> m_pMemory;
    uint32_t m_uiNumBuffers = 0;
    uint32_t m_uiFrameSize = 0;
    uint32_t m_uiAlignedSize = 0;
};
