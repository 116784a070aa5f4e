#include "streaming/pool/CStreamBufferPool.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/CLog.h"
#include "common/util.h"
#include "streaming/pool/CStreamBuffer.h"

namespace {

using CLock = std::lock_guard<std::mutex>;

// A block larger than the machine's memory could never be backed; it is
// refused without asking the allocator.
uint64_t PhysicalMemoryBytes()
{
    const long lPages = sysconf(_SC_PHYS_PAGES);
    const long lPageSize = sysconf(_SC_PAGESIZE);
    if (lPages <= 0 || lPageSize <= 0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(lPages) * static_cast<uint64_t>(lPageSize);
}

}  // namespace

uint32_t CStreamBufferPool::SRing::Count() const
{
    const auto uiCapacity = static_cast<uint32_t>(vecSlots.size());
    return (uiWrite + uiCapacity - uiRead) % uiCapacity;
}

CStreamBuffer* CStreamBufferPool::SRing::Take()
{
    CStreamBuffer* pBuffer = vecSlots[uiRead];
    uiRead = (uiRead + 1) % static_cast<uint32_t>(vecSlots.size());
    return pBuffer;
}

void CStreamBufferPool::SRing::Put(CStreamBuffer* pBuffer)
{
    if (Full())
        return;
    vecSlots[uiWrite] = pBuffer;
    uiWrite = (uiWrite + 1) % static_cast<uint32_t>(vecSlots.size());
}

CStreamBufferPool::CStreamBufferPool() : m_pLog(CLog::getInstance()) {}

CStreamBufferPool::~CStreamBufferPool()
{
    free();
}

int32_t CStreamBufferPool::allocate(uint32_t uiFrameSize, uint32_t uiNumBuffers)
{
    if (uiFrameSize == 0)
        return 0;
    CLock previewLock(m_mtxPreview);
    CLock queueLock(m_mtxQueue);
    DoFree();
    uiNumBuffers = std::max(uiNumBuffers, 1u);
    // The sizes are checked in 64 bits: a block cut short by an overflow
    // would leave buffers pointing past its end.
    const uint64_t uiAligned = (uint64_t{uiFrameSize} + kAlignment - 1) / kAlignment * kAlignment;
    size_t uiTotal = 0;
    if (uiAligned > std::numeric_limits<uint32_t>::max() ||
        __builtin_mul_overflow(static_cast<size_t>(uiAligned), static_cast<size_t>(uiNumBuffers), &uiTotal) ||
        uiTotal > PhysicalMemoryBytes()) {
        m_pLog->log(CLOG_ERROR, L"%s: %u buffers of %u bytes cannot be addressed\n", __func__, uiNumBuffers,
                    uiFrameSize);
        return -1;
    }
    try {
        m_pFreeQueue = std::make_unique<SRing>(std::max(uiNumBuffers + 1, kMinQueueCapacity));
        m_pMemory.reset(new (std::nothrow) uint8_t[uiTotal]);
        if (m_pMemory)
            m_vecBuffers.reserve(uiNumBuffers);
    } catch (const std::bad_alloc&) {
        m_pMemory.reset();
    }
    if (!m_pFreeQueue || !m_pMemory) {
        m_pLog->log(CLOG_ERROR, L"%s unable to allocate memory", __func__);
        DoFree();
        return -1;
    }
    // Touched once here, so that the first frames of a stream do not wait
    // for the pages of their buffers.
    std::memset(m_pMemory.get(), 0, uiTotal);
    m_uiFrameSize = uiFrameSize;
    m_uiAlignedSize = static_cast<uint32_t>(uiAligned);
    m_uiNumBuffers = uiNumBuffers;
    for (uint32_t i = 0; i < uiNumBuffers; ++i) {
        m_vecBuffers.push_back(
            std::make_unique<CStreamBuffer>(m_pMemory.get() + size_t{i} * uiAligned, m_uiAlignedSize));
        m_pFreeQueue->Put(m_vecBuffers.back().get());
    }
    return 0;
}

void CStreamBufferPool::DoFree()
{
    m_pFreeQueue.reset();
    m_vecBuffers.clear();
    m_pMemory.reset();
    m_uiNumBuffers = 0;
    m_uiAlignedSize = 0;
    m_uiFrameSize = 0;
    m_pPreview = nullptr;
}

int32_t CStreamBufferPool::free()
{
    CLock previewLock(m_mtxPreview);
    CLock queueLock(m_mtxQueue);
    DoFree();
    return 0;
}

CStreamBuffer* CStreamBufferPool::getBuffer()
{
    CStreamBuffer* pBuffer = nullptr;
    uint32_t uiCapacity = 0;
    {
        CLock lock(m_mtxQueue);
        if (!m_pFreeQueue || m_pFreeQueue->Empty())
            return nullptr;
        pBuffer = m_pFreeQueue->Take();
        uiCapacity = static_cast<uint32_t>(m_pFreeQueue->vecSlots.size());
    }
    m_pLog->log(CLOG_TRACE, L"%s: Supplying buffer %p, q size= %d", __func__, static_cast<void*>(pBuffer), uiCapacity);
    return pBuffer;
}

int32_t CStreamBufferPool::putBuffer(CStreamBuffer* pBuffer, bool bUseAsPreview)
{
    std::unique_lock<std::mutex> previewLock(m_mtxPreview, std::try_to_lock);
    CLock queueLock(m_mtxQueue);
    if (!pBuffer || !m_pFreeQueue) {
        m_pLog->log(CLOG_ERROR, L"%s: null buffer pointer", __func__);
        return -1;
    }
    const auto iCapacity = static_cast<int32_t>(m_pFreeQueue->vecSlots.size());
    if (bUseAsPreview && previewLock.owns_lock()) {
        CStreamBuffer* pOlder = m_pPreview;
        m_pPreview = pBuffer;
        if (pOlder) {
            m_pFreeQueue->Put(pOlder);
            m_pLog->log(CLOG_TRACE, L"%s: Enqueued previous preview buffer %p, q size= %d", __func__,
                        static_cast<void*>(pOlder), iCapacity);
        } else {
            m_pLog->log(CLOG_TRACE, L"%s: Saving first buffer %p for preview, q size= %d", __func__,
                        static_cast<void*>(pBuffer), iCapacity);
        }
    } else {
        m_pFreeQueue->Put(pBuffer);
    }
    return 0;
}

uint8_t* CStreamBufferPool::getRawBufferPointer(uint32_t uiIndex)
{
    CLock lock(m_mtxQueue);
    return uiIndex < m_vecBuffers.size() ? m_vecBuffers[uiIndex]->m_pData : nullptr;
}

bool CStreamBufferPool::HasPreview()
{
    CLock lock(m_mtxQueue);
    return m_pPreview != nullptr;
}

bool CStreamBufferPool::WaitForPreview(uint32_t uiTimeoutMs)
{
    bool bPreview = HasPreview();
    uint32_t uiRemaining = uiTimeoutMs;
    while (!bPreview && uiRemaining > 0) {
        const uint32_t uiStep = std::min(kPreviewPollMs, uiRemaining);
        utilSleep(uiStep);
        uiRemaining -= uiStep;
        bPreview = HasPreview();
    }
    return bPreview;
}

int32_t CStreamBufferPool::getPreviewBuffer(uint8_t* pDestination, uint32_t* puiLength, uint32_t* puiFrameNumber,
                                            uint32_t uiTimeoutMs)
{
    if (!pDestination || !puiLength)
        return -1;
    std::unique_lock<std::mutex> previewLock(m_mtxPreview);
    if (!m_pPreview) {
        previewLock.unlock();
        const bool bCame = WaitForPreview(uiTimeoutMs);
        previewLock.lock();
        if (!m_pPreview) {
            if (!bCame)
                *puiLength = 0;
            return -1;
        }
    }
    const uint32_t uiCopied = std::min(*puiLength, m_pPreview->m_uiSize);
    *puiLength = uiCopied;
    std::memcpy(pDestination, m_pPreview->m_pData, uiCopied);
    if (puiFrameNumber)
        *puiFrameNumber = m_pPreview->m_uiFrameNumber;
    return static_cast<int32_t>(uiCopied);
}

uint32_t CStreamBufferPool::GetFreeCount()
{
    CLock lock(m_mtxQueue);
    return m_pFreeQueue ? m_pFreeQueue->Count() : 0;
}

uint32_t CStreamBufferPool::GetQueueCapacity()
{
    CLock lock(m_mtxQueue);
    return m_pFreeQueue ? static_cast<uint32_t>(m_pFreeQueue->vecSlots.size()) : 0;
}
