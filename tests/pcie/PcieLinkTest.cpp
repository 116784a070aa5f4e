// The optical link reset, the traffic generators and the watermarks, as
// register traffic on the emulated adapter.
#include <chrono>

#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

using Writes_t = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(PcieTest, LinkResetWritesTheResetBitsAndWaitsForTheInterface)
{
    // Each flag owns one reset bit: soft 0x10, image 0x20, data 0x40, so all three give 0x70. The
    // register is zeroed before and after, which makes the bits a pulse.
    struct {
        bool bSoft, bImage, bData;
        uint32_t uiBits;
    } const cases[] = {{false, true, false, 0x20}, {true, false, false, 0x10}, {true, true, true, 0x70}};
    for (const auto& c : cases) {
        ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
        EXPECT_EQ(m_pDriver->resetQSFP(c.bSoft, c.bImage, c.bData, KRO_QSFP_LOOPBACK_NONE), 0);
        EXPECT_EQ(Writes(0x20, 0x20), (Writes_t{{0x20, 0}, {0x20, c.uiBits}, {0x20, 0}}));
        EXPECT_EQ(Writes(0xB0, 0xB0), (Writes_t{{0xB0, 2}, {0xB0, 0}}));  // the generator stopped first
        EXPECT_EQ(Clibkropcie::getLastError(), 0);
        EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_QSFP_RESET);
    }
    // Clearing the write log leaves the counters alone, so the three resets of the loop add up.
    EXPECT_EQ(Counters().uLinkResets, 3u);

    // The loopback mode rides along in the low bits and stays.
    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->resetQSFP(false, false, true, static_cast<KroQsfpLoopbackMode>(2)), 0);
    // Data bit 0x40 with mode 2 makes 0x42; the opening write clears the mode too, and the closing
    // one drops only the reset bit.
    EXPECT_EQ(Writes(0x20, 0x20), (Writes_t{{0x20, 0}, {0x20, 0x42}, {0x20, 2}}));
}

TEST_F(PcieTest, AnInterfaceThatNeverComesBackGivesMinusSevenAfterTheLimit)
{
    ostxemu::EmuFault fault;
    fault.eKind = ostxemu::EEmuFault::QsfpNeverReady;
    fault.iCamera = m_iAdapter;
    ostxemu::AddFault(fault);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pDriver->resetQSFP(false, true, false, KRO_QSFP_LOOPBACK_NONE), Clibkropcie::ERR_NOT_READY);
    const auto tTook = std::chrono::steady_clock::now() - tStart;
    // The fixture cut the limit to 100 ms, so the wait must last at least 98 ms; the upper bound
    // of 5 s leaves room for a slow machine.
    EXPECT_GE(tTook, std::chrono::milliseconds(kShortLimitMs - 2));
    EXPECT_LT(tTook, std::chrono::milliseconds(50 * kShortLimitMs));
    EXPECT_EQ(Clibkropcie::getLastError(), Clibkropcie::ERR_NOT_READY);
    EXPECT_EQ(m_pDriver->readRegister(0x20) & 0x70000u, 0u);
}

TEST_F(PcieTest, AFailingWriteEndsTheLinkReset)
{
    ostxemu::EmuFault fault;
    fault.eKind = ostxemu::EEmuFault::RegisterError;
    fault.iCamera = m_iAdapter;
    // For a register fault uSize is the register's offset, and request 2 makes it hit a write.
    fault.uSize = 0x20;
    fault.uRequest = 2;
    ostxemu::AddFault(fault);
    EXPECT_EQ(m_pDriver->resetQSFP(false, true, false, KRO_QSFP_LOOPBACK_NONE), -1);
    // The failed write is not logged and no later one follows, so the reset gave up at its first
    // write to 0x20.
    EXPECT_TRUE(Writes(0x20, 0x20).empty());
    EXPECT_EQ(Clibkropcie::getLastError(), -1);
}

TEST_F(PcieTest, FibreGeneratorProgramsItsRegistersAndRefusesLongDelays)
{
    // The low two bits set here must survive: the first start turns 0x3 into 0x7 and the second
    // turns it back into 0x3, so only bit 2 follows the call's flags.
    ostxemu::WriteAdapterRegister(m_iAdapter, 0, 0xA4, 0x3);
    EXPECT_EQ(m_pDriver->startTrafficGenFibre(true, true, 3, 1, 5, true), 0);
    // Parameters go in while the generator is stopped, and bit 0 of 0xB0 is set by a separate last
    // write, after the other bits of that register.
    EXPECT_EQ(Writes(0xA4, 0xBC),
              (Writes_t{{0xB0, 2}, {0xB8, 5}, {0xB4, 3}, {0xBC, 6553600}, {0xA4, 0x7}, {0xB0, 0xC}, {0xB0, 0xD}}));
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_TRAFFIC_GEN);

    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->startTrafficGenFibre(true, false, 10, 655, 0, false), 0);
    // A delay step is 6553600 counts in a 32-bit register. 655 steps give 4292608000, which still
    // fits below 4294967296; 656 would give 4299161600 and is refused.
    EXPECT_EQ(Writes(0xA4, 0xBC),
              (Writes_t{{0xB0, 2}, {0xB8, 0}, {0xB4, 10}, {0xBC, 655u * 6553600}, {0xA4, 0x3}, {0xB0, 0}, {0xB0, 1}}));

    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->startTrafficGenFibre(true, false, 10, 656, 0, false), Clibkropcie::ERR_FRAME_DELAY);
    // The stop comes before the delay check, so a refused start still leaves the generator
    // stopped, with its old parameters.
    EXPECT_EQ(Writes(), (Writes_t{{0xB0, 2}}));
    EXPECT_EQ(Clibkropcie::getLastError(), Clibkropcie::ERR_FRAME_DELAY);

    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->startTrafficGenFibre(false, true, 10, 656, 0, true), 0);  // off: nothing else checked
    EXPECT_EQ(Writes(), (Writes_t{{0xB0, 2}, {0xB0, 0}}));
}

TEST_F(PcieTest, PcieGeneratorAndWatermarks)
{
    EXPECT_EQ(m_pDriver->startTrafficGenPCIE(true, 4, 10, 3, 7), 0);
    EXPECT_EQ(Writes(),
              (Writes_t{{0x1020, 2}, {0x1024, 10}, {0x102C, 3u << 16 | 4}, {0x1028, 7}, {0x1020, 0}, {0x1020, 1}}));
    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->startTrafficGenPCIE(false, 4, 10, 3, 7), 0);
    EXPECT_EQ(Writes().back(), (std::pair<uint32_t, uint32_t>(0x1020, 0)));
    EXPECT_EQ(m_pDriver->setWaterMarks(0x3800, 0x3000), 0);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 0, 0xA0), 0x38003000u);
}

// Host-only streaming: an adapter without a camera makes frames of its own.
TEST_F(PcieTest, TheFibreGeneratorStreamsCountedFrames)
{
    m_pDriver->close();
    // Writes and Counters look at m_iAdapter, so this second adapter is addressed by its own id.
    const int iHost = AddAdapter(Config(2, true));
    ASSERT_EQ(m_pDriver->open(NodePath(2).c_str()), 0);
    ostxemu::WriteAdapterRegister(iHost, 0, 0x60, 8u << 16 | 16);  // 8 leading bytes, lines of 16 bytes
    ostxemu::WriteAdapterRegister(iHost, 0, 0x64, 2u << 16 | 8);   // 2 lines of 8 pixels
    ASSERT_EQ(m_pDriver->startTrafficGenFibre(true, false, 2, 0, 0x100, false), 0);
    std::vector<uint8_t> frame(64);
    uint32_t uiGot = 0;
    for (uint32_t uiFrame = 0; uiFrame < 2; ++uiFrame) {
        ASSERT_EQ(m_pDriver->dmaRead(frame.data(), 64, &uiGot, 0), 48);  // 8 + 32 bytes, padded to 16
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), Bytes(8, 0));
        // Each frame holds 16 little-endian 16-bit pixels and the count runs on between frames:
        // the first starts at 0x100, the second at 0x110.
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(frame[8 + 2 * i] | frame[9 + 2 * i] << 8, int(0x100 + 16 * uiFrame + i));
    }
    EXPECT_EQ(m_pDriver->dmaRead(frame.data(), 64, &uiGot, 0), 0);  // the count is done
}
