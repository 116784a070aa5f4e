// The emulated adapter's frame path: camera frames come over the fibre as they
// are read out, a full frame FIFO drops them (the camera's numbers show the
// gap), lanes that are down leave them in the camera, and every camera frame
// is checked against the framing the host programmed.
#include <chrono>
#include <thread>

#include "emu/adapter/CEmuFrameFraming.h"
#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

namespace {

class EmuFrameFifo : public PcieTest {
protected:
    // Camera register writes through the message channel: continuous capture, burst on.
    void StartContinuousCapture()
    {
        for (const Bytes& command : {Bytes{0x62, 14, 0, 0, 0, 0}, Bytes{0x62, 9, 0, 0, 0, 0x01}}) {
            const std::vector<uint32_t> message = Message(command);
            ASSERT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
        }
    }
    uint32_t FrameBytes() const { return (ostxemu::ComputeFrameBytes(m_iAdapter).value_or(0) + 15) / 16 * 16; }
    // The camera's number of the next frame a DMA read delivers whole; -1: none.
    int64_t ReadFrameNumber()
    {
        Bytes frame(FrameBytes());
        uint32_t uiGot = 0;
        if (m_pDriver->dmaRead(frame.data(), uint32_t(frame.size()), &uiGot, 0) != int32_t(frame.size()))
            return -1;
        for (const ostxemu::EmuFrameTruth& truth : ostxemu::GetFrames(m_iAdapter, 64))
            if (std::equal(truth.vecMetadata.begin(), truth.vecMetadata.end(), frame.begin()))
                return truth.uFrameNumber;
        ADD_FAILURE() << "a frame the camera did not send";
        return -1;
    }
    void ExpectFrames(int64_t iFirst, int64_t iCount)
    {
        for (int64_t i = iFirst; i < iFirst + iCount; ++i)
            EXPECT_EQ(ReadFrameNumber(), i);
    }
    static uint64_t CameraDrops(int iId) { return ostxemu::GetCounters(iId)->uFramesDropped; }
};

const uint32_t kFifoFrames = ostxemu::EmuAdapterConfig().uFrameFifoFrames;

}  // namespace

TEST_F(EmuFrameFifo, AFullFifoDropsTheFramesTheCameraSendsOn)
{
    ostxemu::SetManualTime(true);
    StartContinuousCapture();
    for (uint32_t i = 0; i < kFifoFrames + 3; ++i)
        ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    EXPECT_EQ(Counters().uFramesQueued, kFifoFrames);
    EXPECT_EQ(Counters().uFramesDropped, 3u);
    EXPECT_EQ(CameraDrops(m_iAdapter), 0u) << "the camera's own buffer never filled";
    ExpectFrames(0, kFifoFrames);
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    EXPECT_EQ(ReadFrameNumber(), kFifoFrames + 3);
}

// While the lanes are down the camera keeps its frames, and its buffer fills
// and drops; they come over when the lanes are back.
TEST_F(EmuFrameFifo, FramesWaitInTheCameraWhileTheLanesAreDown)
{
    ostxemu::SetManualTime(true);
    StartContinuousCapture();
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x2C0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    EXPECT_EQ(Counters().uFramesQueued, 0u);
    EXPECT_EQ(CameraDrops(m_iAdapter), 2u) << "a camera buffer of 4 frames";
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x200), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ExpectFrames(0, 4);
    EXPECT_EQ(Counters().uFramesDropped, 0u);
}

// A host that does not read for a while loses the frames past the FIFO's
// depth at the adapter: they come over one by one as they are read out, and
// the camera's buffer never fills.
TEST_F(EmuFrameFifo, AHostThatDoesNotReadLosesFramesAtTheAdapter)
{
    ostxemu::SetManualTime(true);
    StartContinuousCapture();
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    const uint64_t uiFirstNs = ostxemu::GetCameraTime(m_iAdapter).value();
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    const uint64_t uiPeriodNs = ostxemu::GetCameraTime(m_iAdapter).value() - uiFirstNs;
    ASSERT_TRUE(ostxemu::AdvanceTime(m_iAdapter, uiPeriodNs * (kFifoFrames + 10)));
    const uint64_t uiProduced = ostxemu::GetCounters(m_iAdapter)->uFramesProduced;
    ASSERT_EQ(uiProduced, kFifoFrames + 12);
    EXPECT_EQ(Counters().uFramesDropped, uiProduced - kFifoFrames);
    EXPECT_EQ(CameraDrops(m_iAdapter), 0u);
    ExpectFrames(0, kFifoFrames);
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    EXPECT_EQ(ReadFrameNumber(), int64_t(uiProduced)) << "the dropped frames' numbers are skipped";
}

TEST_F(EmuFrameFifo, CameraFramesTheHostNeverFramedAreRecordedOnTheNewerAdapterOnly)
{
    ostxemu::SetManualTime(true);
    StartContinuousCapture();
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    EXPECT_EQ(Counters().uFramingMismatches, 1u);
    const std::string strMismatch = ostxemu::GetAdapterInfo(m_iAdapter)->strFramingMismatch;
    EXPECT_EQ(strMismatch.rfind("frame size 0, frame " + std::to_string(FrameBytes()), 0), 0u) << strMismatch;
    EXPECT_EQ(ReadFrameNumber(), 0) << "delivered whole all the same";

    m_pDriver->close();
    ostxemu::EmuAdapterConfig config = Config(1);
    config.bNewGeneration = false;
    m_iAdapter = AddAdapter(config);
    ASSERT_EQ(m_pDriver->open(NodePath(1).c_str()), 0);
    StartContinuousCapture();
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iAdapter));
    EXPECT_EQ(ReadFrameNumber(), 0);
    EXPECT_EQ(Counters().uFramingMismatches, 0u) << "the older adapter has no framing registers";
}

// The framing of frames of 2048 12-bit pixels a row (16 dummy pixels among
// them where named), 156 bytes of metadata, 4096 rows.
TEST(EmuFrameFraming, RegistersAgainstTheCameraFrame)
{
    using ostxemu::CEmuFrameFraming;
    ostxemu::CEmuGeometry geometry;
    geometry.uW = 2048;
    geometry.uPixelBits = 12;
    geometry.uMetadataSize = 156;
    geometry.uFrameBytes = 156 + 3072 * 4096;
    const uint32_t uiSize = (geometry.uFrameBytes + 15) / 16 * 16;
    struct {
        const char* pszCase;
        uint32_t uiBinX, uiDummy;
        bool bHdr, bMerging;
        uint32_t uiLineWord, uiLineBytes, uiFrameSize;
        const char* pszMismatch;  // the start of the text; "" for none
    } cases[] = {
        {"as the host computes it", 1, 0, false, false, 156u << 16 | 3072, 3072, uiSize, ""},
        {"dual-gain", 1, 0, true, false, 0x10000000 | 156u << 16 | 3072, 3072, uiSize, ""},
        {"HDR flag missing", 1, 0, true, false, 156u << 16 | 3072, 3072, uiSize, "line word HDR 0, frame 1"},
        {"frame size unpadded", 1, 0, false, false, 156u << 16 | 3072, 3072, uiSize - 4, "frame size"},
        {"metadata size wrong", 1, 0, false, false, 384u << 16 | 3072, 3072, uiSize, "line word metadata bytes 384"},
        // Binning divides the image but not the dummy pixels: 1024 + 16 pixels are 1560 bytes.
        {"binned with dummies", 2, 16, false, false, 156u << 16 | 1560, 1560, uiSize, ""},
        {"dummies binned too", 2, 16, false, false, 156u << 16 | 1548, 1548, uiSize, "line word line bytes 1548"},
        // With the merge on the line word carries the aligned line: 1040 pixels
        // round up to 1056, 1584 bytes; 0x70 keeps the exact bytes.
        {"merged", 2, 16, false, true, 156u << 16 | 1584, 1560, uiSize, ""},
        {"merged, exact line word", 2, 16, false, true, 156u << 16 | 1560, 1560, uiSize, "line word line bytes"},
        {"exact bytes wrong", 1, 0, false, false, 156u << 16 | 3072, 3071, uiSize, "line bytes 3071, frame 3072"},
        {"never programmed", 1, 0, false, false, 0, 0, 0, "frame size 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        geometry.uBinX = c.uiBinX;
        geometry.uDummyPost = c.uiDummy;
        geometry.bHdr = c.bHdr;
        const std::string strMismatch =
            CEmuFrameFraming(c.uiLineWord, c.uiLineBytes, c.uiFrameSize).Mismatch(geometry, c.bMerging);
        EXPECT_EQ(strMismatch.substr(0, std::string(c.pszMismatch).size()), c.pszMismatch) << strMismatch;
        EXPECT_EQ(strMismatch.empty(), *c.pszMismatch == '\0') << strMismatch;
    }
}
