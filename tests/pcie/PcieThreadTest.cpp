// The driver access from several threads: diagnostics per thread, and
// registers, messages and reads beside opens, closes and the reference FIFO.
#include <atomic>
#include <thread>
#include <vector>

#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

TEST_F(PcieTest, EachThreadKeepsItsOwnDiagnostics)
{
    // Step 1 means the thread has its error, step 2 that the main thread has since finished a
    // successful call. Only then does the thread read its diagnostics, so a shared value would
    // show up as overwritten.
    std::atomic<int> iStep{0};
    int32_t iFailedError = 0, iFailedOp = 0;
    std::thread failing([&] {
        m_pDriver->writeReferenceFifo(0x1050, nullptr, 4);
        iStep = 1;
        while (iStep.load() != 2)
            std::this_thread::yield();
        iFailedError = Clibkropcie::getLastError();
        iFailedOp = Clibkropcie::getLastOperation();
    });
    while (iStep.load() != 1)
        std::this_thread::yield();
    EXPECT_EQ(m_pDriver->readRegister(0x20) & 0xF80000u, 0xF80000u);
    EXPECT_EQ(Clibkropcie::getLastError(), 0);
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_REGISTER);
    iStep = 2;
    // The join also makes the plain integers written by the thread readable here.
    failing.join();
    EXPECT_EQ(iFailedError, Clibkropcie::ERR_NULL_DATA);
    EXPECT_EQ(iFailedOp, Clibkropcie::OP_REFERENCE_FIFO);
}

TEST_F(PcieTest, UsersOnSeveralThreadsShareTheNode)
{
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> iFailures{0};
    // Users that open and close their own reference beside the fixture's.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 4; ++i) {
                Clibkropcie* pUser = Clibkropcie::getInstance();
                if (pUser->open(NodePath(0).c_str()) != 0)
                    ++iFailures;
                pUser->close();
                Clibkropcie::releaseInstance();
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Bit 16 selects the second space, and the index walks eight registers from 0x400 to
            // 0x41C. No other thread here touches them, so each value must read back unchanged.
            const uint32_t uiAddress = 0x10000u | (0x400u + 4u * (i % 8));
            if (m_pDriver->writeRegister(uiAddress, uint32_t(i)) != 0 ||
                m_pDriver->readRegister(uiAddress) != uint32_t(i))
                ++iFailures;
        }
    });
    threads.emplace_back([&] {
        std::vector<uint32_t> words(64, 0x00010000);
        for (int i = 0; i < kRounds / 4; ++i)
            if (m_pDriver->writeReferenceFifo(0x1050, words.data(), uint32_t(words.size())) != 0)
                ++iFailures;
    });
    // Exchange takes whatever response is waiting without matching it to its command, so only one
    // thread may use it here.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i)
            if (Exchange({0x63, 0x00}).size() != 4)
                ++iFailures;
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(iFailures.load(), 0);
    // The 100 open and close pairs of the user threads cancel out, leaving the fixture's reference
    // and one descriptor on the node.
    EXPECT_EQ(m_pDriver->getOpenCount(), 1u);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uOpenDescriptors, 1u);
}
