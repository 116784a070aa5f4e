// Register spaces, camera messages, DMA and stream reads, stream buffers and
// the reference FIFO, through the driver access against the emulated adapter.
#include <cerrno>
#include <cstring>

#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

namespace {

// The meaning of uSize depends on the kind: a register address for RegisterError, a byte count for
// DmaShort and StreamShort. iError is the errno a test expects after the failing call, and the
// adapter's id travels in iCamera.
ostxemu::EmuFault Fault(ostxemu::EEmuFault eKind, int iAdapter, uint32_t uSize = 0, int32_t iError = -1)
{
    ostxemu::EmuFault fault;
    fault.eKind = eKind;
    fault.iCamera = iAdapter;
    fault.uSize = uSize;
    fault.iError = iError;
    return fault;
}

}  // namespace

TEST_F(PcieTest, RegistersOfBothSpacesAreConsecutiveWords)
{
    // Each register holds its own space and offset, so a value read back names the register it
    // came from.
    for (uint32_t uiSpace : {0u, 1u})
        for (uint32_t uiOffset : {4u, 8u, 12u})
            ostxemu::WriteAdapterRegister(m_iAdapter, uiSpace, 0x100 + uiOffset, uiSpace << 16 | uiOffset);
    uint32_t auiValues[2] = {};
    // Bit 16 of the address picks the space and the rest the offset: 0x10104 is offset 0x104 of
    // space 1, and the run goes on at 0x108.
    ASSERT_EQ(m_pDriver->readRegister(0x10104, auiValues, 2), 0);
    EXPECT_EQ(auiValues[0], 0x10004u);
    EXPECT_EQ(auiValues[1], 0x10008u);
    EXPECT_EQ(m_pDriver->readRegister(0x0010B), 0x8u);  // the low bits are no part of the offset
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_REGISTER);

    uint32_t auiWrite[3] = {0xA, 0xB, 0xC};
    ASSERT_EQ(m_pDriver->writeRegister(0x10200, auiWrite, 3), 0);
    ASSERT_EQ(m_pDriver->writeRegister(0x0200, 0x55), 0);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 1, 0x200), 0xAu);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 1, 0x208), 0xCu);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 0, 0x200), 0x55u);
}

TEST_F(PcieTest, ARegisterErrorStopsTheRunAtThatRegister)
{
    ostxemu::WriteAdapterRegister(m_iAdapter, 0, 0x300, 7);
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::RegisterError, m_iAdapter, 0x304, EIO));
    uint32_t auiValues[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // The run reads word by word. 0x300 arrives in the first element, 0x304 fails, and the last
    // two elements keep their fill value because nothing is stored from there on.
    EXPECT_EQ(m_pDriver->readRegister(0x300, auiValues, 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Clibkropcie::getLastError(), -1);
    EXPECT_EQ(auiValues[0], 7u);
    EXPECT_EQ(auiValues[1], 0xFFFFFFFFu);
    EXPECT_EQ(auiValues[2], 0xFFFFFFFFu);

    // Request 2 aims the fault at a write, and its address includes the space bit, so 0x10008 is
    // the second word of the run. The first stays written; nothing is rolled back.
    auto write = Fault(ostxemu::EEmuFault::RegisterError, m_iAdapter, 0x10008);
    write.uRequest = 2;
    ostxemu::AddFault(write);
    uint32_t auiWrite[2] = {1, 2};
    EXPECT_EQ(m_pDriver->writeRegister(0x10004, auiWrite, 2), -1);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 1, 4), 1u);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 1, 8), 0u);

    ostxemu::AddFault(Fault(ostxemu::EEmuFault::RegisterError, m_iAdapter, 0x300));
    EXPECT_EQ(m_pDriver->readRegister(0x300), 0u);  // a failed one-word read reads 0
    // The fault was used up by the call it hit, so the same read now succeeds with the value from
    // the start of the test.
    EXPECT_EQ(m_pDriver->readRegister(0x300), 7u);
}

TEST_F(PcieTest, MessagesReachTheCameraAndItsResponsesComeBack)
{
    // Register 0 of the camera's FPGA (read command 0x63): its version, big-endian.
    const uint32_t uiVersion = ostxemu::ReadRegister(m_iAdapter, ostxemu::EMU_BANK_FPGA, 0).value();
    const Bytes response = Exchange({0x63, 0x00});
    ASSERT_EQ(response.size(), 4u);
    EXPECT_EQ(uint32_t(response[0]) << 24 | uint32_t(response[1]) << 16 | uint32_t(response[2]) << 8 | response[3],
              uiVersion);
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_GET_RESPONSE);

    // Nothing waiting: 0 dwords; the channel register tells when a response waits.
    uint32_t auiBuffer[4];
    // The 99 shows that an empty queue still writes the count, as opposed to a failed call, which
    // leaves it alone.
    uint32_t uiWords = 99;
    EXPECT_EQ(m_pDriver->getResponse(auiBuffer, 4, &uiWords), 0);
    EXPECT_EQ(uiWords, 0u);
    const std::vector<uint32_t> message = Message({0x63, 0x00});
    ASSERT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
    // One word is waiting, counted from bit 16 up, with bit 8 set beside it; the register drops to
    // 0 once the response is taken.
    EXPECT_EQ(m_pDriver->readRegister(0x40), 0x00010100u);

    ASSERT_EQ(m_pDriver->getResponse(auiBuffer, 4, &uiWords), 1);
    EXPECT_EQ(m_pDriver->readRegister(0x40), 0u);

    // A response longer than the capacity (the camera's name): the rest is dropped.
    const std::vector<uint32_t> name = Message({0x02, 0x16});
    ASSERT_EQ(m_pDriver->sendMessage(name.data(), uint32_t(name.size())), 0);
    const uint32_t uiWaiting = (m_pDriver->readRegister(0x40) >> 16) & 0xFFF;
    // At least three words must wait, or a capacity of 2 would drop nothing.
    ASSERT_GT(uiWaiting, 2u);
    ASSERT_EQ(m_pDriver->getResponse(auiBuffer, 2, &uiWords), 2);
    EXPECT_EQ(uiWords, 2u);
    EXPECT_EQ(Counters().uResponseWordsDropped, uiWaiting - 2);
    EXPECT_EQ(m_pDriver->readRegister(0x40), 0u);
}

TEST_F(PcieTest, SendAndResponseFailuresAreTheDriversMinusOne)
{
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::SendError, m_iAdapter, 0, EPIPE));
    const std::vector<uint32_t> message = Message({0x63, 0x00});
    EXPECT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_SEND_MESSAGE);
    EXPECT_EQ(Clibkropcie::getLastError(), -1);

    // The fault above is spent, so this send goes through and queues the one-word response that
    // the failing read must leave in place.
    ASSERT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::ResponseError, m_iAdapter));
    uint32_t auiBuffer[4];
    uint32_t uiWords = 99;
    EXPECT_EQ(m_pDriver->getResponse(auiBuffer, 4, &uiWords), -1);
    EXPECT_EQ(uiWords, 99u);
    EXPECT_EQ(Clibkropcie::getLastError(), -1);
    EXPECT_EQ(m_pDriver->getResponse(auiBuffer, 4, &uiWords), 1);  // the response stayed queued
}

TEST_F(PcieTest, DmaReadsDeliverOneFrameAtATime)
{
    const uint32_t uiFrame = CaptureOneFrame();
    // The first read takes 64 bytes only, so the frame must be longer for a second read to have
    // something left.
    ASSERT_GT(uiFrame, 64u);
    std::vector<uint8_t> buffer(uiFrame + 4096, 0xEE);
    uint32_t uiGot = 0;
    ASSERT_EQ(m_pDriver->dmaRead(buffer.data(), 64, &uiGot, 2000), 64);
    EXPECT_EQ(uiGot, 64u);
    // This asks for the rest and 4096 bytes more. The result is capped at the uiFrame - 64 bytes
    // that remain, and the 0xEE fill behind them stays.
    ASSERT_EQ(m_pDriver->dmaRead(buffer.data() + 64, uint32_t(buffer.size() - 64), &uiGot, 2000),
              int32_t(uiFrame - 64));
    EXPECT_EQ(buffer[uiFrame], 0xEE);  // never past the frame's end
    const auto truth = ostxemu::GetFrames(m_iAdapter);
    ASSERT_EQ(truth.size(), 1u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + truth[0].vecMetadata.size()), truth[0].vecMetadata);
    // No frame follows: the read waits its while and returns 0.
    EXPECT_EQ(m_pDriver->dmaRead(buffer.data(), 64, &uiGot, 2000), 0);
    EXPECT_EQ(uiGot, 0u);
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_READ);
}

TEST_F(PcieTest, ShortEmptyAndFailingReads)
{
    const uint32_t uiFrame = CaptureOneFrame();
    std::vector<uint8_t> buffer(uiFrame);
    uint32_t uiGot = 0;
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::DmaShort, m_iAdapter, 100));
    EXPECT_EQ(m_pDriver->dmaRead(buffer.data(), uiFrame, &uiGot, 0), 100);
    // A short read of 0 bytes looks like no data, and it consumes nothing: the frame still has
    // uiFrame - 100 bytes for the last read.
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::DmaShort, m_iAdapter, 0));
    EXPECT_EQ(m_pDriver->dmaRead(buffer.data(), uiFrame, &uiGot, 0), 0);
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::DmaError, m_iAdapter, 0, EIO));
    uiGot = 77;
    EXPECT_EQ(m_pDriver->dmaRead(buffer.data(), uiFrame, &uiGot, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(uiGot, 77u);
    EXPECT_EQ(Clibkropcie::getLastError(), -1);
    EXPECT_EQ(m_pDriver->dmaRead(buffer.data(), uiFrame, &uiGot, 0), int32_t(uiFrame - 100));
}

TEST_F(PcieTest, StreamReadsLandOnlyInRegisteredBuffers)
{
    const uint32_t uiFrame = CaptureOneFrame();
    // The pool is one block used as two buffers of a frame each; stray is never registered and
    // must be refused.
    std::vector<uint8_t> pool(2 * uiFrame), stray(uiFrame);
    uint8_t* apBuffers[2] = {pool.data(), pool.data() + uiFrame};
    uint32_t uiGot = 0;
    EXPECT_EQ(m_pDriver->streamRead(pool.data(), uiFrame, &uiGot, 0), -1);  // nothing registered yet
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(m_pDriver->streamerInit(apBuffers, 2, uiFrame), 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uStreamBuffers, 2u);
    EXPECT_EQ(m_pDriver->streamRead(stray.data(), uiFrame, &uiGot, 0), -1);
    EXPECT_EQ(Counters().uUnregisteredStreamReads, 2u);

    ostxemu::AddFault(Fault(ostxemu::EEmuFault::StreamShort, m_iAdapter, 48));
    ASSERT_EQ(m_pDriver->streamRead(apBuffers[1], uiFrame, &uiGot, 0), 48);
    // A target inside a registered buffer is accepted too, so a short read of 48 bytes can be
    // continued 48 bytes further on. The refused reads took nothing from the frame: 48 and the
    // rest add up to uiFrame.
    ASSERT_EQ(m_pDriver->streamRead(apBuffers[1] + 48, uiFrame - 48, &uiGot, 0), int32_t(uiFrame - 48));
    EXPECT_EQ(uiGot, uiFrame - 48);
    const Bytes metadata = ostxemu::GetFrames(m_iAdapter).at(0).vecMetadata;
    EXPECT_EQ(Bytes(pool.begin() + uiFrame, pool.begin() + uiFrame + metadata.size()), metadata);
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::StreamError, m_iAdapter, 0, ENODEV));
    EXPECT_EQ(m_pDriver->streamRead(apBuffers[0], uiFrame, &uiGot, 0), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(m_pDriver->streamRead(apBuffers[0], uiFrame, &uiGot, 0), 0);  // empty: no frame waits

    // Released, and released again by the next open of the node.
    EXPECT_EQ(m_pDriver->streamerDeinit(), 0);
    EXPECT_EQ(m_pDriver->streamRead(apBuffers[0], uiFrame, &uiGot, 0), -1);
    ASSERT_EQ(m_pDriver->streamerInit(apBuffers, 2, uiFrame), 0);
    // The fixture's reference is the only one, so this close really gives up the node.
    m_pDriver->close();
    ASSERT_EQ(m_pDriver->open(NodePath(0).c_str()), 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uStreamBuffers, 0u);
}

TEST_F(PcieTest, ReferenceFifoWordsLandInReferenceMemory)
{
    // The words are all different, starting 0x00010000, 0x00020001, so a lost or swapped word
    // shows in the comparison.
    std::vector<uint32_t> words(64);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = (i + 1) << 16 | i;
    ASSERT_EQ(m_pDriver->writeRegister(0x1040, 0), 0);
    ASSERT_EQ(m_pDriver->writeRegister(0x1044, 32 * 8), 0);
    ASSERT_EQ(m_pDriver->writeRegister(0x1048, 1), 0);
    ASSERT_EQ(m_pDriver->writeReferenceFifo(0x1050, words.data(), 32), 0);
    // A second block continues where the first ended; the memory must hold all 64 words in one
    // run.
    ASSERT_EQ(m_pDriver->writeReferenceFifo(0x1050, words.data() + 32, 32), 0);
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_REFERENCE_FIFO);
    EXPECT_EQ(ostxemu::ReadAdapterReferenceMemory(m_iAdapter, 0, 64), words);
    EXPECT_EQ(m_pDriver->readRegister(0x104C), 0u);

    ostxemu::AddFault(Fault(ostxemu::EEmuFault::ReferenceFifoStuck, m_iAdapter));
    ASSERT_EQ(m_pDriver->writeReferenceFifo(0x1050, words.data(), 64), 0);
    // The call still returns 0 with a stuck FIFO; the 64 words left over are seen in the upper
    // half of this register.
    EXPECT_EQ(m_pDriver->readRegister(0x104C), 64u << 16);
}
