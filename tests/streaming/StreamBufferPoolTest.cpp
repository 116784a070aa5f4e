// The stream buffer pool: the layout of its block, the free queue, the
// preview hand-over, refused sizes, and buffers moving between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"

namespace {

// Takes every free buffer.
std::vector<CStreamBuffer*> TakeAll(CStreamBufferPool& pool)
{
    std::vector<CStreamBuffer*> vecTaken;
    while (CStreamBuffer* pBuffer = pool.getBuffer())
        vecTaken.push_back(pBuffer);
    return vecTaken;
}

}  // namespace

TEST(StreamBufferPool, BuffersAreAlignedSlicesOfOneBlock)
{
    struct {
        uint32_t uiFrameSize, uiBuffers, uiAligned, uiExpectedBuffers, uiCapacity;
    } cases[] = {
        {1000, 8, 1008, 8, 9},
        {64, 2, 64, 2, 8},
        {17, 0, 32, 1, 8},
        {4096, 12, 4096, 12, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uiFrameSize);
        CStreamBufferPool pool;
        ASSERT_EQ(pool.allocate(c.uiFrameSize, c.uiBuffers), 0);
        EXPECT_EQ(pool.GetAlignedSize(), c.uiAligned);
        EXPECT_EQ(pool.GetQueueCapacity(), c.uiCapacity);
        const std::vector<CStreamBuffer*> vecTaken = TakeAll(pool);
        ASSERT_EQ(vecTaken.size(), c.uiExpectedBuffers);
        for (uint32_t i = 0; i < vecTaken.size(); ++i) {
            EXPECT_EQ(vecTaken[i]->m_pData, pool.getRawBufferPointer(0) + size_t{i} * c.uiAligned) << "in index order";
            EXPECT_EQ(vecTaken[i]->m_uiSize, c.uiAligned);
            EXPECT_EQ(pool.getRawBufferPointer(i), vecTaken[i]->m_pData);
        }
        EXPECT_EQ(pool.getRawBufferPointer(c.uiExpectedBuffers), nullptr);
    }
}

TEST(StreamBufferPool, SizesThatCannotBeAddressedAreRefusedAndLeaveNothing)
{
    struct {
        uint32_t uiFrameSize, uiBuffers;
    } cases[] = {{0xFFFFFFF1, 8}, {0xFFFFFFFF, 1}, {0xFFFFFFF0, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uiFrameSize);
        CStreamBufferPool pool;
        ASSERT_EQ(pool.allocate(64, 2), 0);
        EXPECT_EQ(pool.allocate(c.uiFrameSize, c.uiBuffers), -1);
        EXPECT_EQ(pool.getBuffer(), nullptr);
        EXPECT_EQ(pool.getRawBufferPointer(0), nullptr);
        EXPECT_EQ(pool.GetNumBuffers(), 0u);
    }
}

TEST(StreamBufferPool, FrameSizeZeroKeepsTheAllocationAndFreeEmptiesIt)
{
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(1000, 8), 0);
    uint8_t* pFirst = pool.getRawBufferPointer(0);
    EXPECT_EQ(pool.allocate(0, 8), 0);
    EXPECT_EQ(pool.getRawBufferPointer(0), pFirst);
    EXPECT_EQ(TakeAll(pool).size(), 8u);
    EXPECT_EQ(pool.free(), 0);
    EXPECT_EQ(pool.getBuffer(), nullptr);
    EXPECT_EQ(pool.getRawBufferPointer(0), nullptr);
    CStreamBuffer foreign;
    EXPECT_EQ(pool.putBuffer(&foreign, false), -1) << "unallocated";
}

TEST(StreamBufferPool, TheNewestPreviewIsHeldBackAndTheOlderOneQueued)
{
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(64, 3), 0);
    std::vector<CStreamBuffer*> vecTaken = TakeAll(pool);
    ASSERT_EQ(vecTaken.size(), 3u);
    EXPECT_EQ(pool.putBuffer(nullptr, true), -1);

    EXPECT_EQ(pool.putBuffer(vecTaken[0], true), 0);
    EXPECT_EQ(pool.GetFreeCount(), 0u) << "the first preview is held back";
    EXPECT_EQ(pool.putBuffer(vecTaken[1], true), 0);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    EXPECT_EQ(pool.getBuffer(), vecTaken[0]) << "the older preview went back to the queue";
    EXPECT_EQ(pool.putBuffer(vecTaken[2], false), 0);
    EXPECT_EQ(pool.getBuffer(), vecTaken[2]);
    EXPECT_EQ(pool.getBuffer(), nullptr) << "buffer 1 stays the preview";
}

TEST(StreamBufferPool, PreviewCopiesUpToTheLengthWithItsFrameNumber)
{
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(1000, 2), 0);
    CStreamBuffer* pBuffer = pool.getBuffer();
    for (uint32_t i = 0; i < pBuffer->m_uiSize; ++i)
        pBuffer->m_pData[i] = static_cast<uint8_t>(i * 7);
    pBuffer->m_uiFrameNumber = 42;
    ASSERT_EQ(pool.putBuffer(pBuffer, true), 0);

    std::vector<uint8_t> vecOut(2000, 0xEE);
    uint32_t uiLength = 10;
    uint32_t uiFrame = 0;
    EXPECT_EQ(pool.getPreviewBuffer(vecOut.data(), &uiLength, &uiFrame, 0), 10);
    EXPECT_EQ(uiLength, 10u);
    EXPECT_EQ(uiFrame, 42u);
    EXPECT_EQ(vecOut[9], static_cast<uint8_t>(63));
    EXPECT_EQ(vecOut[10], 0xEE);
    uiLength = 2000;
    EXPECT_EQ(pool.getPreviewBuffer(vecOut.data(), &uiLength, nullptr, 0), 1008) << "the whole aligned buffer";
    EXPECT_EQ(uiLength, 1008u);
    EXPECT_EQ(std::memcmp(vecOut.data(), pBuffer->m_pData, 1008), 0);
}

TEST(StreamBufferPool, WithoutAPreviewTheCopyWaitsOutItsTimeOut)
{
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(64, 2), 0);
    uint8_t out[64];
    uint32_t uiLength = sizeof out;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.getPreviewBuffer(out, &uiLength, nullptr, 120), -1);
    const auto msWaited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_GE(msWaited, 120);
    EXPECT_LT(msWaited, 1000);
    EXPECT_EQ(uiLength, 0u);
}

TEST(StreamBufferPool, APreviewGivenBackDuringTheWaitIsCopied)
{
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(64, 2), 0);
    CStreamBuffer* pBuffer = pool.getBuffer();
    std::memset(pBuffer->m_pData, 0x5A, 64);
    pBuffer->m_uiFrameNumber = 7;
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pool.putBuffer(pBuffer, true);
    });
    uint8_t out[64] = {};
    uint32_t uiLength = sizeof out;
    uint32_t uiFrame = 0;
    EXPECT_EQ(pool.getPreviewBuffer(out, &uiLength, &uiFrame, 2000), 64);
    giver.join();
    EXPECT_EQ(uiFrame, 7u);
    EXPECT_EQ(out[63], 0x5A);
}

// Writers give buffers back as previews while a reader copies them: no
// buffer is lost or doubled, and every copy is one whole frame.
TEST(StreamBufferPool, BuffersSurviveConcurrentHandOverAndPreviewCopies)
{
    constexpr uint32_t kBuffers = 8;
    constexpr uint32_t kSize = 256;
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(kSize, kBuffers), 0);
    std::atomic<bool> bRun{true};
    std::atomic<uint32_t> uiNext{0};
    std::vector<std::thread> vecWriters;
    for (int t = 0; t < 3; ++t)
        vecWriters.emplace_back([&] {
            while (bRun) {
                CStreamBuffer* pBuffer = pool.getBuffer();
                if (!pBuffer) {
                    std::this_thread::yield();
                    continue;
                }
                const uint32_t uiFrame = uiNext++;
                std::memset(pBuffer->m_pData, static_cast<int>(uiFrame & 0xFF), kSize);
                pBuffer->m_uiFrameNumber = uiFrame;
                pool.putBuffer(pBuffer, true);
            }
        });
    uint32_t uiCopies = 0;
    std::vector<uint8_t> vecOut(kSize);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < tEnd) {
        uint32_t uiLength = kSize;
        uint32_t uiFrame = 0;
        if (pool.getPreviewBuffer(vecOut.data(), &uiLength, &uiFrame, 10) == static_cast<int32_t>(kSize)) {
            ++uiCopies;
            const std::set<uint8_t> values(vecOut.begin(), vecOut.end());
            ASSERT_EQ(values.size(), 1u) << "a torn preview of frame " << uiFrame;
            EXPECT_EQ(*values.begin(), static_cast<uint8_t>(uiFrame & 0xFF));
        }
    }
    bRun = false;
    for (std::thread& writer : vecWriters)
        writer.join();
    EXPECT_GT(uiCopies, 0u);
    EXPECT_EQ(TakeAll(pool).size(), kBuffers - 1) << "all but the preview are free again";
}
